#!/usr/bin/env bash
# The Windows module's dialogs, driven like a user would: self-extracting
# files made here by kivpack on kivsfx-win64.exe, started in a fresh prefix,
# answered through the probe; checked by exit codes, extracted files, captions
# and control texts. Every dialog met is also kept as a screenshot.
#
# Cases: install (and where the text column sits beside the picture), cancel
# during extraction, each answer of the replace dialog (yes, no, yes to all,
# no to all, rename, cancel), a wrong and then the right password, a declined
# licence, and a volume set whose second volume was moved: its path typed into
# the next-volume dialog, or picked through its Browse button and the dialog
# cancelled. Without the module every case is skipped.
set -u
source "$(dirname "$0")/gui_lib.sh"
repo=$(realpath "$(dirname "$0")/../..")
module=$GUI_BUILD_DIR/kivsfx-win64.exe
kivpack=$repo/build/linux/kivpack

cases=(install cancel-during-extraction replace-yes replace-no replace-yes-to-all replace-no-to-all
  replace-rename replace-cancel password-wrong-then-right licence-declined next-volume-typed
  next-volume-cancelled)
if [ ! -f "$module" ]; then
  for c in "${cases[@]}"; do gui_skip "$c" "$module not built"; done
  exit 0
fi
if [ ! -x "$kivpack" ]; then
  for c in "${cases[@]}"; do gui_fail "$c" "$kivpack not built (native build)"; done
  exit 0
fi

# Texts of the module (built-in, Chinese).
start_caption='Kivtool 自解压文件'
replace_caption='确认文件替换'
rename_caption='重命名'
password_caption='输入密码'
error_caption='错误'
text_extract='解压缩'
text_close='关闭'
next_volume_caption='需要下一压缩卷'

work=$(mktemp -d "$repo/build/gui-sfx.XXXXXX")
trap 'gui_end; rm -rf "$work"' EXIT

# Scripts are ASCII: the module reads its script in the ANSI code page, which
# is not a Chinese one in these prefixes; the module's own texts are Chinese.

# --- fixtures --------------------------------------------------------------------
mkdir -p "$work/small/sub"
printf 'alpha\r\n' >"$work/small/a.txt"
printf 'beta\r\n' >"$work/small/sub/b.txt"
printf '中文内容\r\n' >"$work/small/说明.txt"

# make_sfx OUT SCRIPT-TEXT FOLDER [kivpack options]: the folder's contents
# (not the folder), in byte order of their names, go into OUT; the script is
# the archive comment (none when empty).
make_sfx() {
  local out=$1 script=$2 folder=$3 names comment=()
  shift 3
  if [ -n "$script" ]; then
    printf '%b' "$script" >"$out.script"
    comment=(--comment "$out.script")
  fi
  mapfile -t names < <(cd "$folder" && LC_ALL=C ls -1)
  (cd "$folder" && "$kivpack" create --sfx "$module" "${comment[@]}" "$@" "$out" "${names[@]}") \
    >"$out.log" 2>&1 ||
    echo "note: kivpack create $out failed: $(cat "$out.log")" >&2
}

# same FILE-A FILE-B: yes when both exist with the same bytes.
same() { cmp -s "$1" "$2" && echo yes || echo no; }
exists() { [ -e "$1" ] && echo yes || echo no; }

# start_dialog CAPTION SFX [ARGS]: fresh prefix, the self-extracting file
# started; sets hwnd to the start dialog (empty when it did not appear).
start_dialog() {
  local caption=$1 sfx=$2
  shift 2
  gui_launch "$caption" 30000 "$sfx" "$@"
}

# install_into HWND FOLDER: types the destination into the combo box and
# presses Install.
install_into() {
  gui_probe set-text "$1" 102 "$2" && gui_probe click "$1" 1
}

dest_unix() { gui_unix_path 'C:\dest'; }

