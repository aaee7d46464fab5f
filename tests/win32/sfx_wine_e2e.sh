#!/usr/bin/env bash
# The Windows module end to end under wine64: the archive kinds and script
# cases that tests/e2e/kivsfx_e2e.sh runs on the Linux module (the shared table
# is tests/e2e/lib/sfx_cases.sh), here with a .cmd setup program, the registry
# and the prefix's special folders. Runs are -s1, -s2 or Silent=1: without a
# display every dialog uses wine's null graphics driver, and the boxes that
# errors show are answered through the GUI tests' probe. All runs share one
# prefix, whose wineserver stays up.
# Usage: sfx_wine_e2e.sh MODULE.exe WINE_RUN KIVPACK (native, or a .exe)
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
source_dir=$(realpath "$(dirname "$0")/../..")
if [ ! -x "$kivpack" ]; then echo "FAIL: kivpack $kivpack not found (build the native tree first)"; exit 1; fi
if [ ! -f "$(dirname "$module")/gui_probe.exe" ]; then echo "FAIL: gui_probe.exe not built beside the module"; exit 1; fi
source "$(dirname "$wine_run")/wine-prefix.sh"

# The template that scripts/wine-run boots for the programs of this build.
root=$(dirname "$module")/wine
kiv_wine_template "$root" || exit 1
run=$(mktemp -d "$(realpath "$root")/run.XXXXXX")
prefix=$run/prefix
stop_wine() { WINEPREFIX=$prefix "$KIV_WINESERVER" -k > /dev/null 2>&1; }
trap 'stop_wine; rm -rf "$run"' EXIT
trap 'exit 143' TERM INT
kiv_wine_clone "$root" "$prefix" || exit 1
kiv_wine_null_graphics "$prefix"
export WINEPREFIX=$prefix
# One wineserver for the whole script: every run after the first starts fast.
"$KIV_WINESERVER" -p
work=$run/work
mkdir -p "$work" && cd "$work" || exit 1

failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

# Each run in the same prefix, with a limit: a dialog waiting for an answer
# would wait for ever.
wine_exec() { timeout -k 5 90 "$KIV_WINE" "$@"; }
started=$SECONDS

# --- what the shared cases need ----------------------------------------------------
source "$source_dir/tests/e2e/lib/sfx_cases.sh"
SFX_SYSTEM=windows SFX_WORK=$work SFX_EXT=exe SFX_SEP='\' SFX_Q='"' SFX_SETUP=setup.cmd SFX_MODULE=$module
sfx_module_path() {
  local p=$1
  if [[ $p == "$prefix/drive_c/"* ]]; then p="C:/${p#"$prefix/drive_c/"}"; else p="Z:$p"; fi
  printf '%s' "${p//\//\\}"
}
sfx_unix_path() {
  local p=${1//\\//}
  case $p in
    [Cc]:*) printf '%s' "$prefix/drive_c${p:2}" ;;
    [Zz]:*) printf '%s' "${p:2}" ;;
    *) printf '%s' "$p" ;;
  esac
}
for profile in "$prefix"/drive_c/users/*; do [ "${profile##*/}" != Public ] && break; done
SFX_TEMP=$(wine_exec cmd /c echo %TEMP% | tr -d '\r')
check "TEMP is a folder of the prefix" yes "$(sfx_has "$(sfx_unix_path "$SFX_TEMP")")"
export KIV_SETUP_LOG KIV_PRE_LOG PRESETUP_PROGRAM
SFX_SETUP_LOG=$work/setup.log SFX_PRE_LOG=$work/pre.log
KIV_SETUP_LOG=$(sfx_module_path "$SFX_SETUP_LOG") KIV_PRE_LOG=$(sfx_module_path "$SFX_PRE_LOG")

sfx_pack() {
  local out=$1
  shift
  if [[ $kivpack == *.exe ]]; then
    wine_exec "$kivpack" create --sfx "$(sfx_module_path "$module")" "$(sfx_module_path "$out")" "$@"
  else
    "$kivpack" create --sfx "$module" "$out" "$@"
  fi
}
# A case that shows boxes (SFX_ANSWER=yes) has them answered by the GUI tests'
# probe: each visible dialog whose button 1 (OK, Close) is enabled has its
# texts kept in the output file and that button pressed, until the module ends.
probe=$(dirname "$module")/gui_probe.exe
sfx_exec() {
  local output=$1 sfx=$2
  shift 2
  if [ "${SFX_ANSWER:-no}" != yes ]; then
    wine_exec "$sfx" "$@" < /dev/null > "$output" 2>&1
    echo $?
    return
  fi
  wine_exec "$sfx" "$@" < /dev/null > "$output" 2>&1 &
  local pid=$! window
  : > "$output.boxes"
  while kill -0 "$pid" 2> /dev/null; do
    window=$("$KIV_WINE" "$probe" wait-window --class '#32770' 2000 2> /dev/null | tr -d '\r')
    [ -n "$window" ] || continue
    if [ "$("$KIV_WINE" "$probe" enabled "$window" 1 2> /dev/null | tr -d '\r')" = 1 ]; then
      "$KIV_WINE" "$probe" list "$window" >> "$output.boxes" 2>&1
      "$KIV_WINE" "$probe" click "$window" 1 > /dev/null 2>&1
    fi
    sleep 1
  done
  wait "$pid"
  local status=$?
  cat "$output.boxes" >> "$output"
  echo "$status"
}
sfx_programs_dir() { printf '%s' "$prefix/drive_c/Program Files"; }
sfx_shortcut_file() {
  local menu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu
  case $1 in
    desktop) printf '%s' "$profile/Desktop/$2.lnk" ;;
    menu) printf '%s' "$menu/Programs/$2.lnk" ;;
    startmenu) printf '%s' "$menu/$2.lnk" ;;
    startup) printf '%s' "$menu/Programs/StartUp/$2.lnk" ;;
  esac
}
saved_key='HKCU\Software\Kivtool SFX'
sfx_saved_path() {
  wine_exec reg query "$saved_key" /v "$1" 2> /dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
sfx_set_saved_path() { wine_exec reg add "$saved_key" /v "$1" /d "$2" /f > /dev/null 2>&1; }
sfx_make_setup() {
  printf '%s\r\n' '@echo off' \
    '>"%KIV_SETUP_LOG%" echo args=%*' \
    '>>"%KIV_SETUP_LOG%" echo sfxname=%sfxname%' \
    '>>"%KIV_SETUP_LOG%" echo sfxcmd=%sfxcmd%' \
    '>>"%KIV_SETUP_LOG%" echo pwd=%CD%' > "$1/setup.cmd"
}
printf '%s\r\n' '@echo off' \
  '>"%KIV_PRE_LOG%" echo args=%*' \
  '>>"%KIV_PRE_LOG%" echo pwd=%CD%' \
  'if exist sub (>>"%KIV_PRE_LOG%" echo seen=sub) else (>>"%KIV_PRE_LOG%" echo seen=none)' > pre.cmd
PRESETUP_PROGRAM=$(sfx_module_path "$work/pre.cmd")

sfx_make_payload
sfx_run_kinds
sfx_run_script_cases

echo "wine time: $((SECONDS - started)) s"
echo "sfx wine e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
