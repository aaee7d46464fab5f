#!/usr/bin/env bash
# Installs what is missing, builds every toolchain (native, Windows x86-64,
# Windows x86) and runs the main job: kivpack packs examples/demo (with its
# script comment) into an archive, lists it, and extracts it into ./demo-out
# with `kivpack extract`. Build output goes to build/logs/ and is shown only
# on failure.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")"
source scripts/lib.sh

kiv_install_packages
kiv_build_linux
kiv_build_win64
kiv_build_win32

kivpack=$KIV_BUILD/linux/kivpack
archive=$KIV_BUILD/demo.kiv
rm -rf demo-out
echo "== kivpack create: examples/demo with its script comment"
"$kivpack" create --comment examples/demo.comment.txt "$archive" examples/demo
echo
echo "== kivpack list"
"$kivpack" list "$archive"
echo
echo "== kivpack extract into ./demo-out"
status=0
"$kivpack" extract "$archive" -C demo-out --yes || status=$?
echo
echo "== exit code $status; extracted files:"
(cd demo-out && find . -mindepth 1 | sort)
exit "$status"