# finish_run HWND SHOT: prints the exit code once the run is over. A run
# stopped by the user ends at once unless the message list has something to
# read: then the start dialog stays open with Close on button 2 (or 1) until
# it is pressed.
finish_run() {
  local button
  if ! gui_ended 15; then
    for button in 2 1; do
      if [ "$(gui_probe text "$1" "$button" 2>/dev/null)" = "$text_close" ]; then
        gui_shot "$2"
        gui_probe click "$1" "$button"
        break
      fi
    done
  fi
  gui_wait_exit 60
}

# check_column NAME HWND PICTURE AREA [OTHER]: the text column (AREA, and OTHER
# when given, which starts with it) sits one margin right of the picture,
# the same margin the dialog keeps on its right.
check_column() {
  local c=$1 w=$2 picture area other width pr al ar
  picture=$(gui_probe rect "$w" "$3")
  area=$(gui_probe rect "$w" "$4")
  width=$(gui_probe client-size "$w" | cut -d' ' -f1)
  gui_check "$c: picture shows the module's bitmap" 48x96 "$(gui_probe image-size "$w" "$3")"
  read -r _ _ pr _ <<<"$picture"
  read -r al _ ar _ <<<"$area"
  # Equal up to the rounding of dialog units to pixels and the rich-edit
  # control's extra pixel (it is made one unit larger than the edit control).
  local gap=$((al - pr)) margin=$((width - ar))
  gui_check "$c: gap left of the text column equals the right margin" yes \
    "$( ((gap - margin <= 2 && margin - gap <= 2)) && echo yes || echo "no: $gap and $margin pixels")"
  if [ -n "${5:-}" ]; then
    other=$(gui_probe rect "$w" "$5")
    gui_check "$c: control $5 moved with the text column" "$al" "${other%% *}"
  fi
}

# --- install: the dialog as shown, then a plain run --------------------------
install_case() {
  local c=install
  make_sfx "$work/install.exe" 'Title=Setup test\r\nText=Welcome to the <b>test</b> program\r\n' "$work/small"
  start_dialog 'Setup test' "$work/install.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return; fi
  gui_check "$c: caption from Title" 'Setup test' "$(gui_probe caption "$hwnd")"
  gui_check "$c: without Setup the button reads Extract" "$text_extract" "$(gui_probe text "$hwnd" 1)"
  gui_check "$c: Cancel button" '取消' "$(gui_probe text "$hwnd" 2)"
  gui_check "$c: Browse button" '浏览(&W)...' "$(gui_probe text "$hwnd" 103)"
  local cwd
  cwd="Z:$(realpath "$GUI_WORK" | tr / '\\')"
  gui_check "$c: destination defaults to the current folder" "${cwd,,}" "$(gui_probe text "$hwnd" 102 | tr '[:upper:]' '[:lower:]')"
  gui_check "$c: Text shown in the text area, as plain text" 1 \
    "$(gui_probe text "$hwnd" 104 | grep -c 'Welcome to the test program')"
  gui_check "$c: destination box and Browse visible before the run" "1 1" \
    "$(gui_probe visible "$hwnd" 102) $(gui_probe visible "$hwnd" 103)"
  check_column "$c" "$hwnd" 107 104 102
  gui_shot sfx-start-dialog
  install_into "$hwnd" 'C:\dest\安装'
  gui_check "$c: exit code" 0 "$(gui_wait_exit 60)"
  local d
  d=$(gui_unix_path 'C:\dest\安装')
  gui_check "$c: a.txt extracted" yes "$(same "$work/small/a.txt" "$d/a.txt")"
  gui_check "$c: sub\\b.txt extracted" yes "$(same "$work/small/sub/b.txt" "$d/sub/b.txt")"
  gui_check "$c: Chinese file name extracted" yes "$(same "$work/small/说明.txt" "$d/说明.txt")"
}

# --- a volume set whose second volume was moved elsewhere --------------------------
# windows_path UNIX-PATH: the same file seen from the prefix (drive Z:).
windows_path() { printf 'Z:%s\n' "$(realpath "$1" | tr / '\\')"; }

