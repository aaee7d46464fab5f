#!/usr/bin/env bash
# Installs what is missing, builds every toolchain and runs every test:
#   linux  native g++, unit tests and tests/e2e scripts through ctest
#   asan   the same with AddressSanitizer + UndefinedBehaviorSanitizer
#   win64  mingw-w64 x86-64, unit tests under wine64
#   fuzz   libFuzzer targets (clang), each replaying its committed corpus
#   win32  mingw-w64 x86, programs and core only (32-bit code cannot run here),
#          and the module's image check
#   gui    the Windows x86-64 programs' dialogs under wine64 on Xvfb (tests/gui)
#   layers no include runs against the layers' direction
# Prints one summary line per toolchain and, last, the totals as
# "N passed, N failed". A toolchain that fails to build counts as one failure.
# Build and test output goes to build/logs/ and is shown only on failure.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")"
source scripts/lib.sh

kiv_install_packages

total_passed=0
total_failed=0
total_skipped=0
summaries=()

# kiv_report NAME PASSED FAILED SKIPPED [NOTE]
kiv_report() {
  local line="$1: $2 passed, $3 failed"
  [ "$4" -gt 0 ] && line+=", $4 skipped"
  [ -n "${5:-}" ] && line+=" ($5)"
  summaries+=("$line")
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  total_skipped=$((total_skipped + $4))
}

# Native suites: one ctest test per gtest case; counts from ctest's JUnit file.
kiv_run_ctest() {
  local name=$1 dir=$2
  local log=$KIV_LOGS/$name-test.log junit=$KIV_LOGS/$name-junit.xml
  rm -f "$junit"
  local status=0
  ctest --test-dir "$dir" -j "$KIV_JOBS" --output-on-failure --no-tests=error \
    --output-junit "$junit" >"$log" 2>&1 || status=$?
  local tests=0 failures=0 skipped=0 disabled=0 head
  if [ -f "$junit" ]; then
    head=$(tr '\n\t' '  ' <"$junit" | grep -o '<testsuite [^>]*>' | head -n1 || true)
    tests=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$head")
    failures=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$head")
    skipped=$(sed -n 's/.* skipped="\([0-9]*\)".*/\1/p' <<<"$head")
    disabled=$(sed -n 's/.* disabled="\([0-9]*\)".*/\1/p' <<<"$head")
  fi
  tests=${tests:-0} failures=${failures:-0} skipped=$((${skipped:-0} + ${disabled:-0}))
  local passed=$((tests - failures - skipped))
  if [ "$status" -ne 0 ] && [ "$failures" -eq 0 ]; then
    failures=1 # ctest failed without a failing test (no tests, crash, timeout)
  fi
  if [ "$status" -ne 0 ]; then kiv_show_test_log "$log"; fi
  kiv_report "$name" "$passed" "$failures" "$skipped"
}

