#!/usr/bin/env bash
# The navigation probe under a virtual X server.
#   navigation_test.sh <navigation_probe>
set -euo pipefail
probe=$1
if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed (scripts/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  local status=$?
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 300; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.1 # only against a hang
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
# Sanitizer builds: what the toolkit keeps until exit is not ours (the window test's lists).
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp:print_suppressions=0"
DISPLAY=":$(tr -d '[:space:]' <"$work/display")" WAYLAND_DISPLAY= "$probe"
