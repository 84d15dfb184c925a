#!/usr/bin/env bash
# The desktop window against a simulated GCD with a 7QA sensor (firmware 3.50) behind it,
# published so that the window's port list shows it: pick "Simulated gcd", press Start.
#   tools/gui.sh BUILD_DIR [tavobsl-gui options, e.g. -factory]
set -euo pipefail
BUILD=${1:-build}
shift || true
for program in sim/tavosim src/ui/tavobsl-gui; do
  if [ ! -x "$BUILD/$program" ]; then
    echo "gui: $BUILD/$program is missing; run ./run build first (the window needs qt6-base-dev)" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "gui: no display; set DISPLAY, or try QT_QPA_PLATFORM=vnc ./run gui and a VNC viewer on :5900" >&2
  exit 1
fi

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BUILD/sim/tavosim" --device gcd --sensor 7QA --sensor-version 3.50 --publish --pace \
  --sensor-state "$WORK/7qa.state" >"$WORK/port" &
SIM_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
if [ ! -s "$WORK/port" ]; then
  echo "gui: the simulator did not start" >&2
  exit 1
fi
echo "gui: simulated GCD with a 7QA sensor on $(head -1 "$WORK/port")"
"$BUILD/src/ui/tavobsl-gui" "$@"
