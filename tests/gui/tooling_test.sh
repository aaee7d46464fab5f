#!/usr/bin/env bash
# The GUI test tools themselves, on sample_dialog.exe: finding a window by its
# Chinese caption and by class, reading and setting control texts through the
# probe, typing with xdotool, pressing buttons, exit codes, screenshots, and
# the null graphics driver.
set -u
source "$(dirname "$0")/gui_lib.sh"
sample=$GUI_BUILD_DIR/sample_dialog.exe
caption='示例对话框'

# --- found by caption; texts read and set; OK ends with 1 ------------------------
gui_prefix
gui_start "$sample" 'C:\out.txt'
hwnd=$(gui_wait_window "$caption")
if [ -z "$hwnd" ]; then
  gui_fail "sample: dialog found by caption" "not found; windows: $(gui_windows)"
else
  gui_pass "sample: dialog found by caption"
  gui_check "sample: found by class #32770 too" "$hwnd" "$(gui_probe wait-window --class '#32770' 5000)"
  gui_check "sample: caption" "$caption" "$(gui_probe caption "$hwnd")"
  gui_check "sample: static text" '请输入文件夹名称:' "$(gui_probe text "$hwnd" 100)"
  gui_check "sample: initial edit text" '初始文本' "$(gui_probe text "$hwnd" 101)"
  gui_check "sample: list shows the edit box" 1 \
    "$(gui_probe list "$hwnd" | grep -c $'^101\tEdit\tvisible\tenabled\t初始文本$')"
  gui_check "sample: OK is enabled and visible" "1 1" \
    "$(gui_probe enabled "$hwnd" 1) $(gui_probe visible "$hwnd" 1)"
  style=$(gui_probe style "$hwnd" 1)
  gui_check "sample: OK has the default-button style" 1 "$(( (style & 0xF) == 1 ))"
  gui_check "sample: a missing control is an error" 1 "$(gui_probe text "$hwnd" 999 2>/dev/null; echo $?)"
  gui_probe set-text "$hwnd" 101 '新的值 ok'
  gui_check "sample: set-text then text" '新的值 ok' "$(gui_probe text "$hwnd" 101)"
  gui_shot tooling-sample-dialog
  gui_probe click "$hwnd" 1
  gui_check "sample: OK gives exit code 1" 1 "$(gui_wait_exit 20)"
  gui_check "sample: the program read the text that was set" '新的值 ok' \
    "$(cat "$(gui_unix_path 'C:\out.txt')" 2>/dev/null)"
  gui_check "sample: dialog gone after OK" 0 "$(gui_probe wait-gone "$hwnd" 2000; echo $?)"
fi

# --- typed with xdotool; Cancel ends with 2 ------------------------------------------
gui_prefix
gui_start "$sample" 'C:\out.txt'
hwnd=$(gui_wait_window "$caption")
if [ -z "$hwnd" ]; then
  gui_fail "typing: dialog found" "not found; windows: $(gui_windows)"
else
  gui_key "$caption" ctrl+a BackSpace
  gui_type "$caption" 'typed 123'
  gui_check "typing: xdotool text reaches the edit box" 'typed 123' "$(gui_probe text "$hwnd" 101)"
  gui_key "$caption" Return
  gui_check "typing: Return presses OK" 1 "$(gui_wait_exit 20)"
  gui_check "typing: the program read the typed text" 'typed 123' \
    "$(cat "$(gui_unix_path 'C:\out.txt')" 2>/dev/null)"
fi

gui_prefix
gui_start "$sample" 'C:\out.txt'
hwnd=$(gui_wait_window "$caption")
if [ -z "$hwnd" ]; then
  gui_fail "cancel: dialog found" "not found; windows: $(gui_windows)"
else
  gui_probe click "$hwnd" 2
  gui_check "cancel: Cancel gives exit code 2" 2 "$(gui_wait_exit 20)"
  gui_check "cancel: nothing written" no "$([ -e "$(gui_unix_path 'C:\out.txt')" ] && echo yes || echo no)"
fi

# --- null graphics driver: the dialog works with no display at all -------------------
gui_prefix null
(
  unset DISPLAY
  gui_start "$sample"
  hwnd=$(gui_wait_window "$caption")
  if [ -z "$hwnd" ]; then
    gui_fail "null driver: dialog found without a display" "not found; windows: $(gui_windows)"
  else
    gui_pass "null driver: dialog found without a display"
    gui_probe click "$hwnd" 2
    gui_check "null driver: Cancel gives exit code 2" 2 "$(gui_wait_exit 20)"
  fi
)
gui_end
exit 0
