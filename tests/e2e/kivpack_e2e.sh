#!/usr/bin/env bash
# Runs the built kivpack on archives it makes in a scratch folder and checks
# files, times, attributes and exit codes. Usage: kivpack_e2e.sh KIVPACK
set -u
kivpack=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

mkdir -p src/tree/sub/deeper src/tree/empty
printf 'hello\n' > src/tree/a.txt
head -c 300000 /dev/urandom > src/tree/sub/random.bin
printf 'unicode\n' > "src/tree/sub/Ünïcödé 名前.txt"
printf 'ro\n' > src/tree/sub/deeper/readonly.txt
chmod a-w src/tree/sub/deeper/readonly.txt
touch -d '2019-03-04 05:06:07.123456789' src/tree/a.txt
printf 'Title=e2e\r\n' > comment.txt

"$kivpack" create --comment comment.txt arch.kiv src/tree > /dev/null; check "create" 0 $?
"$kivpack" list arch.kiv > list.txt; check "list" 0 $?
grep -q 'tree\\sub\\deeper\\readonly.txt' list.txt; check "list shows nested names" 0 $?
"$kivpack" test --quiet arch.kiv; check "test" 0 $?
"$kivpack" extract --quiet arch.kiv -C out; check "extract" 0 $?
diff -r src/tree out/tree > /dev/null; check "extracted tree equals the source" 0 $?
check "empty folder kept" yes "$( [ -d out/tree/empty ] && echo yes )"
check "modification time kept to the 100 ns" "$(stat -c %y src/tree/a.txt | cut -c1-27)" "$(stat -c %y out/tree/a.txt | cut -c1-27)"
check "read-only kept" "-r--r--r--" "$(stat -c %A out/tree/sub/deeper/readonly.txt)"

# Existing files: --no keeps them, --yes replaces them.
printf 'changed\n' > out/tree/a.txt
"$kivpack" extract --quiet --no arch.kiv -C out; check "extract --no" 0 $?
check "--no keeps the file" changed "$(cat out/tree/a.txt)"
"$kivpack" extract --quiet --yes arch.kiv -C out; check "extract --yes" 0 $?
check "--yes replaces the file" hello "$(cat out/tree/a.txt)"
# Without an answer on a closed input the question counts as Cancel.
printf 'changed\n' > out/tree/a.txt
"$kivpack" extract --quiet arch.kiv -C out < /dev/null 2> /dev/null; check "closed input cancels" 255 $?

# A self-extracting file: a module followed by the archive.
head -c 50000 /dev/zero > module.bin
"$kivpack" create --sfx module.bin --comment comment.txt setup.exe src/tree > /dev/null; check "create --sfx" 0 $?
"$kivpack" extract --quiet setup.exe -C sfxout; check "extract from the module" 0 $?
diff -r src/tree sfxout/tree > /dev/null; check "module's tree equals the source" 0 $?

# Damaged data: CRC error, nothing half-written stays.
cp arch.kiv bad.kiv
offset=$(grep -obUa 'hello' bad.kiv | head -1 | cut -d: -f1)
printf 'J' | dd of=bad.kiv bs=1 seek="$offset" conv=notrunc 2> /dev/null
"$kivpack" test --quiet bad.kiv 2> /dev/null; check "test of a damaged archive" 3 $?
"$kivpack" extract --quiet bad.kiv -C badout 2> /dev/null; check "extract of a damaged archive" 3 $?
check "damaged entry not left behind" no "$( [ -e badout/tree/a.txt ] && echo yes || echo no )"
check "good entries still extracted" yes "$( [ -f badout/tree/sub/random.bin ] && echo yes )"

# Not an archive, and no archive at all.
printf 'plain text\n' > plain.kiv
"$kivpack" extract --quiet plain.kiv -C x 2> /dev/null; check "not an archive" 10 $?
"$kivpack" test --quiet missing.kiv 2> /dev/null; check "missing archive" 10 $?

echo "kivpack e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
