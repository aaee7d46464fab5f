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
grep -q ' tree/sub/deeper/readonly.txt$' list.txt; check "list shows nested names" 0 $?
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

# list names the module in front of the archive: its kind, its size, the
# message block behind it and the signature; a plain archive names none.
# pe32.bin is a hand-made x86 PE head: the DOS header's pointer to the PE
# signature, the file header (machine 0x14C, a 224-byte optional header) and
# the optional header (PE32, GUI subsystem, no data directories).
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0\x4c\x01'; head -c 14 /dev/zero
  printf '\xe0\0\0\0\x0b\x01'; head -c 66 /dev/zero; printf '\x02\0'; head -c 400 /dev/zero; } > pe32.bin
printf 'x="y"\r\n' > messages.txt
module_line() {  # module_line MODULE [create options...]: list's line about it
  local module=$1
  shift
  rm -f ml.exe
  "$kivpack" create "$@" --sfx "$module" ml.exe src/tree/a.txt > /dev/null && "$kivpack" list ml.exe | grep '^Self-extracting module'
}
kivsfx=${KIV_BUILD_DIR:-$(dirname "$kivpack")}/kivsfx
check "module line: Linux module" "Self-extracting module: Linux x86-64 (ELF), $(stat -c %s "$kivsfx") bytes, no message block, not signed" "$(module_line "$kivsfx")"
check "module line: x86 PE head" "Self-extracting module: Windows x86 GUI, 558 bytes, no message block, not signed" "$(module_line pe32.bin)"
check "module line: message block" "Self-extracting module: Windows x86 GUI, 558 bytes, message block of 22 bytes, not signed" "$(module_line pe32.bin --messages messages.txt)"
check "module line: unknown module" "Self-extracting module: unknown, 50000 bytes, no message block, not signed" "$(module_line module.bin)"
# The x86-64 module when its build is at hand (test.sh builds it after this suite).
win64=${KIV_BUILD_DIR:-$(dirname "$kivpack")}/../win64/kivsfx-win64.exe
if [ -f "$win64" ]; then
  check "module line: x86-64 module" "Self-extracting module: Windows x86-64 GUI, $(stat -c %s "$win64") bytes, no message block, not signed" "$(module_line "$win64")"
fi
check "no module line for a plain archive" 0 "$("$kivpack" list arch.kiv | grep -c 'Self-extracting module')"

# Damaged data: CRC error, nothing half-written stays. A plain archive
# stores the small text as it is, so the damage lands in its bytes.
check "solid by default" 1 "$("$kivpack" list arch.kiv | grep -c '^Archive flags: solid$')"
"$kivpack" create --no-solid bad.kiv src/tree > /dev/null; check "create --no-solid" 0 $?
check "--no-solid: not solid" 0 "$("$kivpack" list bad.kiv | grep -c 'solid')"
offset=$(grep -obUa 'hello' bad.kiv | head -1 | cut -d: -f1)
printf 'J' | dd of=bad.kiv bs=1 seek="$offset" conv=notrunc 2> /dev/null
"$kivpack" test --quiet bad.kiv 2> /dev/null; check "test of a damaged archive" 3 $?
"$kivpack" extract --quiet bad.kiv -C badout 2> /dev/null; check "extract of a damaged archive" 3 $?
check "damaged entry not left behind" no "$( [ -e badout/tree/a.txt ] && echo yes || echo no )"
check "good entries still extracted" yes "$( [ -f badout/tree/sub/random.bin ] && echo yes )"

# Not an archive, and no archive at all.
printf 'plain text\n' > plain.kiv
"$kivpack" extract --quiet plain.kiv -C x 2> /dev/null; check "not an archive" 10 $?
"$kivpack" test --quiet missing.kiv 2> /dev/null; check "missing archive" 6 $?

