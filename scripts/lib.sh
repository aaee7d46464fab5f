# Shared by run.sh and test.sh: package install, configure and build of every
# toolchain, with the noisy output kept in log files under build/logs.
# Sourced, not run; the caller has `set -euo pipefail` and is in the repo root.

KIV_ROOT=$(pwd)
KIV_BUILD=$KIV_ROOT/build
KIV_LOGS=$KIV_BUILD/logs
KIV_JOBS=${KIV_JOBS:-2}

# Everything the build and the tests need (Debian 12 package names).
# wine64 is installed with its recommends (X11, fonts) for the GUI tests; its
# recommended wine32 is skipped by apt on this 64-bit-only machine. The GUI
# tests need a virtual display, a way to type and take screenshots, a font
# with the CJK characters of the module's texts, and wine's own fonts (named
# here, since they are only recommended). run.sh's Windows demo uses xvfb-run,
# which needs xauth (only recommended by xvfb). The signing test makes a
# throw-away certificate and signs a self-extracting file.
KIV_PACKAGES=(
  cmake ninja-build g++ googletest libgtest-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
  wine64 fonts-wine
  xvfb xauth xdotool imagemagick fonts-wqy-microhei
  clang
  openssl osslsigncode
)

export DEBIAN_FRONTEND=noninteractive

kiv_log() { printf '%s\n' "$*" >&2; }

# Prints the part of a build log that tells why a step failed: from the first
# "FAILED:"/error line when there is one, else its end.
kiv_show_log() {
  local log=$1 first
  kiv_log "---- $log ----"
  first=$(grep -n -m1 -E '^FAILED:|error:|Error|CMake Error' "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then
    sed -n "${first},$((first + 80))p" "$log" >&2
  else
    tail -n 80 "$log" >&2
  fi
  kiv_log "---- (full log: $log) ----"
}

# Prints a test log without the lines of tests that passed.
kiv_show_test_log() {
  local log=$1
  kiv_log "---- $log ----"
  tr -d '\r' <"$log" |
    grep -v -E 'Test +#[0-9]+: .* Passed|^([0-9]+: )?\[ +(RUN|OK) +\]|^UpdateCTestConfiguration' |
    head -n 250 >&2 || true
  kiv_log "---- (full log: $log) ----"
}

kiv_install_packages() {
  local missing=() p sudo=()
  for p in "${KIV_PACKAGES[@]}"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" != installed ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null; then sudo=(sudo -n env DEBIAN_FRONTEND=noninteractive); else
      kiv_log "missing packages: ${missing[*]} (run as root or install them)"
      return 1
    fi
  fi
  mkdir -p "$KIV_LOGS"
  local log=$KIV_LOGS/apt.log
  kiv_log "installing: ${missing[*]}"
  # Wait for a concurrent apt instead of failing on its lock.
  local lock=(-o DPkg::Lock::Timeout=900)
  if ! { "${sudo[@]}" apt-get "${lock[@]}" update -q &&
         "${sudo[@]}" apt-get "${lock[@]}" install -y -q "${missing[@]}"; } >"$log" 2>&1 </dev/null; then
    kiv_show_log "$log"
    return 1
  fi
}

# kiv_configure NAME SRC BUILD_DIR [cmake args...]
# Configures once, and again only when the arguments change (cmake re-runs
# itself when CMakeLists.txt or the globbed file lists change).
kiv_configure() {
  local name=$1 src=$2 dir=$3
  shift 3
  local args=(-S "$src" -B "$dir" -G Ninja "$@")
  local stamp=$dir/.kiv-configure-args
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${args[*]}" ]; then
    return 0
  fi
  mkdir -p "$dir" "$KIV_LOGS"
  rm -f "$stamp"
  if ! cmake "${args[@]}" >"$KIV_LOGS/$name-configure.log" 2>&1; then
    kiv_show_log "$KIV_LOGS/$name-configure.log"
    return 1
  fi
  printf '%s' "${args[*]}" >"$stamp"
}

# kiv_build NAME BUILD_DIR [targets...]
kiv_build() {
  local name=$1 dir=$2
  shift 2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  if ! cmake --build "$dir" -j "$KIV_JOBS" "${targets[@]}" >"$KIV_LOGS/$name-build.log" 2>&1; then
    kiv_show_log "$KIV_LOGS/$name-build.log"
    return 1
  fi
}

# GoogleTest for Windows x86-64, cross-built from the Debian sources and
# installed into build/deps/x86_64 (static libraries; gmock is not built).
kiv_build_gtest_win64() {
  local prefix=$KIV_BUILD/deps/x86_64
  local stamp=$prefix/.kiv-gtest
  local want
  want="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown) $(md5sum <"$KIV_ROOT/cmake/mingw-w64-x86_64.cmake")"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  rm -rf "$prefix" "$KIV_BUILD/deps/googletest-x86_64"
  kiv_configure gtest-win64 /usr/src/googletest "$KIV_BUILD/deps/googletest-x86_64" \
    -DCMAKE_TOOLCHAIN_FILE="$KIV_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF || return 1
  if ! cmake --build "$KIV_BUILD/deps/googletest-x86_64" -j "$KIV_JOBS" --target install \
       >"$KIV_LOGS/gtest-win64-build.log" 2>&1; then
    kiv_show_log "$KIV_LOGS/gtest-win64-build.log"
    return 1
  fi
  printf '%s' "$want" >"$stamp"
}

# One function per toolchain; each returns non-zero when it fails to build.
kiv_build_linux() {
  kiv_configure linux "$KIV_ROOT" "$KIV_BUILD/linux" -DKIV_BUILD_TESTS=ON &&
    kiv_build linux "$KIV_BUILD/linux"
}

kiv_build_asan() {
  kiv_configure asan "$KIV_ROOT" "$KIV_BUILD/asan" -DKIV_BUILD_TESTS=ON -DKIV_SANITIZE=ON &&
    kiv_build asan "$KIV_BUILD/asan"
}

kiv_build_win64() {
  kiv_build_gtest_win64 &&
    kiv_configure win64 "$KIV_ROOT" "$KIV_BUILD/win64" \
      -DCMAKE_TOOLCHAIN_FILE="$KIV_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DKIV_BUILD_TESTS=ON -DGTest_DIR="$KIV_BUILD/deps/x86_64/lib/cmake/GTest" &&
    kiv_build win64 "$KIV_BUILD/win64"
}

kiv_build_win32() {
  kiv_configure win32 "$KIV_ROOT" "$KIV_BUILD/win32" \
    -DCMAKE_TOOLCHAIN_FILE="$KIV_ROOT/cmake/mingw-w64-i686.cmake" \
    -DKIV_BUILD_TESTS=OFF &&
    kiv_build win32 "$KIV_BUILD/win32"
}
