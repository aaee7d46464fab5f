#!/usr/bin/env bash
# PPM against xz on the text and source corpora of bench/run (made by
# bench/make_corpora.sh; built here when missing), in one run:
#   size      solid PPM archives (order 6 / 16 MiB, order 16 / 128 MiB; the
#             model alone, no filter) and kivpack's --level 5 (the automatic
#             choice, with the word filter for text), vs xz -9 of a tar of
#             the same folder
#   decoding  kivpack test of the order-6 archive vs xz -t (CPU time, best of
#             KIV_BENCH_RUNS, ours and the peer's alternating): the PPM
#             decoder alone; and of the default archive (PPM and the word
#             filter's program on the filter machine)
#   memory    peak resident size of that kivpack test, and how far it lies
#             above the model's memory
#   mixed     files of text, compressed data and source code in turn: the
#             automatic choice (switching inside files) vs LZ and PPM alone
# Speed ratios are xz time / our time, size ratios our size / xz size.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/.."
source scripts/lib.sh

bench=$(realpath -m "${KIV_BENCH_DIR:-$KIV_BUILD/bench}")
runs=${KIV_BENCH_RUNS:-3}
reps=3
# Order 6 with a 16 MiB model: on both corpora smaller than with 64 MiB (the
# restarts follow the changes between files) and faster to decode.
model6=${KIV_BENCH_PPM6_MB:-16}
if [[ ! -x $bench/kivpack ]]; then
  kiv_configure bench "$KIV_ROOT" "$bench" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF
  kiv_build bench "$bench" kivpack
fi
kivpack=$bench/kivpack
corpora=$bench/corpora
bench/make_corpora.sh "$corpora" "${KIV_BENCH_MIB:-24}"
work=$bench/work-ppm
rm -rf "$work"
mkdir -p "$work"

