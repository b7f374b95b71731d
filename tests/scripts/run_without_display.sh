#!/usr/bin/env bash
# scripts/run's display check: without a display it starts nothing, says how to run the program
# without one and ends with a non-zero status.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$root/scripts/start_program" 2>&1)"
status=$?
fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
[ "$status" -ne 0 ] || fail "status 0"
grep -q "needs a display" <<<"$out" || fail "no message"
grep -qx "  xvfb-run -a scripts/run" <<<"$out" || fail "no xvfb-run command"
echo "ok"
