#!/usr/bin/env bash
# The Windows module's dialogs as a message block and the display change
# them: a block made by kivpack --messages that translates the start dialog
# into English and widens it, a block that turns the dialogs right to left,
# and a display of 144 dots per inch, where the dialog's picture is enlarged.
# A last run under a Chinese code page finds entries keyed by the texts' ANSI
# form there as well as by their UTF-8 form. Checked by captions, control
# texts, sizes and styles; every dialog is kept as a screenshot.
set -u
source "$(dirname "$0")/gui_lib.sh"
repo=$(realpath "$(dirname "$0")/../..")
module=$GUI_BUILD_DIR/kivsfx-win64.exe
kivpack=$repo/build/linux/kivpack
catalog=$repo/examples/kivsfx-english.msg

cases=(english-wide right-to-left dpi-144 chinese-code-page)
if [ ! -f "$module" ]; then
  for c in "${cases[@]}"; do gui_skip "$c" "$module not built"; done
  exit 0
fi
if [ ! -x "$kivpack" ]; then
  for c in "${cases[@]}"; do gui_fail "$c" "$kivpack not built (native build)"; done
  exit 0
fi

start_caption='Kivtool 自解压文件'
work=$(mktemp -d "$repo/build/gui-layout.XXXXXX")
trap 'gui_end; rm -rf "$work"' EXIT
mkdir -p "$work/payload"
printf 'alpha\r\n' >"$work/payload/a.txt"
printf 'Text=Read <b>this</b> first.</p>Then press the button.\r\n' >"$work/script.txt"

# make_sfx OUT [kivpack options]
make_sfx() {
  local out=$1
  shift
  (cd "$work/payload" && "$kivpack" create --sfx "$module" --comment "$work/script.txt" "$@" "$out" a.txt) \
    >"$out.log" 2>&1 || echo "note: kivpack create $out failed: $(cat "$out.log")" >&2
}

# open_dialog CAPTION SFX: a fresh prefix (prepared by the optional function
# in $prepare), the file started; sets hwnd.
prepare=
open_dialog() {
  GUI_PREPARE=$prepare gui_launch "$1" 30000 "$2"
}

# cancel_dialog: Cancel, and the run ends as a user break.
cancel_dialog() {
  local c=$1
  gui_probe click "$hwnd" 2
  gui_check "$c: Cancel ends the run as a user break" 255 "$(gui_wait_exit 30)"
}

# ratio A B: A / B in percent, rounded.
ratio() { echo $(( ($1 * 100 + $2 / 2) / $2 )); }

# The untranslated dialog, for the sizes.
make_sfx "$work/plain.exe"
open_dialog "$start_caption" "$work/plain.exe"
if [ -z "$hwnd" ]; then
  for c in "${cases[@]}"; do gui_fail "$c" "plain start dialog not found; windows: $(gui_windows)"; done
  exit 0
fi
plain_size=$(gui_probe client-size "$hwnd")
plain_ok=$(gui_probe rect "$hwnd" 1)
plain_image=$(gui_probe image-size "$hwnd" 107)
gui_shot sfx-layout-plain
gui_probe click "$hwnd" 2
gui_wait_exit 30 >/dev/null