# cpu REPS OUT CMD...: runs CMD REPS times, appends "seconds-per-run peak-KiB".
cpu() {
  local n=$1 out=$2
  shift 2
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" sh -c 'n=$1; shift; for i in $(seq "$n"); do "$@" >/dev/null || exit 1; done' _ "$n" "$@"
  awk -v n="$n" '{ printf "%.4f %d\n", ($1 + $2) / n, $3 }' "$work/time.txt" >>"$out"
}
best() { awk 'NR == 1 || $1 < m { m = $1 } END { if (m < 0.0001) m = 0.0001; print m }' "$1"; }
peak() { awk '$2 > m { m = $2 } END { print m }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
size() { stat -c %s "$1"; }

rows=()
failures=()
for corpus in text source; do
  src=$corpora/$corpus
  t=$work/$corpus
  mkdir -p "$t"
  kiv_log "PPM, corpus $corpus: packing"
  tar -C "$src" -cf "$t/c.tar" .
  xz -9 -T1 -c "$t/c.tar" >"$t/c.tar.xz"
  (cd "$src" && "$kivpack" create --solid --method ppm --filter none --ppm-order 6 --ppm-memory "$model6" "$t/o6.kiv" . >/dev/null)
  (cd "$src" && "$kivpack" create --solid --method ppm --filter none --ppm-order 16 --ppm-memory 128 "$t/o16.kiv" . >/dev/null)
  (cd "$src" && "$kivpack" create --level 5 "$t/auto.kiv" . >/dev/null)
  kiv_log "PPM, corpus $corpus: decoding"
  for ((i = 0; i < runs; ++i)); do
    cpu $reps "$t/test6" "$kivpack" test --quiet "$t/o6.kiv"
    cpu $reps "$t/xzt" xz -t "$t/c.tar.xz"
  done
  cpu 1 "$t/test16" "$kivpack" test --quiet "$t/o16.kiv"
  cpu 1 "$t/testauto" "$kivpack" test --quiet "$t/auto.kiv"
  raw=$(du -sb --apparent-size "$src" | cut -f1)
  x=$(size "$t/c.tar.xz")
  s6=$(ratio "$(size "$t/o6.kiv")" "$x")
  s16=$(ratio "$(size "$t/o16.kiv")" "$x")
  sa=$(ratio "$(size "$t/auto.kiv")" "$x")
  d6=$(ratio "$(best "$t/xzt")" "$(best "$t/test6")")
  mb6=$(awk -v b="$raw" -v s="$(best "$t/test6")" 'BEGIN { printf "%.1f", b / 1048576 / s }')
  mbx=$(awk -v b="$raw" -v s="$(best "$t/xzt")" 'BEGIN { printf "%.1f", b / 1048576 / s }')
  mba=$(awk -v b="$raw" -v s="$(best "$t/testauto")" 'BEGIN { printf "%.1f", b / 1048576 / s }')
  p6=$(awk -v k="$(peak "$t/test6")" 'BEGIN { printf "%.1f", k / 1024 }')
  p16=$(awk -v k="$(peak "$t/test16")" 'BEGIN { printf "%.1f", k / 1024 }')
  over6=$(awk -v p="$p6" -v m="$model6" 'BEGIN { printf "%.1f", p - m }')
  over16=$(awk -v p="$p16" 'BEGIN { printf "%.1f", p - 128 }')
  rows+=("$(printf '%-7s %6.1f | %5s %5s %5s | %5s (%s vs %s MiB/s) | %6s | %6s %6s | %6s %6s' \
    "$corpus" "$(awk -v b="$raw" 'BEGIN { print b / 1048576 }')" "$s6" "$s16" "$sa" "$d6" "$mb6" "$mbx" \
    "$mba" "$p6" "$over6" "$p16" "$over16")")
  le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
  if [[ $corpus == text ]]; then
    le "$s16" 0.90 || le "$s6" 0.90 || le "$sa" 0.90 ||
      failures+=("text: PPM size $s6 (order 6), $s16 (order 16), $sa (auto) x xz -9 (target <= 0.90)")
    le 0.3 "$d6" || failures+=("text: order-6 decoding $d6 x xz -t (target >= 0.3)")
  fi
  le "$over6" 16 || failures+=("$corpus: order-6 decoding peak $p6 MiB, model $model6 MiB (target model + 16)")
  le "$over16" 16 || failures+=("$corpus: order-16 decoding peak $p16 MiB, model 128 MiB (target model + 16)")
done

# Files that hold text and binary stretches: the automatic choice switches
# between PPM and LZ blocks inside them. Four files, each text, compressed
# data and source code, cut from the corpora.
kiv_log "PPM, mixed files: packing and decoding"
mixed=$work/mixed
mkdir -p "$mixed/in"
stream() { find "$corpora/$1" -type f | LC_ALL=C sort | xargs cat; }
stream text >"$mixed/text.bin"
stream compressed >"$mixed/compressed.bin"
stream source >"$mixed/source.bin"
for i in 0 1 2 3; do
  {
    dd if="$mixed/text.bin" bs=64K skip=$((i * 24)) count=24 status=none
    dd if="$mixed/compressed.bin" bs=64K skip=$((i * 16)) count=16 status=none
    dd if="$mixed/source.bin" bs=64K skip=$((i * 24)) count=24 status=none
  } >"$mixed/in/m$i"
done
mixedRow=()
for m in lz ppm auto; do
  (cd "$mixed/in" && "$kivpack" create --level 5 --method "$m" "$mixed/$m.kiv" . >/dev/null)
  for ((i = 0; i < runs; ++i)); do cpu 1 "$mixed/t$m" "$kivpack" test --quiet "$mixed/$m.kiv"; done
done
for m in lz ppm auto; do
  mixedRow+=("$(printf '%-5s %10d %6s %8.3f %6s' "$m" "$(size "$mixed/$m.kiv")" \
    "$(ratio "$(size "$mixed/$m.kiv")" "$(size "$mixed/lz.kiv")")" "$(best "$mixed/t$m")" \
    "$(ratio "$(best "$mixed/t$m")" "$(best "$mixed/tlz")")")")
done

echo
echo "Mixed files ($(du -sb --apparent-size "$mixed/in" | cut -f1) bytes; solid; size and decoding CPU seconds vs --method lz)"
printf '%-5s %10s %6s %8s %6s\n' method bytes "/ lz" "decode s" "/ lz"
for row in "${mixedRow[@]}"; do echo "$row"; done

echo
echo "PPM vs xz (size: ours / xz -9 of a tar; decoding: xz -t time / kivpack test time, order 6)"
printf '%-7s %6s | %-17s | %-27s | %-6s | %-13s | %-13s\n' "" "" "size / xz -9" "o6 decoding vs xz -t" \
  "auto" "o6 peak MiB" "o16 peak MiB"
printf '%-7s %6s | %5s %5s %5s | %-27s | %6s | %6s %6s | %6s %6s\n' corpus MiB o6 o16 auto "ratio" \
  "MiB/s" total "-model" total "-model"
for row in "${rows[@]}"; do echo "$row"; done
echo "targets: text <= 0.90 x xz -9 size; order-6 decoding of text >= 0.3 x xz -t;"
echo "decoding peak <= model memory + 16 MiB."
if ((${#failures[@]})); then
  echo "missed:"
  for f in "${failures[@]}"; do echo "  $f"; done
else
  echo "all PPM targets met."
fi