# next_volume_dialog NAME: a fresh run of the first volume into C:\dest; sets
# hwnd (start dialog) and v (next-volume dialog, empty when it did not come).
next_volume_dialog() {
  start_dialog "$start_caption" "$work/vol.part1.exe" -s2 '-dC:\dest'
  v=
  if [ -z "$hwnd" ]; then gui_fail "$1" "start dialog not found; windows: $(gui_windows)"; return 1; fi
  v=$(gui_wait_window "$next_volume_caption" 30000)
  if [ -z "$v" ]; then gui_fail "$1" "no next-volume dialog; windows: $(gui_windows)"; gui_wait_exit 10 >/dev/null; return 1; fi
  gui_check "$1: the dialog proposes the volume's own name" \
    "$(windows_path "$work")\\vol.part2.kiv" "$(gui_probe text "$v" 101)"
}

volume_cases() {
  local c=next-volume-typed d moved
  mkdir -p "$work/volumes/sub" "$work/moved"
  printf 'alpha\r\n' >"$work/volumes/a.txt"
  head -c 300000 /dev/urandom >"$work/volumes/sub/random.bin"
  # Stored (random data), so the split file starts in the first volume and
  # ends in the second.
  make_sfx "$work/vol.exe" '' "$work/volumes" --volume-size "$(($(stat -c %s "$module") + 150000))"
  if [ ! -f "$work/vol.part1.exe" ] || [ ! -f "$work/vol.part2.kiv" ]; then
    gui_fail "$c" "kivpack made no two-volume set: $(ls "$work")"
    gui_fail next-volume-cancelled "no volume set"
    return
  fi
  mv "$work/vol.part2.kiv" "$work/moved/"
  moved=$(windows_path "$work/moved/vol.part2.kiv")

  if next_volume_dialog "$c"; then
    gui_shot sfx-next-volume-dialog
    # Typed like a user: the dialog gives the name field the focus with its
    # text selected, so typing replaces it.
    gui_key "$next_volume_caption" ctrl+a
    gui_type "$next_volume_caption" "$moved"
    gui_check "$c: the typed path is in the name field" "$moved" "$(gui_probe text "$v" 101)"
    gui_key "$next_volume_caption" Return
    gui_check "$c: exit code" 0 "$(gui_wait_exit 60)"
    d=$(dest_unix)
    gui_check "$c: split file whole, other file extracted" "yes yes" \
      "$(same "$work/volumes/sub/random.bin" "$d/sub/random.bin") $(same "$work/volumes/a.txt" "$d/a.txt")"
  fi

  c=next-volume-cancelled
  if next_volume_dialog "$c"; then
    # Browse opens the system's file dialog on the volume's name; the file
    # picked there lands in the name field. Cancel is still the answer here.
    gui_probe click "$v" 102
    local b
    b=$(gui_wait_window '下一压缩卷' 20000)
    if [ -z "$b" ]; then
      gui_fail "$c: Browse opens a file dialog titled with the prompt's name" "not found; windows: $(gui_windows)"
    else
      gui_check "$c: the file dialog starts on the volume's name" vol.part2.kiv "$(gui_probe text "$b" 1148)"
      gui_shot sfx-next-volume-browse
      # 1148: the file dialog's name box.
      gui_probe set-text "$b" 1148 "$moved"
      gui_probe click "$b" 1
      gui_probe wait-gone "$b" 10000
      gui_check "$c: the file picked in the file dialog is in the name field" "$moved" "$(gui_probe text "$v" 101)"
    fi
    gui_probe click "$v" 2
    # The missing volume is a counted message: the run ends with the error
    # summary over the message list, then waits for Close.
    local box
    box=$(gui_wait_window "$error_caption" 30000)
    if [ -z "$box" ]; then
      gui_fail "$c: summary box" "not shown; windows: $(gui_windows)"
    else
      gui_probe click "$box" 1
      gui_probe wait-gone "$box" 10000
      gui_check "$c: the message list says the volume is missing" yes \
        "$(gui_probe text "$hwnd" 104 | grep -q '必需的压缩卷不存在' && echo yes || echo no)"
      gui_shot sfx-next-volume-cancelled-messages
      gui_probe click "$hwnd" 1
    fi
    gui_check "$c: exit code (warning, as on Linux)" 1 "$(gui_wait_exit 30)"
    gui_check "$c: nothing half written" no "$(exists "$(dest_unix)/sub/random.bin")"
  fi
  rm -rf "$work/volumes" "$work/moved" "$work"/vol.*
}

