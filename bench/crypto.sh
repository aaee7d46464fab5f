#!/usr/bin/env bash
# AES-128-CBC decryption and key derivation of our core against OpenSSL on
# the same machine in one run, on both of our paths: accelerated (AES-NI,
# SHA-NI) against OpenSSL as it is, portable against OpenSSL with those
# instructions masked (OPENSSL_ia32cap).
#   aes     our decryption of 16 KiB buffers vs
#           openssl speed -evp aes-128-cbc -decrypt -bytes 16384
#   derive  one key derivation (262,144 rounds, 8-character password and
#           salt: 7,077,888 bytes hashed) vs OpenSSL's SHA-1 over the same
#           number of bytes as 64-byte messages (openssl speed -evp sha1
#           -bytes 64); for reference also as 16 KiB messages.
# Ratios are peer time / our time (above 1: we are faster). Environment:
# KIV_BENCH_DIR (build folder, default build/bench).
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/.."
source scripts/lib.sh

KIV_PACKAGES=(cmake ninja-build g++ openssl)
kiv_install_packages

bench=${KIV_BENCH_DIR:-$KIV_BUILD/bench}
bench=$(realpath -m "$bench")
kiv_configure bench "$KIV_ROOT" "$bench" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF
kiv_build bench "$bench" kiv_crypto_bench
tool=$bench/kiv_crypto_bench

# Masks AES-NI (bit 57 of the first word) and SHA (bit 29 of the EBX word).
noAccel="~0x200000000000000:~0x20000000"

# speed ALG BYTES [extra...]: OpenSSL's bytes per second.
speed() {
  local alg=$1 bytes=$2
  shift 2
  env ${mask:+OPENSSL_ia32cap=$mask} openssl speed -mr -seconds 2 -bytes "$bytes" -evp "$alg" "$@" 2>/dev/null |
    awk -F: '/^\+F:/ { print $4 }' | tail -1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mbs() { awk -v a="$1" 'BEGIN { printf "%.0f", a / 1e6 }'; }

accelCpu=$(grep -q -w aes /proc/cpuinfo && grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no)
kiv_log "crypto: measuring (CPU has AES-NI and SHA-NI: $accelCpu)"

rows=()
failures=()
for path in accelerated portable; do
  arg="" mask=""
  if [ "$path" = portable ]; then arg=portable mask=$noAccel; fi
  oursAes=$("$tool" aes 512 $arg)
  peerAes=$(speed aes-128-cbc 16384 -decrypt)
  read -r oursDerive hashed < <("$tool" derive $arg)
  peerSha64=$(speed sha1 64)
  peerSha16k=$(speed sha1 16384)
  peerTime64=$(awk -v b="$hashed" -v s="$peerSha64" 'BEGIN { print b / s }')
  peerTime16k=$(awk -v b="$hashed" -v s="$peerSha16k" 'BEGIN { print b / s }')
  aesRatio=$(ratio "$oursAes" "$peerAes")
  deriveRatio=$(ratio "$peerTime64" "$oursDerive")
  rows+=("$(printf '%-12s | %6s %6s %5s | %8.2f %8.2f %5s | %8.2f %5s' "$path" \
    "$(mbs "$oursAes")" "$(mbs "$peerAes")" "$aesRatio" \
    "$(awk -v t="$oursDerive" 'BEGIN { print t * 1000 }')" "$(awk -v t="$peerTime64" 'BEGIN { print t * 1000 }')" \
    "$deriveRatio" "$(awk -v t="$peerTime16k" 'BEGIN { print t * 1000 }')" "$(ratio "$peerTime16k" "$oursDerive")")")
  if [ "$path" = accelerated ] && [ "$accelCpu" = yes ]; then
    ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
    ge "$aesRatio" 0.5 || failures+=("AES decryption $aesRatio x OpenSSL (target >= 0.5)")
    ge "$deriveRatio" 0.5 || failures+=("key derivation $deriveRatio x OpenSSL SHA-1 (target >= 0.5)")
  fi
done

echo
echo "crypto vs OpenSSL $(openssl version | cut -d' ' -f2) (AES: ours / OpenSSL throughput; derivation: OpenSSL time / ours)"
echo
printf '%-12s | %-20s | %-25s | %-14s\n' "" "AES-128-CBC dec MB/s" "derivation ms vs SHA-1 @64" "SHA-1 @16K"
printf '%-12s | %6s %6s %5s | %8s %8s %5s | %8s %5s\n' path ours ossl ratio ours ossl ratio ossl ratio
for row in "${rows[@]}"; do echo "$row"; done
echo
echo "targets (accelerated): AES >= 0.5 x OpenSSL; one derivation >= 0.5 x OpenSSL hashing the same bytes."
if ((${#failures[@]})); then
  echo "missed:"
  for f in "${failures[@]}"; do echo "  $f"; done
else
  echo "crypto targets met."
fi
