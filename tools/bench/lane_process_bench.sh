#!/usr/bin/env bash
# Whole-process benchmark of the lane: a BPT-216 simulator at the link's full line rate (aiming trace plus a
# shot per second) feeds `lane --headless`, which publishes to our broker. Measures the CPU share of the lane
# process, its thread switches, and the latency from the shot line leaving the target (the simulator's
# wall-clock stamp taken right after the bytes were written) to the shot arriving at an MQTT subscriber. One
# shot a second: run a few minutes for a p99 that is more than the slowest shot.
#   tools/bench/lane_process_bench.sh [bin folder] [seconds] [other lane binary]
# Uses the Release build in build/ when no folder is given and it exists. With another lane binary (an older
# build, say) the two take turns, ROUNDS (default 2) runs of each in one session, so both meet the same load.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-}
if [[ -z $BIN ]]; then
  if [[ -x $here/build/bin/lane ]]; then BIN=$here/build/bin; else BIN=$here/build-test/bin; fi
fi
SECONDS_TO_RUN=${2:-30}
OTHER=${3:-}
exec python3 - "$BIN" "$SECONDS_TO_RUN" "$OTHER" "${ROUNDS:-2}" <<'PY'
import os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

bin_dir, duration, other, rounds = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
# 115200 baud, 8N1, about 24 bytes a line: some 480 lines a second is what the link carries.
TRACE_RATE = 480

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def wait_for(p, pred, what, timeout=60):
    end = time.time() + timeout
    for line in p.stdout:
        if pred(line):
            return line.strip()
        if time.time() > end:
            break
    raise SystemExit(f"{what} did not come up")

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total += sum(int(line.split()[-1]) for line in f if "ctxt_switches" in line)
        except OSError:
            pass
    return total

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []

def pct(lat, p):
    return lat[min(len(lat) - 1, int(round(p / 100 * (len(lat) - 1))))] if lat else float("nan")

def measure(lane_bin):
    # VOLARA_BENCH_DIR=/dev/shm puts the shot logs on a RAM disk, to tell the disk's sync time from the rest.
    work = tempfile.mkdtemp(prefix="volara-lane-bench-", dir=os.environ.get("VOLARA_BENCH_DIR") or None)
    procs = []

    def start(args, env=None, **kw):
        p = subprocess.Popen(args, env={**os.environ, **(env or {})}, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, bufsize=1, start_new_session=True, **kw)
        procs.append(p)
        return p

    try:
        port = free_port()
        broker = start([f"{bin_dir}/broker", "-p", str(port)], env={"PROGRAMDATA": f"{work}/broker"})
        wait_for(broker, lambda l: f"TCP port {port} standby" in l, "broker")
        threading.Thread(target=lambda: [None for _ in broker.stdout], daemon=True).start()

        sim = subprocess.Popen([f"{bin_dir}/target-sim", "--model", "BP216", "--trace-rate", str(TRACE_RATE),
                                "--aim", "0.6", "--interval", "1", "--stamp"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                               start_new_session=True)
        procs.append(sim)
        pty = sim.stdout.readline().strip()

        conf = f"{work}/lane/Volara/Volara Lane"
        os.makedirs(conf); os.makedirs(f"{work}/lanetmp")
        with open(f"{conf}/config.toml", "w") as f:
            f.write(f'[Connection]\nAutoConnectToTarget = true\nAutoConnectToBroker = true\n'
                    f'[Target]\nComPort = "{pty}"\nTargetHardware = "BP216"\n'
                    f'[Broker]\nProtocol = "mqtt"\nHost = "127.0.0.1"\nPort = {port}\nTargetNumber = 1\n')
        lane = start([lane_bin, "--headless", "--port", "0"],
                     env={"PROGRAMDATA": f"{work}/lane", "TMPDIR": f"{work}/lanetmp"})
        wait_for(lane, lambda l: l.startswith("VOLARA_URL"), "lane")
        threading.Thread(target=lambda: [None for _ in lane.stdout], daemon=True).start()

        sub = start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                     "volara/v2/lane/monitor/1/latest-shot"])
        time.sleep(3)  # the lane connects to target and broker, the subscriber subscribes

        fired, arrived = [], []
        def read_sim():
            for line in sim.stdout:
                if line.startswith("shot "):
                    fired.append(float(line.split(" at=")[1].split()[0]))
        def read_sub():
            for _ in sub.stdout:
                arrived.append(time.time())
        threading.Thread(target=read_sim, daemon=True).start()
        threading.Thread(target=read_sub, daemon=True).start()

        pids = [lane.pid] + children(lane.pid)
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, s0 = time.monotonic(), sum(cpu_ticks(p) for p in pids), sum(switches(p) for p in pids)
        start_fired = len(fired); start_arrived = len(arrived)
        time.sleep(duration)
        t1, c1, s1 = time.monotonic(), sum(cpu_ticks(p) for p in pids), sum(switches(p) for p in pids)
        time.sleep(1)

        # Shots pair up in order; a shot fired before the window whose message came inside it is skipped.
        f = fired[start_fired:]
        a = [t for t in arrived[start_arrived:] if t >= (f[0] if f else 0)]
        lat = sorted((y - x) * 1000 for x, y in zip(f, a) if y >= x)
        return {"bin": lane_bin, "seconds": t1 - t0, "fired": len(f), "published": len(a),
                "cpu": 100 * (c1 - c0) / hz / (t1 - t0), "switches": (s1 - s0) / (t1 - t0), "lat": lat}
    finally:
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)

def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

lanes = [("this", f"{bin_dir}/lane")]
if other:
    lanes = [("other", other)] + lanes
print(f"trace {TRACE_RATE} lines/s, a shot a second, {duration:.0f} s a run; load at start {load()}")
for name, path in lanes:
    print(f"  {name}: {path}")
runs = {name: [] for name, _ in lanes}
for r in range(rounds if other else 1):
    for name, path in lanes:
        m = measure(path)
        runs[name].append(m)
        lat = m["lat"]
        print(f"{name:5} run {r + 1}: CPU {m['cpu']:.2f} % of one core, {m['switches']:.0f} thread switches/s, "
              f"shots {m['fired']} fired / {m['published']} published, shot-to-MQTT p50 {pct(lat, 50):.2f} ms, "
              f"p99 {pct(lat, 99):.2f} ms, max {max(lat) if lat else float('nan'):.2f} ms; load {load()}",
              flush=True)
print(f"load at end {load()}")
print("| lane | CPU % of one core (runs) | thread switches/s | shots fired / published | p50 | p99 | max |")
print("|---|---|---|---|---|---|---|")
for name, _ in lanes:
    ms = runs[name]
    lat = sorted(x for m in ms for x in m["lat"])
    cpus = ", ".join(f"{m['cpu']:.2f}" for m in ms)
    sw = sum(m["switches"] for m in ms) / len(ms)
    print(f"| {name} | {cpus} | {sw:.0f} | {sum(m['fired'] for m in ms)} / {sum(m['published'] for m in ms)} | "
          f"{pct(lat, 50):.2f} ms | {pct(lat, 99):.2f} ms | {max(lat) if lat else float('nan'):.2f} ms |")
PY