# --- cancel while a large archive is being extracted ---------------------------
cancel_case() {
  local c=cancel-during-extraction i
  mkdir -p "$work/large"
  # Stored, so that kivpack is quick; large, so that the extraction is still
  # running when Cancel arrives.
  for i in 1 2 3 4 5 6 7 8; do head -c $((64 << 20)) /dev/urandom >"$work/large/part$i.bin"; done
  make_sfx "$work/large.exe" '' "$work/large" --method store
  start_dialog "$start_caption" "$work/large.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return; fi
  install_into "$hwnd" 'C:\dest'
  local status
  status=$(gui_probe wait-text "$hwnd" 101 '正在解压' 30000)
  # One probe call for the controls' states: each call costs a wine start.
  local controls
  controls=$(gui_probe list "$hwnd")
  GUI_SHOT_PAUSE=0 gui_shot sfx-extracting
  gui_probe click "$hwnd" 2
  gui_check "$c: status line names the file being extracted" 1 "$(grep -c 'part[1-8]\.bin' <<<"$status")"
  gui_check "$c: Install disabled, destination and Browse hidden during the run" \
    "1 disabled|102 hidden|103 hidden" \
    "$(awk -F'\t' '$1 == 1 {a = $1 " " $4} $1 == 102 {b = $1 " " $3} $1 == 103 {c = $1 " " $3} END {print a "|" b "|" c}' <<<"$controls")"
  gui_check "$c: exit code of a cancelled run" 255 "$(finish_run "$hwnd" sfx-cancelled-messages)"
  local d complete=0 partial=0 f
  d=$(dest_unix)
  for i in 1 2 3 4 5 6 7 8; do
    f=$d/part$i.bin
    if [ ! -e "$f" ]; then continue; fi
    if cmp -s "$f" "$work/large/part$i.bin"; then complete=$((complete + 1)); else partial=$((partial + 1)); fi
  done
  gui_check "$c: the run stopped before the end" yes "$([ "$complete" -lt 8 ] && echo yes || echo no)"
  gui_check "$c: no half-written file left" 0 "$partial"
  rm -rf "$work/large" "$work/large.exe"
}

# --- replace dialog ------------------------------------------------------------
# replace_run NAME ANSWER-ID [SHOT]: a.txt and sub\b.txt already exist in C:\dest
# with other contents; the first replace dialog gets ANSWER-ID; any further
# one gets No. Sets: asked (replace dialogs seen), code (exit code).
make_sfx "$work/replace.exe" '' "$work/small"
replace_run() {
  local c=$1 answer=$2 shot=${3:-}
  start_dialog "$start_caption" "$work/replace.exe"
  asked=0 code=
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return 1; fi
  local d
  d=$(dest_unix)
  mkdir -p "$d/sub"
  printf 'old a\r\n' >"$d/a.txt"
  printf 'old b\r\n' >"$d/sub/b.txt"
  install_into "$hwnd" 'C:\dest'
  local r
  r=$(gui_wait_window "$replace_caption" 20000)
  if [ -z "$r" ]; then gui_fail "$c" "no replace dialog; windows: $(gui_windows)"; code=$(gui_wait_exit 30); return 1; fi
  asked=1
  gui_check "$c: replace dialog names the existing file" 1 "$(gui_probe text "$r" 101 | grep -c 'a\.txt$')"
  [ -n "$shot" ] && gui_shot "$shot"
  gui_probe click "$r" "$answer"
  # Rename opens its own dialog; the caller answers it.
  [ "$answer" = 110 ] && return 0
  gui_probe wait-gone "$r" 10000
  while r=$(gui_wait_window "$replace_caption" 3000) && [ -n "$r" ]; do
    asked=$((asked + 1))
    gui_probe click "$r" 109
    gui_probe wait-gone "$r" 10000
    [ "$asked" -gt 5 ] && break
  done
  code=$(finish_run "$hwnd" "sfx-$c-messages")
}