# Multi-volume sets: files split across volumes, a prompt for a moved volume,
# Cancel at the prompt, and a volume that is not an archive.
"$kivpack" create --volume-size 100k --solid vol.kiv src/tree > vol.txt; check "create volumes" 0 $?
check "volume names" "vol.part1.kiv vol.part2.kiv vol.part3.kiv" "$(ls vol.part*.kiv | tr '\n' ' ' | sed 's/ $//')"
check "volumes within the size" "" "$(find . -maxdepth 1 -name 'vol.part*' -size +102400c)"
"$kivpack" list vol.part1.kiv > vlist.txt; check "list volumes" 0 $?
grep -q 'Further volumes: vol.part2.kiv vol.part3.kiv$' vlist.txt; check "list names the volumes" 0 $?
"$kivpack" test --quiet vol.part1.kiv; check "test volumes" 0 $?
"$kivpack" extract --quiet vol.part1.kiv -C vout; check "extract volumes" 0 $?
diff -r src/tree vout/tree > /dev/null; check "volumes' tree equals the source" 0 $?
mkdir moved && mv vol.part2.kiv vol.part3.kiv moved/
echo "$work/moved/vol.part2.kiv" | "$kivpack" extract --quiet vol.part1.kiv -C vmoved 2> /dev/null; check "volume named at the prompt" 0 $?
diff -r src/tree vmoved/tree > /dev/null; check "tree from the named volume" 0 $?
"$kivpack" extract --quiet vol.part1.kiv -C vcancel < /dev/null > /dev/null 2> vcancel.txt; check "prompt cancelled" 1 $?
grep -q 'kivpack: missing volume vol.part2.kiv$' vcancel.txt; check "cancel names the missing volume" 0 $?
check "nothing half written" "" "$(cd vcancel && find . -name random.bin)"
mv moved/vol.part2.kiv . && printf 'not an archive' > moved/vol.part3.kiv && mv moved/vol.part3.kiv .
"$kivpack" test --quiet vol.part1.kiv > /dev/null 2>&1; check "volume that is not an archive" 2 $?
# A Windows module makes the first volume an .exe; any other one an .sfx.
{ printf 'MZ'; head -c 50000 /dev/zero; } > pe.bin
"$kivpack" create --volume-size 100k --volume-names old --sfx pe.bin vsfx.exe src/tree > /dev/null; check "create sfx volumes" 0 $?
check "sfx volume names" "vsfx.exe vsfx.k00 vsfx.k01 vsfx.k02" "$(ls vsfx.* | tr '\n' ' ' | sed 's/ $//')"
"$kivpack" create --volume-size 100k --sfx module.bin vlin.kiv src/tree > /dev/null; check "create volumes with another module" 0 $?
check "volume names with another module" "vlin.part1.sfx vlin.part2.kiv" "$(ls vlin.* | head -2 | tr '\n' ' ' | sed 's/ $//')"
"$kivpack" extract --quiet vsfx.exe -C vsfxout; check "extract sfx volumes" 0 $?
diff -r src/tree vsfxout/tree > /dev/null; check "sfx volumes' tree equals the source" 0 $?
# Encryption across volumes, with and without encrypted headers.
printf 'volume pass\n' > vpw.txt
for form in "" "--encrypt-headers"; do
  rm -rf venc.* vencout
  "$kivpack" create --volume-size 100k --solid --password-file vpw.txt $form venc.kiv src/tree > /dev/null; check "create encrypted volumes $form" 0 $?
  "$kivpack" list --password-file vpw.txt venc.part1.kiv | grep -q 'Further volumes: venc.part2.kiv venc.part3.kiv$'; check "list encrypted volumes $form" 0 $?
  "$kivpack" extract --quiet --password-file vpw.txt venc.part1.kiv -C vencout; check "extract encrypted volumes $form" 0 $?
  diff -r src/tree vencout/tree > /dev/null; check "encrypted volumes' tree equals the source $form" 0 $?
done

echo "kivpack e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
