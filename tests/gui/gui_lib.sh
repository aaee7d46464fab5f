# Helpers of the GUI tests, sourced by each tests/gui/*_test.sh that
# tests/gui/run.sh starts. The runner exports:
#   GUI_BUILD_DIR  the Windows x86-64 build (gui_probe.exe, sample_dialog.exe,
#                  the module)
#   GUI_SHOTS      folder for screenshots
#   GUI_WINE_ROOT  where the template prefix lives (booted by the runner)
#   DISPLAY        the runner's Xvfb display
#
# Results are reported one case per line, which the runner counts:
#   ok NAME | FAIL NAME: why | SKIPPED NAME: why
#
# One case = one fresh prefix (gui_prefix), in which the program under test
# runs in the background (gui_start) while the probe looks at its windows
# (gui_probe, same WINEPREFIX, so the same wineserver and window list).

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-prefix.sh"

GUI_PROBE_EXE=$GUI_BUILD_DIR/gui_probe.exe
GUI_PREFIX=
GUI_WORK=
GUI_PID=
gui_case_failed=0
# Wine hands non-ASCII command-line arguments and names through the Unix
# locale: UTF-8.
export LC_ALL=C.UTF-8

# --- results -----------------------------------------------------------------
gui_pass() { echo "ok $1"; }
gui_fail() { echo "FAIL $1: $2"; gui_case_failed=1; }
gui_skip() { echo "SKIPPED $1: $2"; }
# gui_check NAME EXPECTED ACTUAL
gui_check() {
  if [ "$2" == "$3" ]; then gui_pass "$1"; else gui_fail "$1" "expected '$2', got '$3'"; fi
}

# --- prefixes and programs ---------------------------------------------------
# gui_prefix [null]: a fresh prefix and an empty working folder for one case
# (GUI_PREFIX, GUI_WORK); "null" selects the null graphics driver.
gui_prefix() {
  gui_end
  local run
  run=$(mktemp -d "$GUI_WINE_ROOT/gui.XXXXXX")
  GUI_PREFIX=$run/prefix
  GUI_WORK=$run/work
  mkdir -p "$GUI_WORK"
  kiv_wine_clone "$GUI_WINE_ROOT" "$GUI_PREFIX" || return 1
  if [ "${1:-}" = null ]; then kiv_wine_null_graphics "$GUI_PREFIX"; fi
}

# gui_start PROGRAM.exe ARGS...: starts it in the background in the case's
# prefix and working folder; its exit code is left for gui_wait_exit.
gui_start() {
  local program
  program=$(realpath "$1")
  shift
  rm -f "$GUI_WORK/.exit-code"
  (
    cd "$GUI_WORK" || exit 1
    status=0
    WINEPREFIX=$GUI_PREFIX "$KIV_WINE" "$program" "$@" >"$GUI_WORK/.stdout" 2>"$GUI_WORK/.stderr" || status=$?
    echo "$status" >"$GUI_WORK/.exit-code"
  ) &
  GUI_PID=$!
}

# gui_wait_exit [SECONDS]: prints the program's exit code, or "timeout" (then
# the prefix's processes are killed).
gui_wait_exit() {
  local limit=$((${1:-30} * 10)) i=0
  while [ ! -f "$GUI_WORK/.exit-code" ] && [ $i -lt "$limit" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ -f "$GUI_WORK/.exit-code" ]; then
    wait "$GUI_PID" 2>/dev/null
    cat "$GUI_WORK/.exit-code"
  else
    WINEPREFIX=$GUI_PREFIX "$KIV_WINESERVER" -k >/dev/null 2>&1
    wait "$GUI_PID" 2>/dev/null
    echo timeout
  fi
}