replace_cases() {
  local d
  replace_run replace-yes 108 sfx-replace-dialog && {
    d=$(dest_unix)
    gui_check "replace-yes: exit code" 0 "$code"
    gui_check "replace-yes: a.txt replaced" yes "$(same "$work/small/a.txt" "$d/a.txt")"
    gui_check "replace-yes: asked again for sub\\b.txt (answered No, kept)" "2 old b" \
      "$asked $(tr -d '\r' <"$d/sub/b.txt")"
  }
  replace_run replace-no 109 && {
    d=$(dest_unix)
    gui_check "replace-no: exit code" 0 "$code"
    gui_check "replace-no: both existing files kept" "old a|old b" \
      "$(tr -d '\r' <"$d/a.txt")|$(tr -d '\r' <"$d/sub/b.txt")"
    gui_check "replace-no: new file extracted" yes "$(same "$work/small/说明.txt" "$d/说明.txt")"
  }
  replace_run replace-yes-to-all 111 && {
    d=$(dest_unix)
    gui_check "replace-yes-to-all: one dialog, exit code 0" "1 0" "$asked $code"
    gui_check "replace-yes-to-all: both replaced" "yes yes" \
      "$(same "$work/small/a.txt" "$d/a.txt") $(same "$work/small/sub/b.txt" "$d/sub/b.txt")"
  }
  replace_run replace-no-to-all 112 && {
    d=$(dest_unix)
    gui_check "replace-no-to-all: one dialog, exit code 0" "1 0" "$asked $code"
    gui_check "replace-no-to-all: both kept" "old a|old b" \
      "$(tr -d '\r' <"$d/a.txt")|$(tr -d '\r' <"$d/sub/b.txt")"
  }
  replace_run replace-cancel 113 && {
    d=$(dest_unix)
    gui_check "replace-cancel: exit code" 255 "$code"
    gui_check "replace-cancel: existing file kept" "old a" "$(tr -d '\r' <"$d/a.txt")"
  }
  if replace_run replace-rename 110; then
    local n
    n=$(gui_wait_window "$rename_caption" 20000)
    if [ -z "$n" ]; then
      gui_fail replace-rename "no rename dialog; windows: $(gui_windows)"
    else
      gui_check "replace-rename: rename dialog shows the name" 1 "$(gui_probe text "$n" 101 | grep -c 'a.txt$')"
      local name
      name=$(gui_probe text "$n" 102)
      gui_probe set-text "$n" 102 "${name%a.txt}a-new.txt"
      gui_shot sfx-rename-dialog
      gui_probe click "$n" 1
      local r
      while r=$(gui_wait_window "$replace_caption" 3000) && [ -n "$r" ]; do
        gui_probe click "$r" 109
        gui_probe wait-gone "$r" 10000
        asked=$((asked + 1))
        [ "$asked" -gt 5 ] && break
      done
      d=$(dest_unix)
      gui_check "replace-rename: exit code" 0 "$(gui_wait_exit 30)"
      gui_check "replace-rename: extracted under the new name" yes "$(same "$work/small/a.txt" "$d/a-new.txt")"
      gui_check "replace-rename: existing file kept" "old a" "$(tr -d '\r' <"$d/a.txt")"
    fi
  fi
}

