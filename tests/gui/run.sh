#!/usr/bin/env bash
# Runs the GUI tests: every tests/gui/*_test.sh, on Windows programs of the
# x86-64 build under wine64, on one Xvfb display for the whole run.
#
#   tests/gui/run.sh BUILD_DIR        (BUILD_DIR: the win64 build, e.g. build/win64)
#
# Each test script prints one line per case (see gui_lib.sh); the last line
# of this runner is "gui: N passed, N failed[, N skipped]". A script that
# ends with an error or by its time limit without reporting a failure counts
# as one failure. Screenshots go to build/gui-shots/, each script's output
# to build/logs/gui-NAME.log. Exit status: non-zero when anything failed.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
gui_dir=$(dirname "$(realpath "$0")")
repo=$(realpath "$gui_dir/../..")
build_dir=$(realpath "$1")
export GUI_BUILD_DIR=$build_dir
export GUI_SHOTS=$repo/build/gui-shots
export GUI_WINE_ROOT=$build_dir/wine
logs=$repo/build/logs
mkdir -p "$logs" "$GUI_SHOTS"
source "$repo/scripts/wine-prefix.sh"

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "gui: $tool missing (packages xvfb xdotool imagemagick)" >&2
    echo "gui: 0 passed, 1 failed"
    exit 1
  fi
done
for program in gui_probe.exe sample_dialog.exe; do
  if [ ! -f "$build_dir/$program" ]; then
    echo "gui: $build_dir/$program missing (build the win64 tree with tests)" >&2
    echo "gui: 0 passed, 1 failed"
    exit 1
  fi
done

# One display for the run: the first free number from 90 on.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$logs/gui-xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
test_pid=
cleanup() {
  # A script that is still running leaves through its own clean-up (its
  # EXIT trap ends its wine prefixes) before the display goes.
  if [ -n "$test_pid" ]; then
    kill "$test_pid" 2>/dev/null
    wait "$test_pid" 2>/dev/null
  fi
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 143' TERM INT
ready=0
for _ in $(seq 50); do
  if xdotool getdisplaygeometry >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "gui: Xvfb :$display did not start, see $logs/gui-xvfb.log" >&2
  echo "gui: 0 passed, 1 failed"
  exit 1
fi

if ! kiv_wine_template "$GUI_WINE_ROOT"; then
  echo "gui: 0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
skipped=0
# GUI_ONLY=NAME runs only tests/gui/NAME_test.sh (while working on it).
for script in "$gui_dir"/${GUI_ONLY:-*}_test.sh; do
  name=$(basename "$script" .sh)
  log=$logs/gui-$name.log
  status=0
  # Each script has its own time limit; the stage as a whole stays well under
  # ten minutes.
  # In the background, so that a TERM sent to the runner is acted on at once.
  timeout -k 10 420 bash "$script" >"$log" 2>&1 &
  test_pid=$!
  wait "$test_pid" || status=$?
  test_pid=
  p=$(grep -c '^ok ' "$log")
  f=$(grep -c '^FAIL ' "$log")
  s=$(grep -c '^SKIPPED ' "$log")
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "FAIL $name: ended with status $status" >>"$log"
    f=1
  elif [ $((p + f + s)) -eq 0 ]; then
    echo "FAIL $name: reported no case" >>"$log"
    f=1
  fi
  if [ "$f" -gt 0 ]; then
    echo "---- $log ----" >&2
    grep -v '^ok ' "$log" | head -n 60 >&2
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
done

line="gui: $passed passed, $failed failed"
[ "$skipped" -gt 0 ] && line+=", $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]
