#!/usr/bin/env bash
# Messages per second through our broker (mosquitto with the Volara plugin) on loopback:
# PUBLISHERS lanes publishing trace-sized messages, one control subscribing to all of
# them with a wildcard, at QoS 0 and QoS 1.
#   tools/bench/broker_bench.sh [BIN_DIR] [MESSAGES] [PUBLISHERS] [PAYLOAD_BYTES]
# The timing runs from the first publish to the last message received by the subscriber.
set -euo pipefail

bin_dir=${1:-build/bin}
count=${2:-200000}
publishers=${3:-4}
payload_bytes=${4:-120}
per_publisher=$((count / publishers))
count=$((per_publisher * publishers))

work=$(mktemp -d)
broker_pid=""
cleanup() {
  if [ -n "$broker_pid" ]; then kill -TERM "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/tmp"
PROGRAMDATA="$work/pd" TMPDIR="$work/tmp" "$bin_dir/broker" -p "$port" >"$work/broker.out" &
broker_pid=$!
for _ in $(seq 100); do
  grep -q "TCP port $port standby..." "$work/broker.out" && break
  sleep 0.1
done
grep -q "TCP port $port standby..." "$work/broker.out" || { cat "$work/broker.out"; exit 1; }

# One message per line: mosquitto_pub -l sends each line as a message.
filler=$(head -c "$payload_bytes" /dev/zero | tr '\0' 'x')
seq -f "%09g $filler" "$per_publisher" | cut -c1-"$payload_bytes" >"$work/messages"

echo "broker bench: $count messages of $payload_bytes bytes from $publishers publishers to 1 subscriber, 127.0.0.1"
for qos in 0 1; do
  timeout 600 mosquitto_sub -h 127.0.0.1 -p "$port" -i "control-$qos" -q "$qos" \
    -t "volara/v2/lane/monitor/+/trajectory-$qos" -C "$count" >"$work/received" &
  sub_pid=$!
  sleep 0.5  # the subscription is in place before the first publish
  start=$(date +%s.%N)
  pub_pids=()
  for lane in $(seq "$publishers"); do
    # mosquitto_pub -l leaves as soon as its input ends, even with QoS 1 messages still
    # queued inside it, so its input stays open until the subscriber has everything.
    ( cat "$work/messages"; while kill -0 "$sub_pid" 2>/dev/null; do sleep 0.05; done ) |
      mosquitto_pub -h 127.0.0.1 -p "$port" -i "$(printf 'lane-%03d-%d' "$lane" "$qos")" -q "$qos" -M 1000 \
        -t "volara/v2/lane/monitor/$lane/trajectory-$qos" -l &
    pub_pids+=($!)
  done
  wait "$sub_pid" || true
  end=$(date +%s.%N)
  wait "${pub_pids[@]}" || true
  received=$(wc -l <"$work/received")
  python3 -c "import sys; n,r,s,e=int(sys.argv[1]),int(sys.argv[2]),float(sys.argv[3]),float(sys.argv[4]); print(f'QoS {sys.argv[5]}: {r}/{n} received in {e-s:.2f} s = {r/(e-s):,.0f} messages/s')" \
    "$count" "$received" "$start" "$end" "$qos"
done