# --- English, 130 % wide and 120 % high ---------------------------------------
english_case() {
  local c=english-wide
  # The start dialog's scale entry: the key of kind '$', context STARTDLG
  # and an empty text.
  { cat "$catalog"; printf '3478d231="130*120"\n'; } >"$work/english-wide.msg"
  make_sfx "$work/english.exe" --messages "$work/english-wide.msg"
  open_dialog 'Kivtool self-extracting file' "$work/english.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "English start dialog not found; windows: $(gui_windows)"; return; fi
  gui_check "$c: Extract button" Extract "$(gui_probe text "$hwnd" 1)"
  gui_check "$c: Cancel button" Cancel "$(gui_probe text "$hwnd" 2)"
  gui_check "$c: Browse button" 'Bro&wse...' "$(gui_probe text "$hwnd" 103)"
  gui_check "$c: the text shown (plain, no browser engine here)" 1 \
    "$(gui_probe text "$hwnd" 104 | grep -c '^Read this first.')"
  local size w h pw ph
  size=$(gui_probe client-size "$hwnd")
  read -r w h <<<"$size"
  read -r pw ph <<<"$plain_size"
  gui_check "$c: dialog 130 % wide" yes "$([ "$(ratio "$w" "$pw")" -ge 128 ] && [ "$(ratio "$w" "$pw")" -le 132 ] && echo yes || echo "no ($plain_size -> $size)")"
  gui_check "$c: dialog 120 % high" yes "$([ "$(ratio "$h" "$ph")" -ge 118 ] && [ "$(ratio "$h" "$ph")" -le 122 ] && echo yes || echo "no ($plain_size -> $size)")"
  # The button moved and grew with it, and stays inside the dialog.
  local ok left top right bottom bw pleft pright pbw
  ok=$(gui_probe rect "$hwnd" 1)
  read -r left top right bottom <<<"$ok"
  read -r pleft _ pright _ <<<"$plain_ok"
  bw=$((right - left)) pbw=$((pright - pleft))
  gui_check "$c: Extract button moved and widened in proportion" yes \
    "$([ "$(ratio "$left" "$pleft")" -ge 125 ] && [ "$(ratio "$left" "$pleft")" -le 135 ] &&
       [ "$(ratio "$bw" "$pbw")" -ge 125 ] && [ "$(ratio "$bw" "$pbw")" -le 135 ] && echo yes || echo "no ($plain_ok -> $ok)")"
  gui_check "$c: Extract button inside the dialog" yes \
    "$([ "$right" -le "$w" ] && [ "$bottom" -le "$h" ] && echo yes || echo "no ($ok in $size)")"
  gui_shot sfx-english-wide
  cancel_dialog "$c"
}

# --- right to left ---------------------------------------------------------------
rtl_case() {
  local c=right-to-left
  printf '50a17ae8="RTL"\n' >"$work/rtl.msg"
  make_sfx "$work/rtl.exe" --messages "$work/rtl.msg"
  open_dialog "$start_caption" "$work/rtl.exe"
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return; fi
  local style
  style=$(gui_probe exstyle "$hwnd")
  gui_check "$c: the dialog is laid out right to left" 4194304 "$(( style & 0x400000 ))"
  gui_shot sfx-right-to-left
  cancel_dialog "$c"
}

# --- 144 dots per inch ---------------------------------------------------------------
high_dpi() {
  WINEPREFIX=$GUI_PREFIX "$KIV_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
    >/dev/null 2>&1
  WINEPREFIX=$GUI_PREFIX "$KIV_WINE" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  WINEPREFIX=$GUI_PREFIX "$KIV_WINESERVER" -w
}
dpi_case() {
  local c=dpi-144
  prepare=high_dpi
  open_dialog "$start_caption" "$work/plain.exe"
  prepare=
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found; windows: $(gui_windows)"; return; fi
  local image pw ph w h
  image=$(gui_probe image-size "$hwnd" 107)
  pw=${plain_image%x*} ph=${plain_image#*x} w=${image%x*} h=${image#*x}
  gui_check "$c: the picture is 150 % as wide" "$((pw * 3 / 2))" "$w"
  gui_check "$c: and keeps its proportions" "$((ph * 3 / 2))" "$h"
  gui_shot sfx-dpi-144
  cancel_dialog "$c"
}

# --- a Chinese ANSI code page (936) ----------------------------------------------------
# The caption's entry is keyed by its code page 936 form, the Cancel button's
# by its UTF-8 form (the form kivpack's catalogues use): both are found.
chinese_case() {
  local c=chinese-code-page
  printf 'c36b3167="Keyed by the ANSI form"\n' >"$work/ansi.msg"
  grep '^11bf2199=' "$catalog" >>"$work/ansi.msg"  # "Cancel" of STARTDLG, UTF-8 key
  make_sfx "$work/ansi.exe" --messages "$work/ansi.msg"
  gui_prefix
  LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8 gui_start "$work/ansi.exe"
  hwnd=$(gui_wait_window 'Keyed by the ANSI form' 30000)
  if [ -z "$hwnd" ]; then gui_fail "$c" "start dialog not found by its translated caption; windows: $(gui_windows)"; return; fi
  gui_check "$c: the UTF-8-keyed entry is found too" Cancel "$(gui_probe text "$hwnd" 2)"
  gui_check "$c: texts without an entry stay the module's own" '解压缩' "$(gui_probe text "$hwnd" 1)"
  gui_shot sfx-chinese-code-page
  cancel_dialog "$c"
}

english_case
gui_end
rtl_case
gui_end
dpi_case
gui_end
chinese_case
