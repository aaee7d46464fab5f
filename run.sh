#!/usr/bin/env bash
# Installs what is missing, builds every toolchain (native, Windows x86-64,
# Windows x86) and runs the main job: kivpack makes examples/demo (with its
# script comment) into a self-extracting file on the Linux module kivsfx,
# lists it, and runs it with -s2 -d./demo-out, answering its licence on
# stdin. HOME and XDG_* point into ./demo-out, so the demo's shortcut stays
# out of the real menus. Build output goes to build/logs/ and is shown only on
# failure.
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
exit "$status"
