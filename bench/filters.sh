#!/usr/bin/env bash
# The x86 filter on the executables corpus: archive size and decoding speed
# with the filter (--filter auto, which picks it for ELF and PE files, and
# --filter e8e9 forced) against --filter none, side by side in one run, at
# levels 3 and 5 (level 5's long matches reach across the whole window).
#
#   bench/filters.sh KIVPACK CORPUS WORK [RUNS]
#
# Called by bench/run with its release build and corpus. Times are CPU
# seconds (user + system), the best of RUNS timings of 5 decodes each, the
# variants alternating; every timed decode must succeed. All variants are LZ
# (--method lz): the automatic method would pick PPM for some unfiltered
# files and so time another decoder. Targets, at each level: the filter makes
# the archive >= 5% smaller and costs <= 15% decoding speed.
set -euo pipefail
kivpack=$(realpath "$1") src=$(realpath "$2") work=$(realpath -m "$3") runs=${4:-3}
reps=5
mkdir -p "$work"

levels=(3 5)
variants=(none auto e8e9)
for l in "${levels[@]}"; do
  for v in "${variants[@]}"; do
    rm -f "$work/$v$l.kiv" "$work/t-$v$l"
    (cd "$src" && "$kivpack" create --solid --level "$l" --method lz --filter "$v" "$work/$v$l.kiv" . >/dev/null)
  done
done

cpu() {  # cpu seconds per decode of archive $1; a failed decode ends the run
  if ! /usr/bin/time -f '%U %S' -o "$work/time.txt" \
    sh -c "for i in \$(seq $reps); do '$kivpack' test --quiet '$1' || exit 1; done" >/dev/null; then
    echo "bench/filters.sh: kivpack test $1 failed; no figures" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" | awk -v n="$reps" '{ printf "%.4f\n", ($1 + $2) / n }'
}
for ((i = 0; i < runs; ++i)); do
  for l in "${levels[@]}"; do
    for v in "${variants[@]}"; do cpu "$work/$v$l.kiv" >>"$work/t-$v$l"; done
  done
done
best() { sort -g "$1" | head -1; }
size() { stat -c %s "$1"; }

raw=$(du -sb --apparent-size "$src" | cut -f1)
echo
echo "x86 filter on the executables corpus ($raw bytes), solid LZ; CPU time best of $runs x $reps decodes"
printf '%-6s %-8s %12s %8s %10s %9s\n' level filter bytes "size÷none" "decode s" "time÷none"
failures=()
for l in "${levels[@]}"; do
  base=$(size "$work/none$l.kiv") baseT=$(best "$work/t-none$l")
  for v in "${variants[@]}"; do
    s=$(size "$work/$v$l.kiv") t=$(best "$work/t-$v$l")
    sr=$(awk -v a="$s" -v b="$base" 'BEGIN { printf "%.3f", a / b }')
    tr=$(awk -v a="$t" -v b="$baseT" 'BEGIN { printf "%.3f", a / b }')
    printf '%-6s %-8s %12d %8s %10s %9s\n' "$l" "$v" "$s" "$sr" "$t" "$tr"
    if [[ $v == auto ]]; then
      awk -v r="$sr" 'BEGIN { exit !(r <= 0.95) }' || failures+=("level $l auto: size $sr x none (target <= 0.95)")
      awk -v r="$tr" 'BEGIN { exit !(r <= 1.15) }' || failures+=("level $l auto: decoding time $tr x none (target <= 1.15)")
    fi
  done
done
if ((${#failures[@]})); then
  echo "filter targets missed:"
  for f in "${failures[@]}"; do echo "  $f"; done
else
  echo "filter targets met (size <= 0.95 x, decoding time <= 1.15 x without the filter)."
fi
