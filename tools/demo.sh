#!/usr/bin/env bash
# The main job against the simulator, at the real line rate: a GCD with a 7QA sensor running
# firmware 3.50 (its own calibration, address and serial number) is updated to the built-in
# "7QA/7QB 4.00" image with tavobsl update, and reports 4.00 with the same settings; then an
# Rx70 logger goes from 2.05 to 2.10 through the instrument workflow with its settings kept.
#   tools/demo.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
for program in sim/tavosim cli/tavobsl tools/mkfirmware tools/serialping; do
  if [ ! -x "$BUILD/$program" ]; then
    echo "demo: $BUILD/$program is missing; run ./run build first" >&2
    exit 1
  fi
done

WORK=$(mktemp -d)
# The updates' settings files and diagnostic log stay after the demo, for a look at them.
DATA=$(cd "$BUILD" && pwd)/demo
rm -rf "$DATA"
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# serve NAME ARGS...: starts tavosim paced at the line rate; PORT is its port.
serve() {
  local name=$1; shift
  "$BUILD/sim/tavosim" --pace "$@" >"$WORK/$name.port" &
  SIM_PID=$!
  for _ in $(seq 50); do [ -s "$WORK/$name.port" ] && break; sleep 0.1; done
  PORT=$(head -1 "$WORK/$name.port")
  if [ -z "$PORT" ]; then
    echo "demo: the simulator did not start" >&2
    exit 1
  fi
}
stop() {
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=
}

echo "== A GCD with a 7QA sensor running 3.50 (address 3, its own serial number and calibration)"
serve gcd --device gcd --sensor 7QA --sensor-version 3.50 --sensor-address 3 \
  --sensor-sn QA0042 --sensor-cal "1.25 0.5 -3.0" \
  --sensor-cal2 "1 1.50210 2.01410 2.53230 2.9700"
echo "port: $PORT"
"$BUILD/cli/tavobsl" sensor info --port "$PORT" | sed 's/^/  /'

echo
echo "== tavobsl update (the shipped job: the built-in 7QA/7QB 4.00 image)"
"$BUILD/cli/tavobsl" update --port "$PORT" --data-dir "$DATA"

echo
echo "== The sensor afterwards: 4.00, same address, serial number and calibration"
"$BUILD/cli/tavobsl" sensor info --port "$PORT" | sed 's/^/  /'
stop

echo
echo "== An Rx70 logger running 2.05, named FIELD7, site North Ridge"
serve rx70 --device rx70 --version 2.05 --name FIELD7 --setting-site "North Ridge"
"$BUILD/tools/serialping" "$PORT" "get -ver"
"$BUILD/tools/mkfirmware" --kind RX70 --version 2.10 --out "$WORK/Rx70 2.10.txt" >/dev/null

echo
echo "== tavobsl update --instrument with the firmware file Rx70 2.10"
"$BUILD/cli/tavobsl" update --port "$PORT" --instrument --firmware "$WORK/Rx70 2.10.txt" \
  --data-dir "$DATA"

echo
echo "== The logger afterwards"
"$BUILD/tools/serialping" "$PORT" "get -ver"
"$BUILD/tools/serialping" "$PORT" "get -site"
stop

echo
echo "== The diagnostic log of both updates: $DATA/tavobsl.errors.txt ($(wc -l <"$DATA/tavobsl.errors.txt") lines)"