# --- password: a wrong one fails the file's check, the right one extracts ----------
password_case() {
  local c=password-wrong-then-right
  printf 'right-密码-1\n' >"$work/password.txt"
  make_sfx "$work/secret.exe" '' "$work/small" --password-file "$work/password.txt"
  rm -f "$work/password.txt"

  start_dialog "$start_caption" "$work/secret.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return; fi
  install_into "$hwnd" 'C:\dest'
  local p
  p=$(gui_wait_window "$password_caption" 20000)
  if [ -z "$p" ]; then gui_fail "$c" "no password dialog; windows: $(gui_windows)"; gui_wait_exit 10 >/dev/null; return; fi
  gui_check "$c: password dialog names the file" 1 "$(gui_probe text "$p" 102 | grep -c -E 'a\.txt|sub\\b\.txt|说明\.txt')"
  gui_check "$c: password box hides the characters" 1 "$(( ($(gui_probe style "$p" 101) & 0x20) != 0 ))"
  gui_probe set-text "$p" 101 'wrong'
  gui_shot sfx-password-dialog
  gui_probe click "$p" 1
  # The wrong password is kept for the other files: no second question; the
  # run ends with the damaged-files summary over the message list.
  local box
  box=$(gui_wait_window "$error_caption" 30000)
  if [ -z "$box" ]; then
    gui_fail "$c: summary box after a wrong password" "not shown; windows: $(gui_windows)"
  else
    gui_check "$c: summary says files are damaged" 1 "$(gui_probe list "$box" | grep -c '某些安装文件被破坏')"
    gui_check "$c: no second password question" "" "$(gui_probe wait-window "$password_caption" 500 2>/dev/null)"
    gui_shot sfx-wrong-password-summary
    gui_probe click "$box" 1
    gui_probe wait-gone "$box" 10000
    gui_check "$c: the message list names the wrong password" yes \
      "$(gui_probe text "$hwnd" 104 | grep -q '密码错误' && echo yes || echo no)"
    gui_check "$c: Install became Close" "$text_close" "$(gui_probe text "$hwnd" 1)"
    gui_shot sfx-wrong-password-messages
    gui_probe click "$hwnd" 1
  fi
  gui_check "$c: exit code with a wrong password (checksum error)" 3 "$(gui_wait_exit 30)"

  start_dialog "$start_caption" "$work/secret.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found (second run)"; return; fi
  install_into "$hwnd" 'C:\dest'
  p=$(gui_wait_window "$password_caption" 20000)
  if [ -z "$p" ]; then gui_fail "$c" "no password dialog (second run)"; gui_wait_exit 10 >/dev/null; return; fi
  gui_probe set-text "$p" 101 'right-密码-1'
  gui_probe click "$p" 1
  gui_check "$c: exit code with the right password" 0 "$(gui_wait_exit 30)"
  local d
  d=$(dest_unix)
  gui_check "$c: every file extracted" "yes yes yes" \
    "$(same "$work/small/a.txt" "$d/a.txt") $(same "$work/small/sub/b.txt" "$d/sub/b.txt") $(same "$work/small/说明.txt" "$d/说明.txt")"
}

# --- licence declined ------------------------------------------------------------
licence_case() {
  local c=licence-declined
  make_sfx "$work/licence.exe" 'Path=C:\\dest\r\nLicense=End user licence\r\n{\r\nBy using this software you accept these terms.\r\n}\r\n' "$work/small"
  gui_prefix
  gui_start "$work/licence.exe"
  local l
  l=$(gui_wait_window 'End user licence' 30000)
  if [ -z "$l" ]; then gui_fail "$c" "licence dialog not found; windows: $(gui_windows)"; return; fi
  gui_check "$c: licence text shown" 1 "$(gui_probe text "$l" 101 | grep -c 'By using this software you accept these terms')"
  gui_check "$c: Accept and Decline" "接受 拒绝" "$(gui_probe text "$l" 1) $(gui_probe text "$l" 2)"
  gui_check "$c: start dialog not shown yet" "" "$(gui_probe wait-window "$start_caption" 500 2>/dev/null)"
  check_column "$c" "$l" 102 101
  gui_shot sfx-licence-dialog
  gui_probe click "$l" 2
  gui_check "$c: exit code" 255 "$(gui_wait_exit 30)"
  gui_check "$c: nothing extracted, no folder made" no "$(exists "$(dest_unix)")"
}

install_case
volume_cases
replace_cases
password_case
licence_case
cancel_case
gui_end
exit 0
