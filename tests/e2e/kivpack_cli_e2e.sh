#!/usr/bin/env bash
# kivpack's own output as a packager meets it: English lines with the
# system's separators, one line and one exit code per kind of failure, the
# summary and the per-file lines of -v, the progress line on a terminal only,
# modules and catalogues by name (build tree and installed prefix), the
# installation itself and --version.
# Usage: kivpack_cli_e2e.sh KIVPACK (KIV_BUILD_DIR names the build folder).
set -u
kivpack=$(realpath "$1")
build=$(realpath "${KIV_BUILD_DIR:-$(dirname "$kivpack")}")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
# Text outside ASCII in kivpack's own lines (the names here are ASCII).
non_ascii() { LC_ALL=C grep -c '[^[:print:][:space:]]' "$1"; }

mkdir -p src/tree/sub/deeper
printf 'hello\n' > src/tree/a.txt
head -c 200000 /dev/urandom > src/tree/sub/random.bin
printf 'deep\n' > src/tree/sub/deeper/c.txt
"$kivpack" create --quiet arch.kiv src/tree > create.out; check "create --quiet" 0 $?
check "create --quiet prints nothing" "" "$(cat create.out)"

# Without -v: no line per file, one summary line; with -v one line per file,
# names with '/', English, no backslash.
"$kivpack" extract arch.kiv -C out > ext.out 2> ext.err; check "extract" 0 $?
check "extract: only the summary" 1 "$(wc -l < ext.out)"
check "extract: summary names files, bytes and time" 1 \
  "$(grep -cE '^Extracted 3 files, 200,011 bytes, in [0-9]+\.[0-9]{2} s$' ext.out)"
check "extract: nothing on stderr" "" "$(cat ext.err)"
"$kivpack" extract -v --yes arch.kiv -C out > extv.out 2>&1; check "extract -v" 0 $?
check "extract -v: a line per entry" 1 "$(grep -cx 'Extracting tree/sub/deeper/c.txt' extv.out)"
check "extract -v: folders too" 1 "$(grep -cx 'Extracting tree/sub' extv.out)"
check "extract -v: no backslash" 0 "$(grep -c '\\' extv.out)"
check "extract -v: English only" 0 "$(non_ascii extv.out)"
"$kivpack" test -v arch.kiv > test.out 2>&1; check "test -v" 0 $?
check "test -v: a line per entry" 1 "$(grep -cx 'Testing tree/sub/random.bin' test.out)"
check "test: summary" 1 "$(grep -cE '^Tested 3 files, 200,011 bytes, in [0-9.]+ s; all OK$' test.out)"
"$kivpack" test --quiet arch.kiv > testq.out 2>&1; check "test --quiet" 0 $?
check "test --quiet prints nothing" "" "$(cat testq.out)"
"$kivpack" list arch.kiv > list.out; check "list" 0 $?
check "list: names with '/'" 1 "$(grep -c ' tree/sub/deeper/c.txt$' list.out)"

# One line on stderr for each kind of failure, and its exit code.
printf 'root:x:0:0:root:/root:/bin/bash\n' > passwd
# A plain archive: its small files are stored, so the text can be found.
"$kivpack" create --quiet --no-solid damaged.kiv src/tree
offset=$(grep -obUa 'hello' damaged.kiv | head -1 | cut -d: -f1)
printf 'J' | dd of=damaged.kiv bs=1 seek="$offset" conv=notrunc 2> /dev/null
printf 'right\n' > pw.txt
printf 'wrong\n' > wrong.txt
"$kivpack" create --quiet --password-file pw.txt enc.kiv src/tree/a.txt
"$kivpack" create --quiet --password-file pw.txt --encrypt-headers sealed.kiv src/tree/a.txt
"$kivpack" create --quiet --volume-size 80k vol.kiv src/tree
rm vol.part2.kiv
# case: name, expected code, expected line on stderr (whole), command...
failure_case() {
  local name=$1 code=$2 line=$3
  shift 3
  "$kivpack" "$@" < /dev/null > case.out 2> case.err
  check "$name: exit code" "$code" $?
  check "$name: message" "$line" "$(cat case.err)"
}
failure_case "extract: not an archive" 10 "kivpack: passwd: not an archive (no marker found)" extract passwd -C x1
failure_case "test: not an archive" 10 "kivpack: passwd: not an archive (no marker found)" test passwd
failure_case "list: not an archive" 10 "kivpack: passwd: not an archive (no marker found)" list passwd
failure_case "extract: cannot open" 6 "kivpack: none.kiv: cannot open (no such file)" extract none.kiv -C x2
failure_case "test: a folder" 6 "kivpack: src: cannot open (a folder, not a file)" test src
failure_case "list: cannot open" 6 "kivpack: none.kiv: cannot open (no such file)" list none.kiv
failure_case "extract: damaged entry" 3 "kivpack: damaged entry tree/a.txt (CRC failed)" extract --quiet damaged.kiv -C x3
failure_case "test: damaged entry" 3 "kivpack: damaged entry tree/a.txt (CRC failed)" test --quiet damaged.kiv
failure_case "extract: wrong password" 3 "kivpack: wrong password or damaged entry a.txt (CRC failed)" \
  extract --quiet --password-file wrong.txt enc.kiv -C x4
