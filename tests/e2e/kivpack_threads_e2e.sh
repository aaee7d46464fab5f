#!/usr/bin/env bash
# Packing on several threads gives the very archive one thread gives: at the
# LZ levels and at level 5 (whose PPM/LZ trials run side by side), solid and
# plain, split into volumes and encrypted; more threads than cores too. The
# input is real files of this machine: headers, programs, and a file whose
# parts differ (text, then packed data, then text) so that level 5 plans it
# in stretches. --threads is checked as a usage option.
# Usage: kivpack_threads_e2e.sh KIVPACK
set -u
kivpack=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

# Files in byte order of their paths, each of at most $2 bytes, until about
# $3 bytes are copied into folder $4.
take() {  # take FIND-ARGS... -- MAXSIZE TOTAL DEST
  local args=() path size total=0
  while [ "$1" != "--" ]; do args+=("$1"); shift; done
  local max=$2 cap=$3 dest=$4
  mkdir -p "$dest"
  while IFS= read -r -d '' path; do
    size=$(stat -c %s "$path")
    [ "$size" -gt 0 ] && [ "$size" -le "$max" ] || continue
    cp "$path" "$dest/$(echo "${path#/}" | tr / _)"
    total=$((total + size))
    [ "$total" -lt "$cap" ] || break
  done < <(find "${args[@]}" -print0 2>/dev/null | LC_ALL=C sort -z)
}
take /usr/include -maxdepth 1 -type f -name '*.h' -- 60000 260000 in/headers
take /usr/bin -maxdepth 1 -type f -perm -u+x -- 200000 300000 in/programs
# Text, packed files of this machine (random bytes where it has too few),
# and text again.
cat in/headers/* > text.part
head -c 300000 text.part > in/mixed.bin
{ find /usr/share /usr/lib \( -name '*.gz' -o -name '*.xz' \) -size +20k -print0 2>/dev/null |
    LC_ALL=C sort -z | xargs -0 cat 2>/dev/null; head -c 400000 /dev/urandom; } | head -c 400000 >> in/mixed.bin
tail -c 300000 text.part >> in/mixed.bin
rm text.part
check "the fixture has headers" 1 "$([ "$(ls in/headers | wc -l)" -ge 5 ] && echo 1)"
check "the fixture has programs" 1 "$([ "$(ls in/programs | wc -l)" -ge 1 ] && echo 1)"

# The same archive for 1, 2 and 3 threads; and it tests as sound. The
# input is folder in, or $input.
same_for_threads() {  # same_for_threads NAME OPTIONS...
  local name=$1 t
  shift
  "$kivpack" create --quiet --threads 1 "$@" "t1-$name.kiv" "${input:-in}"; check "$name: create, 1 thread" 0 $?
  "$kivpack" test --quiet "t1-$name.kiv"; check "$name: test" 0 $?
  for t in 2 3; do
    "$kivpack" create --quiet --threads $t "$@" "t$t-$name.kiv" "${input:-in}"; check "$name: create, $t threads" 0 $?
    check "$name: $t threads give the same archive" same \
      "$(cmp -s "t1-$name.kiv" "t$t-$name.kiv" && echo same || echo differs)"
  done
}
for level in 1 3 5; do
  same_for_threads "level $level solid" --level $level
  same_for_threads "level $level plain" --level $level --no-solid
done
# A solid stream of several chunks (parsed ahead on other threads at the
# default level): headers, then programs (which get filters), the mixed
# file, and headers again.
take /usr/include -type f -name '*.h' -- 200000 6000000 big/a-headers
take /usr/bin /usr/lib -maxdepth 1 -type f -perm -u+x -- 2000000 4000000 big/b-programs
cp in/mixed.bin big/c-mixed.bin
take /usr/share/doc -type f -name 'copyright' -- 100000 2000000 big/d-text
check "the large fixture has over 10 MB" 1 "$([ "$(du -sb big | cut -f1)" -gt 10000000 ] && echo 1)"
input=big same_for_threads "several chunks"
# The trials did choose: level 5 packs the mixed file smaller than either
# method alone does (it switches inside it), and the headers smaller than
# LZ alone does.
packed() {  # packed ARCHIVE PATTERN: the packed bytes of the entries whose name matches
  "$kivpack" list "$1" | awk -v n="$2" '$NF ~ n { sum += $1 } END { print sum + 0 }'
}
for m in lz ppm; do
  "$kivpack" create --quiet --threads 1 --level 5 --no-solid --method $m "only-$m.kiv" in
done
auto_mixed=$(packed "t1-level 5 plain.kiv" /mixed.bin$)
check "level 5: the mixed file smaller than by LZ alone" 1 "$([ "$auto_mixed" -lt "$(packed only-lz.kiv /mixed.bin$)" ] && echo 1)"
check "level 5: the mixed file smaller than by PPM alone" 1 "$([ "$auto_mixed" -lt "$(packed only-ppm.kiv /mixed.bin$)" ] && echo 1)"
check "level 5: the headers smaller than by LZ alone" 1 \
  "$([ "$(packed "t1-level 5 plain.kiv" /headers/)" -lt "$(packed only-lz.kiv /headers/)" ] && echo 1)"

# Volumes: every volume file the same.
for t in 1 2; do
  mkdir vol$t
  "$kivpack" create --quiet --threads $t --level 5 --volume-size 64k vol$t/v.kiv in
  check "volumes, $t threads: create" 0 $?
done
check "volumes: more than one" 1 "$([ "$(ls vol1 | wc -l)" -ge 2 ] && echo 1)"
check "volumes: the same files" same "$(diff -r vol1 vol2 > /dev/null && echo same || echo differs)"
"$kivpack" test --quiet vol2/v.part1.kiv; check "volumes: test" 0 $?

# Encrypted: each entry gets a fresh salt, so the bytes differ; what lies
# under the encryption (sizes, CRCs, methods) must not.
printf 'secret words\n' > pw.txt
for mode in --solid --no-solid; do
  for t in 1 2; do
    "$kivpack" create --quiet --threads $t --level 5 $mode --password-file pw.txt "enc$t$mode.kiv" in
    check "encrypted $mode, $t threads: create" 0 $?
    "$kivpack" list "enc$t$mode.kiv" > "enc$t$mode.list"
  done
  check "encrypted $mode: the same listing" same \
    "$(diff <(tail -n +2 "enc1$mode.list") <(tail -n +2 "enc2$mode.list") > /dev/null && echo same || echo differs)"
  check "encrypted $mode: the same size" "$(stat -c %s "enc1$mode.kiv")" "$(stat -c %s "enc2$mode.kiv")"
  "$kivpack" test --quiet --password-file pw.txt "enc2$mode.kiv"; check "encrypted $mode: test" 0 $?
done

# --threads as a usage option.
for bad in 0 65 x ""; do
  "$kivpack" create --quiet --threads "$bad" bad.kiv in 2> bad.err
  check "--threads '$bad': usage error" 64 $?
  check "--threads '$bad': message" "kivpack: --threads must be a number from 1 to 64" "$(cat bad.err)"
done
check "--threads in --help" 1 "$("$kivpack" --help | grep -c '^  --threads N ')"

echo "kivpack threads e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