# gui_ended [SECONDS]: true once the program has ended; unlike gui_wait_exit
# it leaves a program that is still running alone.
gui_ended() {
  local limit=$((${1:-10} * 10)) i=0
  while gui_running && [ $i -lt "$limit" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  ! gui_running
}

# gui_running: true while the program started by gui_start has not ended.
gui_running() { [ -n "$GUI_PID" ] && [ ! -f "$GUI_WORK/.exit-code" ]; }

# gui_end: stops whatever still runs in the case's prefix and removes it.
gui_end() {
  [ -n "$GUI_PREFIX" ] || return 0
  WINEPREFIX=$GUI_PREFIX "$KIV_WINESERVER" -k >/dev/null 2>&1
  [ -n "$GUI_PID" ] && wait "$GUI_PID" 2>/dev/null
  WINEPREFIX=$GUI_PREFIX "$KIV_WINESERVER" -w >/dev/null 2>&1
  if [ "${GUI_KEEP:-0}" != 1 ]; then rm -rf "$(dirname "$GUI_PREFIX")"; fi
  GUI_PREFIX= GUI_WORK= GUI_PID=
}
trap gui_end EXIT
# The runner's time limit sends TERM: leave through the EXIT trap.
trap 'exit 143' TERM INT

# gui_probe ARGS...: the probe in the case's prefix; output without CRs.
gui_probe() {
  (cd "$GUI_WORK" && WINEPREFIX=$GUI_PREFIX "$KIV_WINE" "$GUI_PROBE_EXE" "$@") | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# gui_wait_window CAPTION [TIMEOUT-MS]: prints the HWND (empty when none).
gui_wait_window() { gui_probe wait-window "$1" "${2:-20000}" 2>/dev/null; }

# gui_launch CAPTION TIMEOUT-MS PROGRAM ARGS...: a fresh prefix (made ready
# by the function named in GUI_PREPARE, if any), PROGRAM started in it, and
# hwnd set to its window CAPTION (empty when it did not appear). A program
# whose window does not appear is given one more fresh prefix: a wine start
# on a loaded machine now and then never gets going; a program that fails to
# show its window fails twice.
gui_launch() {
  local caption=$1 timeout=$2 attempt
  shift 2
  for attempt in 1 2; do
    gui_prefix
    [ -n "${GUI_PREPARE:-}" ] && "$GUI_PREPARE"
    gui_start "$@"
    hwnd=$(gui_wait_window "$caption" "$timeout")
    [ -n "$hwnd" ] && return 0
    echo "note: $caption did not appear (attempt $attempt); windows: $(gui_windows)" >&2
  done
  return 1
}

# gui_windows: the top-level windows, for failure reports.
gui_windows() { gui_probe windows 2>&1 | tr '\n\t' '; '; }

# --- X side --------------------------------------------------------------------
# gui_x_window CAPTION [SECONDS]: the X window id of a visible window.
gui_x_window() {
  local i=0 limit=$((${2:-20} * 5)) id
  while [ $i -lt $limit ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# gui_type CAPTION TEXT: activates the window and types into its focus.
gui_type() {
  local id
  id=$(gui_x_window "$1" 10) || return 1
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id" >/dev/null 2>&1
  xdotool type --delay 30 "$2"
}

# gui_key CAPTION KEY...: sends keys (xdotool names: Return, Tab, ctrl+a).
gui_key() {
  local id
  id=$(gui_x_window "$1" 10) || return 1
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id" >/dev/null 2>&1
  xdotool key --delay 50 "${@:2}"
}

# gui_shot NAME: screenshot of the whole display into GUI_SHOTS/NAME.png.
# A short pause (GUI_SHOT_PAUSE seconds) lets wine finish painting what was
# just changed.
gui_shot() {
  mkdir -p "$GUI_SHOTS"
  sleep "${GUI_SHOT_PAUSE:-0.5}"
  import -window root "$GUI_SHOTS/$1.png" 2>/dev/null || echo "note: screenshot $1 failed" >&2
}

# gui_unix_path WINDOWS-PATH: where a C:\ path of the case's prefix lies.
gui_unix_path() {
  local p=${1#[Cc]:}
  printf '%s/drive_c%s\n' "$GUI_PREFIX" "${p//\\//}"
}