failure_case "test: wrong password for the headers" 10 "kivpack: sealed.kiv: wrong password (the headers do not decrypt)" \
  test --quiet --password-file wrong.txt sealed.kiv
failure_case "list: wrong password for the headers" 10 \
  "kivpack: sealed.kiv: wrong password (the headers do not decrypt)" list --password-file wrong.txt sealed.kiv
failure_case "extract: missing volume" 1 "$(printf '%s\n%s' \
  "Next volume: $work/vol.part2.kiv" \
  "Enter the volume's name, or nothing to use it as shown (end of input gives up): kivpack: missing volume vol.part2.kiv")" \
  extract --quiet vol.part1.kiv -C x5
failure_case "usage: unknown option" 64 "kivpack: unknown option --fast" create --fast a.kiv src
failure_case "usage: unknown command" 64 "kivpack: unknown command pack (see kivpack --help)" pack a.kiv src
failure_case "usage: bad value" 64 "kivpack: --level must be 1, 2, 3, 4 or 5" create --level 9 a.kiv src
check "the exit codes are in --help" 1 "$("$kivpack" --help | grep -c '^  64   usage error')"

# The progress line: on a terminal (a pseudo-terminal made by script), on
# stderr, redrawn at most about ten times a second; never into a file or
# with --quiet.
head -c 30000000 /dev/urandom > big.bin
head -c 8000000 /dev/urandom > packed.bin
on_terminal() {  # on_terminal OUT COMMAND...: runs it with stdin, stdout and stderr on a pty
  local out=$1
  shift
  local line
  printf -v line '%q ' "$@"
  script -qec "$line" /dev/null > "$out" < /dev/null
}
# Packing takes long enough here for a rate and the time left.
started=$(date +%s%N)
on_terminal create.tty "$kivpack" create --method lz --level 1 packed.kiv packed.bin
check "create on a terminal" 0 $?
ended=$(date +%s%N)
draws=$(grep -o $'\r[ 0-9]\{3\}%' create.tty | wc -l)
check "create: progress shown" yes "$([ "$draws" -ge 1 ] && echo yes || echo no)"
limit=$(( (ended - started) / 100000000 + 2 ))
check "create: at most ten draws a second ($draws in $(( (ended - started) / 1000000 )) ms)" yes \
  "$([ "$draws" -le "$limit" ] && echo yes || echo no)"
check "create: the line is cleared before the summary" 1 "$(grep -c $'\r\033\[K''Created packed.kiv' create.tty)"
check "create: rate and time left" yes "$(grep -qE '[0-9]+\.[0-9] [kMG]B/s  [0-9:]+ left' create.tty && echo yes || echo no)"
"$kivpack" create --quiet --store big.kiv big.bin
on_terminal extract.tty "$kivpack" extract big.kiv -C bigout; check "extract on a terminal" 0 $?
check "extract: progress shown" yes "$(grep -q $'\r[ 0-9]\{3\}%' extract.tty && echo yes || echo no)"
cmp -s big.bin bigout/big.bin; check "extract on a terminal: file equal" 0 $?
on_terminal test.tty "$kivpack" test big.kiv; check "test on a terminal" 0 $?
check "test: progress shown" yes "$(grep -q $'\r[ 0-9]\{3\}%' test.tty && echo yes || echo no)"
on_terminal quiet.tty "$kivpack" test --quiet big.kiv; check "test --quiet on a terminal" 0 $?
check "test --quiet: no progress" "" "$(cat quiet.tty)"
"$kivpack" extract --yes big.kiv -C bigout > file.out 2> file.err; check "extract into files" 0 $?
check "no progress when stderr is a file" "" "$(cat file.err)"
rm -f big.bin big.kiv packed.bin packed.kiv

