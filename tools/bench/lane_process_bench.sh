#!/usr/bin/env bash
# Whole-process benchmark of the lane: a BPT-216 simulator at the link's full line rate (aiming trace plus a
# shot per second) feeds `lane --headless`, which publishes to our broker. Measures the CPU share of the lane
# process and the latency from the shot line leaving the target (the simulator's wall-clock stamp taken right
# after the bytes were written) to the shot arriving at an MQTT subscriber. One shot a second: run a few minutes
# for a p99 that is more than the slowest shot.
#   tools/bench/lane_process_bench.sh [bin folder] [seconds]
# Uses the Release build in build/ when no folder is given and it exists.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-}
if [[ -z $BIN ]]; then
  if [[ -x $here/build/bin/lane ]]; then BIN=$here/build/bin; else BIN=$here/build-test/bin; fi
fi
SECONDS_TO_RUN=${2:-30}
exec python3 - "$BIN" "$SECONDS_TO_RUN" <<'PY'
import os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

bin_dir, duration = sys.argv[1], float(sys.argv[2])
# 115200 baud, 8N1, about 24 bytes a line: some 480 lines a second is what the link carries.
TRACE_RATE = 480
# VOLARA_BENCH_DIR=/dev/shm puts the shot logs on a RAM disk, to tell the disk's sync time from the rest.
work = tempfile.mkdtemp(prefix="volara-lane-bench-", dir=os.environ.get("VOLARA_BENCH_DIR") or None)
procs = []

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def start(args, env=None, **kw):
    p = subprocess.Popen(args, env={**os.environ, **(env or {})}, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, bufsize=1, start_new_session=True, **kw)
    procs.append(p)
    return p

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

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []

try:
    port = free_port()
    broker = start([f"{bin_dir}/broker", "-p", str(port)], env={"PROGRAMDATA": f"{work}/broker"})
    wait_for(broker, lambda l: f"TCP port {port} standby" in l, "broker")
    threading.Thread(target=lambda: [None for _ in broker.stdout], daemon=True).start()

    sim = subprocess.Popen([f"{bin_dir}/target-sim", "--model", "BP216", "--trace-rate", str(TRACE_RATE),
                            "--aim", "0.6", "--interval", "1", "--stamp"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, start_new_session=True)
    procs.append(sim)
    pty = sim.stdout.readline().strip()

    conf = f"{work}/lane/Volara/Volara Lane"
    os.makedirs(conf); os.makedirs(f"{work}/lanetmp")
    with open(f"{conf}/config.toml", "w") as f:
        f.write(f'[Connection]\nAutoConnectToTarget = true\nAutoConnectToBroker = true\n'
                f'[Target]\nComPort = "{pty}"\nTargetHardware = "BP216"\n'
                f'[Broker]\nProtocol = "mqtt"\nHost = "127.0.0.1"\nPort = {port}\nTargetNumber = 1\n')
    lane = start([f"{bin_dir}/lane", "--headless", "--port", "0"],
                 env={"PROGRAMDATA": f"{work}/lane", "TMPDIR": f"{work}/lanetmp"})
    wait_for(lane, lambda l: l.startswith("VOLARA_URL"), "lane")
    threading.Thread(target=lambda: [None for _ in lane.stdout], daemon=True).start()

    sub = start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", "volara/v2/lane/monitor/1/latest-shot"])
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
    t0, c0 = time.monotonic(), sum(cpu_ticks(p) for p in pids)
    start_fired = len(fired); start_arrived = len(arrived)
    time.sleep(duration)
    t1, c1 = time.monotonic(), sum(cpu_ticks(p) for p in pids)
    time.sleep(1)

    # Shots pair up in order; a shot fired before the window whose message came inside it is skipped.
    f = fired[start_fired:]
    a = [t for t in arrived[start_arrived:] if t >= (f[0] if f else 0)]
    lat = sorted((y - x) * 1000 for x, y in zip(f, a) if y >= x)
    slow = sorted(((y - x) * 1000, i) for i, (x, y) in enumerate(zip(f, a)))[-3:]
    def pct(p):
        return lat[min(len(lat) - 1, int(round(p / 100 * (len(lat) - 1))))] if lat else float("nan")
    print(f"lane binary: {bin_dir}/lane, data in {work}")
    print(f"run: {t1 - t0:.1f} s, trace {TRACE_RATE} lines/s, shots fired {len(f)}, published {len(a)}")
    print(f"CPU: {100 * (c1 - c0) / hz / (t1 - t0):.2f} % of one core (lane and its crash watcher)")
    print(f"shot-to-MQTT latency: p50 {pct(50):.2f} ms, p99 {pct(99):.2f} ms, max {max(lat) if lat else float('nan'):.2f} ms")
    print("slowest shots (ms, index in the run):", ", ".join(f"{ms:.1f} #{i}" for ms, i in reversed(slow)))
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
PY
