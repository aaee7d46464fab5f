#!/usr/bin/env bash
# Installs what is missing, builds every toolchain (native, Windows x86-64,
# Windows x86) and runs the main job: kivpack makes examples/demo (with its
# script comment) into a self-extracting file on the Linux module kivsfx,
# lists it, and runs it with -s2 -d./demo-out, answering its licence on
# stdin. HOME and XDG_* point into ./demo-out, so the demo's shortcut stays
# out of the real menus. Then the Windows demo: the same files with
# examples/demo-win/setup.cmd and the script examples/demo-win.comment.txt on
# kivsfx-win64.exe make build/demo.exe, which runs silently (-s1) under wine64
# on a virtual display into ./demo-out/windows, in a wine prefix of its own
# (build/demo-wine/prefix, kept for a look: the shortcut is on its Desktop).
# Build output goes to build/logs/ and is shown only on failure; the script
# fails when either demo does.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")"
source scripts/lib.sh

kiv_install_packages
kiv_build_linux
kiv_build_win64
kiv_build_win32

kivpack=$KIV_BUILD/linux/kivpack
kivsfx=$KIV_BUILD/linux/kivsfx
sfx=$KIV_BUILD/demo.sfx
rm -rf demo-out
mkdir -p demo-out/home
echo "== kivpack create --sfx kivsfx: examples/demo with its script comment"
"$kivpack" create --sfx "$kivsfx" --comment examples/demo.comment.txt "$sfx" examples/demo/*
chmod +x "$sfx"
echo
echo "== kivpack list"
"$kivpack" list "$sfx"
echo
echo "== $sfx -s2 -d./demo-out (the licence answered with 1 on stdin)"
home=$PWD/demo-out/home
status=0
printf '1\n' | env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_DESKTOP_DIR="$home/Desktop" "$sfx" -s2 -d./demo-out || status=$?
echo
echo "== exit code $status; files in ./demo-out:"
(cd demo-out && find . -mindepth 1 | sort)
echo
echo "== demo-out/setup-done.txt (written by the demo's setup program)"
cat demo-out/setup-done.txt 2>/dev/null || echo "(missing)"

# --- the Windows demo ----------------------------------------------------------
source scripts/wine-prefix.sh
exe=$KIV_BUILD/demo.exe
echo
echo "== kivpack create --sfx kivsfx-win64.exe: the demo files and setup.cmd with examples/demo-win.comment.txt"
"$kivpack" create --sfx "$KIV_BUILD/win64/kivsfx-win64.exe" --comment examples/demo-win.comment.txt "$exe" \
  examples/demo/readme.txt examples/demo/docs examples/demo-win/setup.cmd
echo
echo "== kivpack list"
"$kivpack" list "$exe"
# The prefix is cloned from the template the win64 tests use (booted once, with
# HOME inside the build tree, no menu builder, no Mono/Gecko).
kiv_wine_template "$KIV_BUILD/win64/wine"
prefix=$KIV_BUILD/demo-wine/prefix
if [ -d "$prefix" ]; then WINEPREFIX=$prefix "$KIV_WINESERVER" -k >/dev/null 2>&1 || true; fi
rm -rf "$KIV_BUILD/demo-wine"
mkdir -p "$KIV_BUILD/demo-wine" demo-out/windows
kiv_wine_clone "$KIV_BUILD/win64/wine" "$prefix"
destination="Z:$(realpath demo-out/windows | tr / '\\')"
echo
echo "== wine64 build/demo.exe -s1 -d$destination (under xvfb-run)"
win_status=0
# The wait for wineserver stays inside xvfb-run: the setup program's console
# may still be closing when the module has ended.
(cd "$KIV_BUILD/demo-wine" &&
  WINEPREFIX=$prefix xvfb-run -a sh -c '"$1" "$2" -s1 "-d$3"; s=$?; "$4" -w; exit $s' sh \
    "$KIV_WINE" "$exe" "$destination" "$KIV_WINESERVER") || win_status=$?
echo
echo "== exit code $win_status; files in ./demo-out/windows:"
(cd demo-out/windows && find . -mindepth 1 | sort)
echo
echo "== demo-out/windows/setup-done.txt (written by the demo's setup.cmd)"
if [ -f demo-out/windows/setup-done.txt ]; then
  tr -d '\r' <demo-out/windows/setup-done.txt
else
  echo "(missing)"
  [ "$win_status" -ne 0 ] || win_status=1
fi
echo
echo "== shortcuts on the desktop of the demo's prefix"
(cd "$prefix/drive_c/users" && find . -path '*/Desktop/*' | sort)
[ "$status" -eq 0 ] || exit "$status"
exit "$win_status"