# Windows x86-64: ctest runs the single unit_tests entry under wine64 (see
# cmake/mingw-w64-x86_64.cmake); the counts come from GoogleTest's summary.
kiv_run_wine() {
  local name=$1 dir=$2
  local log=$KIV_LOGS/$name-test.log
  local status=0
  ctest --test-dir "$dir" -V --no-tests=error >"$log" 2>&1 || status=$?
  local out passed failed skipped disabled
  # wine hands the program's CRLF line ends through.
  out=$(tr -d '\r' <"$log")
  passed=$(sed -n 's/.*\[  PASSED  \] \([0-9]*\) test.*/\1/p' <<<"$out" | tail -n1)
  failed=$(sed -n 's/.*\[  FAILED  \] \([0-9]*\) test.*/\1/p' <<<"$out" | tail -n1)
  skipped=$(sed -n 's/.*\[  SKIPPED \] \([0-9]*\) test.*/\1/p' <<<"$out" | tail -n1)
  disabled=$(sed -n 's/.*YOU HAVE \([0-9]*\) DISABLED TEST.*/\1/p' <<<"$out" | tail -n1)
  passed=${passed:-0} failed=${failed:-0} skipped=$((${skipped:-0} + ${disabled:-0}))
  # A crash can end the program with a code whose low byte is 0, so a run
  # without GoogleTest's closing line fails even when ctest saw success.
  if ! grep -q '\[==========\] [0-9]* tests\? from .* ran\.' <<<"$out"; then
    [ "$failed" -eq 0 ] && failed=1
    status=1
  elif [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1 # the program failed after its summary (exit hook, teardown)
  fi
  if [ "$status" -ne 0 ]; then kiv_show_test_log "$log"; fi
  kiv_report "$name" "$passed" "$failed" "$skipped" "wine64"
}

# The layers' direction: no include may run upward (scripts/check-layers.sh).
mkdir -p "$KIV_LOGS"
if scripts/check-layers.sh >"$KIV_LOGS/layers.out" 2>&1; then
  kiv_report layers 1 0 0 "include direction"
else
  kiv_show_log "$KIV_LOGS/layers.out"
  kiv_report layers 0 1 0 "include direction"
fi

if kiv_build_linux; then
  kiv_run_ctest linux "$KIV_BUILD/linux"
else
  kiv_report linux 0 1 0 "build failed"
fi

if kiv_build_asan; then
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  kiv_run_ctest asan "$KIV_BUILD/asan"
else
  kiv_report asan 0 1 0 "build failed"
fi

# Fuzz targets: each replays its committed corpus once (no mutation), so that
# they keep building and old findings stay fixed. Long runs: fuzz/run SECONDS.
fuzz_status=0
fuzz/run --smoke >"$KIV_LOGS/fuzz-smoke.out" 2>&1 || fuzz_status=$?
fuzz_passed=$(grep -c ' inputs replayed$' "$KIV_LOGS/fuzz-smoke.out" || true)
fuzz_failed=$(grep -c 'FAILED\|no corpus' "$KIV_LOGS/fuzz-smoke.out" || true)
if [ "$fuzz_status" -ne 0 ]; then
  [ "$fuzz_failed" -eq 0 ] && fuzz_failed=1
  kiv_show_log "$KIV_LOGS/fuzz-smoke.out"
fi
kiv_report fuzz "$fuzz_passed" "$fuzz_failed" 0 "corpus replay"

win64_built=0
kiv_build_win64 && win64_built=1

# The x86 build has nothing to run: it compiles while wine runs the x86-64
# tests (mostly one core), its messages held back until it is done; then its
# module's image is checked.
kiv_build_win32 >"$KIV_LOGS/win32-stage.out" 2>&1 &
win32_pid=$!

if [ "$win64_built" = 1 ]; then
  kiv_run_wine win64 "$KIV_BUILD/win64"
else
  kiv_report win64 0 1 0 "build failed"
fi

win32_status=0
wait "$win32_pid" || win32_status=$?
cat "$KIV_LOGS/win32-stage.out" >&2
if [ "$win32_status" = 0 ]; then
  # x86 code cannot run here, but the module's image can be inspected.
  # The stripped check's control is an object file of the same build, which
  # keeps its debug information.
  control=$(find "$KIV_BUILD/win32/CMakeFiles" -name '*.obj' -print -quit)
  if bash tests/win32/check_module_image.sh "$KIV_BUILD/win32/kivsfx-win32.exe" i686-w64-mingw32-objdump \
       >"$KIV_LOGS/win32-image.out" 2>&1 &&
     bash tests/shipped/check_stripped.sh i686-w64-mingw32-objdump "$control" \
       "$KIV_BUILD/win32/kivpack.exe" "$KIV_BUILD/win32/kivsfx-win32.exe" >>"$KIV_LOGS/win32-image.out" 2>&1 &&
     bash tests/win32/check_module_version.sh "$KIV_BUILD/win32/kivsfx-win32.exe" \
       "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KIV_BUILD/win32/CMakeCache.txt")" \
       >>"$KIV_LOGS/win32-image.out" 2>&1; then
    kiv_report win32 1 0 0 "built; kivsfx-win32.exe image and version check, shipped programs stripped"
  else
    kiv_show_log "$KIV_LOGS/win32-image.out"
    kiv_report win32 0 1 0 "built; kivsfx-win32.exe image check failed"
  fi
else
  kiv_report win32 0 1 0 "build failed"
fi

# GUI tests: the x86-64 programs' dialogs on a virtual display; the runner's
# last line is "gui: N passed, N failed[, N skipped]". The stage stops after
# ten minutes whatever happens (then it fails).
if [ "$win64_built" = 1 ]; then
  gui_status=0
  timeout -k 20 590 tests/gui/run.sh "$KIV_BUILD/win64" >"$KIV_LOGS/gui-stage.out" 2>&1 || gui_status=$?
  gui_line=$(grep '^gui: [0-9]* passed, [0-9]* failed' "$KIV_LOGS/gui-stage.out" | tail -n1 || true)
  gui_passed=$(sed -n 's/^gui: \([0-9]*\) passed.*/\1/p' <<<"$gui_line")
  gui_failed=$(sed -n 's/.* \([0-9]*\) failed.*/\1/p' <<<"$gui_line")
  gui_skipped=$(sed -n 's/.* \([0-9]*\) skipped.*/\1/p' <<<"$gui_line")
  gui_passed=${gui_passed:-0} gui_failed=${gui_failed:-0} gui_skipped=${gui_skipped:-0}
  if [ "$gui_status" -ne 0 ] && [ "$gui_failed" -eq 0 ]; then gui_failed=1; fi
  if [ "$gui_status" -ne 0 ]; then kiv_show_log "$KIV_LOGS/gui-stage.out"; fi
  kiv_report gui "$gui_passed" "$gui_failed" "$gui_skipped" "wine64 + Xvfb"
else
  kiv_report gui 0 1 0 "win64 build failed"
fi

printf '%s\n' "${summaries[@]}"
final="$total_passed passed, $total_failed failed"
[ "$total_skipped" -gt 0 ] && final+=", $total_skipped skipped"
echo "$final"
[ "$total_failed" -eq 0 ]
