#!/usr/bin/env bash
# The main job against the simulator: an Rx70 logger running firmware 1.90 is updated to 2.05
# through its TavoBSL bootloader, at the real line rate; then a digital sensor gets the
# updater's built-in "7QA/7QB 4.00" image.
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
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "== An Rx70 logger with firmware 1.90, simulated on a pseudo-terminal (paced at its baud rate)"
"$BUILD/sim/tavosim" --device tavobsl --kind 3 --version 1.90 --state "$WORK/rx70.state" --pace \
  >"$WORK/port" &
SIM_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/port")
if [ -z "$PORT" ]; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
echo "port: $PORT"
"$BUILD/tools/serialping" "$PORT" "get -ver"

echo
echo "== A new firmware image, Rx70 2.05"
"$BUILD/tools/mkfirmware" --kind RX70 --version 2.05 --out "$WORK/Rx70 2.05.txt"
echo "image: $WORK/Rx70 2.05.txt ($(wc -l <"$WORK/Rx70 2.05.txt") lines)"

echo
echo "== tavobsl flash"
"$BUILD/cli/tavobsl" flash --port "$PORT" --firmware "$WORK/Rx70 2.05.txt" --log "$WORK/updater.log"

echo
echo "== The logger after its restart"
"$BUILD/tools/serialping" "$PORT" "get -ver"

echo
echo "== The updater's diagnostic log"
sed 's/^[^-]* - //' "$WORK/updater.log"

kill "$SIM_PID" 2>/dev/null || true
wait "$SIM_PID" 2>/dev/null || true

echo
echo "== A digital sensor (kind 10) with firmware 3.50 gets the built-in image"
"$BUILD/sim/tavosim" --device tavobsl --kind 10 --version 3.50 --state "$WORK/sensor.state" \
  >"$WORK/port2" &
SIM_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port2" ] && break; sleep 0.1; done
PORT=$(head -1 "$WORK/port2")
"$BUILD/tools/serialping" "$PORT" "get -ver"
"$BUILD/cli/tavobsl" image info | head -4
"$BUILD/cli/tavobsl" flash --port "$PORT"
"$BUILD/tools/serialping" "$PORT" "get -ver"
