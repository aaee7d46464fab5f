#!/usr/bin/env bash
# Installs what is missing, builds every toolchain (native, Windows x86-64,
# Windows x86) and runs the main job. For now the main job is a smoke of the
# built programs: `kivpack --help` once kivpack exists, otherwise the list of
# unit tests. Build output goes to build/logs/ and is shown only on failure.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")"
source scripts/lib.sh

kiv_install_packages
kiv_build_linux
kiv_build_win64
kiv_build_win32

if [ -x "$KIV_BUILD/linux/kivpack" ]; then
  "$KIV_BUILD/linux/kivpack" --help
else
  "$KIV_BUILD/linux/unit_tests" --gtest_list_tests
fi
