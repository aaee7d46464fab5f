#!/usr/bin/env bash
# The GUI test tools themselves, on sample_dialog.exe: finding a window by its
# Chinese caption and by class, reading and setting the texts of edit and
# combo boxes, waiting for a text that changes, a picture's size, a message
# box, typing with xdotool, pressing buttons, exit codes, screenshots, and the
# null graphics driver.
set -u
source "$(dirname "$0")/gui_lib.sh"
sample=$GUI_BUILD_DIR/sample_dialog.exe
caption='示例对话框'

# --- found by caption; texts read and set; OK ends with 1 ------------------------
gui_launch "$caption" 20000 "$sample" 'C:\out.txt'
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
  gui_check "sample: initial combo text" 'C:\目标' "$(gui_probe text "$hwnd" 102)"
  gui_check "sample: picture size" 32x24 "$(gui_probe image-size "$hwnd" 104)"
  # The counter runs from the start; 20 more ticks are about two seconds.
  count=$(gui_probe text "$hwnd" 103)
  count=$((${count#计数 } + 20))
  gui_check "sample: waits for a changing text" "计数 $count" "$(gui_probe wait-text "$hwnd" 103 "计数 $count" 10000)"
  gui_check "sample: a text that never comes times out" 1 \
    "$(gui_probe wait-text "$hwnd" 103 'never' 300 >/dev/null 2>&1; echo $?)"
  gui_probe set-text "$hwnd" 101 '新的值 ok'
  gui_probe set-text "$hwnd" 102 'C:\dest\安装'
  gui_check "sample: set-text then text (edit, combo)" '新的值 ok|C:\dest\安装' \
    "$(gui_probe text "$hwnd" 101)|$(gui_probe text "$hwnd" 102)"
  gui_shot tooling-sample-dialog
  gui_probe click "$hwnd" 1
  gui_check "sample: OK gives exit code 1" 1 "$(gui_wait_exit 20)"
  gui_check "sample: the program read the texts that were set" '新的值 ok|C:\dest\安装' \
    "$(paste -sd'|' "$(gui_unix_path 'C:\out.txt')" 2>/dev/null)"
  gui_check "sample: dialog gone after OK" 0 "$(gui_probe wait-gone "$hwnd" 2000; echo $?)"
fi

# --- typed with xdotool; Cancel ends with 2 ------------------------------------------
gui_launch "$caption" 20000 "$sample" 'C:\out.txt'
if [ -z "$hwnd" ]; then
  gui_fail "typing: dialog found" "not found; windows: $(gui_windows)"
else
  gui_key "$caption" ctrl+a BackSpace
  gui_type "$caption" 'typed 123'
  gui_check "typing: xdotool text reaches the edit box" 'typed 123' "$(gui_probe text "$hwnd" 101)"
  gui_key "$caption" Return
  gui_check "typing: Return presses OK" 1 "$(gui_wait_exit 20)"
  gui_check "typing: the program read the typed text" 'typed 123' \
    "$(head -n1 "$(gui_unix_path 'C:\out.txt')" 2>/dev/null)"
fi

gui_launch "$caption" 20000 "$sample" 'C:\out.txt'
if [ -z "$hwnd" ]; then
  gui_fail "cancel: dialog found" "not found; windows: $(gui_windows)"
else
  gui_probe click "$hwnd" 2
  box=$(gui_wait_window '确认' 10000)
  if [ -z "$box" ]; then
    gui_fail "cancel: message box found" "not found; windows: $(gui_windows)"
  else
    gui_check "cancel: message box text" 1 "$(gui_probe list "$box" | grep -c '确定要取消吗?')"
    gui_check "cancel: the dialog is still open under the box" 1 "$(gui_probe visible "$hwnd" 1)"
    gui_shot tooling-message-box
    gui_probe click "$box" 1
  fi
  gui_check "cancel: Cancel confirmed gives exit code 2" 2 "$(gui_wait_exit 20)"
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
    box=$(gui_wait_window '确认' 10000)
    [ -n "$box" ] && gui_probe click "$box" 1
    gui_check "null driver: message box and exit code 2" "yes 2" \
      "$([ -n "$box" ] && echo yes || echo no) $(gui_wait_exit 20)"
  fi
)
gui_end
exit 0
