#!/usr/bin/env bash
# The real program's window under a virtual X server: it exists with its title at
# 888 x 654 without decorations, the embedded page loaded and called the service, and a
# screenshot of it shows the page. The screenshot is kept in the artifact folder.
#   window_test.sh <pelira-console> <artifact folder>
set -euo pipefail
program=$1
artifacts=$2
title="Pelira云控制台"

for tool in Xvfb xwininfo xprop import identify python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

mkdir -p "$artifacts"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  local status=$?
  set +e
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output:"
  cat "$work/err" 2>/dev/null || true
  exit 1
}

# Waits for a condition, checking every 0.1 s, at most $1 seconds (only against a hang).
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Xvfb picks a free display number itself and writes it to the given descriptor.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# Sanitizer builds: what the toolkit keeps until exit counts as leaked (lsan.supp), and its
# threads' own locking is invisible to the race detector (tsan.supp).
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp:print_suppressions=0"
PELIRA_SHELL_DEBUG=1 PELIRA_DEFAULT_APP_PATH="$work/app" PELIRA_VBOXMANAGE="$work/no-VBoxManage" \
  WAYLAND_DISPLAY= "$program" >"$work/out" 2>"$work/err" &
app_pid=$!

logged() { grep -qF "$1" "$work/err"; }
wait_for 120 logged "pelira-shell: page loaded pelira://app/index.html" ||
  fail "the page did not load"
# The page's first calls went through the bridge and came back.
wait_for 60 logged "pelira-shell: answer GetSavedParams ok" || fail "GetSavedParams was not answered"
wait_for 60 logged "pelira-shell: answer GetStatus ok" || fail "GetStatus was not answered"

window_line() { xwininfo -root -tree | grep -F "\"$title\"" | head -n 1; }
wait_for 30 test -n "$(window_line)" || fail "no window titled $title"
line=$(window_line)
id=$(awk '{print $1}' <<<"$line")
geometry=$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' <<<"$line" | head -n 1)
echo "window $id $geometry"
[ "${geometry%%+*}" = "888x654" ] || fail "window size ${geometry%%+*}, expected 888x654"

# Frameless: the Motif hints ask for no decorations (flags 0x2, decorations 0).
hints=$(xprop -id "$id" _MOTIF_WM_HINTS)
grep -qE '= 0x2, 0x0' <<<"$hints" || fail "window is decorated: $hints"

# A blank or half-drawn page has a handful of colours; the installer page has hundreds.
shot="$artifacts/window.png"
colours=0
page_drawn() {
  import -window "$id" "$shot" 2>/dev/null || return 1
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -ge 200 ]
}
wait_for 30 page_drawn || fail "the window shows no page ($colours colours in $shot)"
size=$(identify -format '%wx%h' "$shot")
[ "$size" = "888x654" ] || fail "screenshot is $size"
import -window root "$artifacts/screen.png"
echo "screenshot $shot: $size, $colours colours"

grep -q "page script failed\|page failed to load\|web process ended" "$work/err" &&
  fail "the page reported errors"

# The page's close button asks first; its confirmation reaches CloseApp, which closes
# the window and ends the program. Positions are those of the page's 888 x 654 design.
origin=${geometry#*+}
origin_x=${origin%%+*}
origin_y=${origin#*+}
click() {
  python3 "$(dirname "$0")/x_click.py" $((origin_x + $1)) $((origin_y + $2)) || {
    status=$?
    [ "$status" = 77 ] && {
      echo "SKIP: no XTest to click with"
      exit 77
    }
    fail "click at $1,$2 failed"
  }
}
# The dialog's cancel button is drawn in the page's accent colour.
dialog_open() {
  import -window "$id" "$work/now.png" 2>/dev/null &&
    [ "$(identify -format '%[hex:p{540,387}]' "$work/now.png")" = "5C4DFE" ]
}
click 852 36
wait_for 30 dialog_open || fail "the close button showed no confirmation"
import -window "$id" "$artifacts/close-confirmation.png"
click 480 387
# The answer to CloseApp may never be logged: the program may end before the worker that
# ran it gets to print it. The call arriving and the program ending are what count.
wait_for 60 logged "pelira-shell: call CloseApp" || fail "CloseApp was not called"
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 60 ended || fail "the program did not end after CloseApp"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "window test passed"