# Modules and catalogues by name: beside kivpack in the build tree, then in
# the installed data folder; a name not found names every place looked at.
# installed_prefix/bin/kivpack then makes a self-extracting file that runs.
sfx_round_trip() {  # sfx_round_trip LABEL KIVPACK
  local label=$1 pack=$2 d=$work/$1
  mkdir -p "$d"
  "$pack" create --quiet --sfx linux --messages english "$d/app.sfx" src/tree
  check "$label: create --sfx linux --messages english" 0 $?
  "$pack" list "$d/app.sfx" > "$d/list.out"
  check "$label: the module and its message block" 1 \
    "$(grep -cE '^Self-extracting module: Linux x86-64 \(ELF\), [0-9]+ bytes, message block of [0-9]+ bytes' "$d/list.out")"
  "$d/app.sfx" -s1 "-d$d/out" > /dev/null 2>&1
  check "$label: the self-extracting file runs with -s1" 0 $?
  diff -r src/tree "$d/out/tree" > /dev/null
  check "$label: its files equal the source" 0 $?
  "$pack" create --sfx win16 "$d/x.exe" src/tree > /dev/null 2> "$d/err"
  check "$label: an unknown module name" 2 $?
  check "$label: ...is named with the names there are" 1 "$(grep -c 'no module of that name (the modules are linux, win32 and win64)' "$d/err")"
  "$pack" create --sfx linux --messages klingon "$d/x.sfx" src/tree > /dev/null 2> "$d/err"
  check "$label: a catalogue not found" 2 $?
  check "$label: ...names every place looked at" \
    "kivpack: --messages: no message catalogue klingon (kivsfx-klingon.msg): looked for $3/kivsfx-klingon.msg, $4/kivsfx-klingon.msg" \
    "$(cat "$d/err")"
}
sfx_round_trip build-tree "$kivpack" "$(dirname "$kivpack")" "$(realpath -m "$(dirname "$kivpack")/../share/kivpack")"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > install.out 2>&1; check "cmake --install" 0 $?
check "installed: bin/kivpack" yes "$([ -x "$prefix/bin/kivpack" ] && echo yes || echo no)"
check "installed: the Linux module" yes "$([ -f "$prefix/share/kivpack/kivsfx" ] && echo yes || echo no)"
check "installed: the English catalogue" yes \
  "$(cmp -s "$prefix/share/kivpack/kivsfx-english.msg" "$build/kivsfx-english.msg" && echo yes || echo no)"
# Nothing else: no unit tests, no headers, no libraries.
check "installed: nothing but kivpack and its data" "" \
  "$(cd "$prefix" && find . -type f | grep -vE '^\./bin/kivpack$|^\./share/kivpack/kivsfx(-win32\.exe|-win64\.exe|-[a-z0-9_-]+\.msg)?$')"
# Moved elsewhere, it still finds its data beside itself.
mv "$prefix" "$work/moved-prefix"
sfx_round_trip installed "$work/moved-prefix/bin/kivpack" "$work/moved-prefix/bin" "$work/moved-prefix/share/kivpack"

# --version: the version CMake keeps, also in the Windows module's version
# resource (when that module is built and installed).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check "--version" "kivpack (Kivtool SFX) $version" "$("$kivpack" --version)"
check "version command" "kivpack (Kivtool SFX) $version" "$("$work/moved-prefix/bin/kivpack" version)"
hex_bytes() { od -An -tx1 -v | tr -d '\n' | tr -s ' '; }
version_utf16=$(printf '%s' "$version" | od -An -tx1 -v | tr -d '\n' | tr -s ' ' | sed 's/ \([0-9a-f][0-9a-f]\)/ \1 00/g')
for win in "$work"/moved-prefix/share/kivpack/kivsfx-win*.exe; do
  [ -f "$win" ] || continue
  check "$(basename "$win"): the version in its version resource" yes \
    "$(hex_bytes < "$win" | grep -qF "$version_utf16 " && echo yes || echo no)"
done

echo "kivpack cli e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
