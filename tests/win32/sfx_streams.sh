#!/usr/bin/env bash
# Security descriptors and alternate streams under wine64: kivpack.exe keeps
# them (the test build whose stream listing reports the files wine makes for
# "name:stream"; its descriptor comes from wine's GetFileSecurityW), `kivpack
# list` shows them under their file, and the module restores them: the
# streams read back through "name:stream" with wine's own cmd, the file keeps
# its times and its read-only bit. What wine cannot show (a real access
# list, a real stream) is covered by the unit tests through a fake of the
# platform calls.
# Usage: sfx_streams.sh MODULE.exe WINE_RUN KIVPACK_STREAMS_TEST.exe KIVPACK.exe NATIVE_KIVPACK
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
kivpack_exe=$(realpath "$4")
native=$5
source "$(dirname "$0")/wine_test_lib.sh"
export KIV_WINE_GRAPHICS=null
cmd_exe=$KIV_WINE_ROOT/template/drive_c/windows/system32/cmd.exe

mkdir -p "$work/src"
printf 'the file itself\r\n' > "$work/src/a.txt"
# What a CreateFileW on a.txt:one:$DATA leaves under wine.
printf 'first stream' > "$work/src/a.txt:one:\$DATA"
head -c 70000 /dev/urandom > "$work/src/a.txt:two:\$DATA"
touch -d '2021-03-04 05:06:07' "$work/src/a.txt"
chmod a-w "$work/src/a.txt"

pack create --keep-security --keep-streams --sfx "$module" "$work/kept.exe" "$work/src/a.txt" > "$work/create.out" 2>&1
check "kivpack.exe keeps the descriptor and the streams" 0 $?
bash "$wine_run" "$kivpack_exe" list "$(winpath "$work/kept.exe")" > "$work/list.out" 2>/dev/null
check "kivpack.exe lists the archive" 0 $?
tr -d '\r' < "$work/list.out" | grep -E '^ +\+ ' | sed -E 's/^ +//; s/, [0-9]+ bytes$//' > "$work/subs.txt"
check "the sub-blocks are listed under the file" "+ security descriptor|+ stream :one:\$DATA|+ stream :two:\$DATA" \
  "$(paste -sd'|' "$work/subs.txt")"
check "the streams' sizes are listed" "2" "$(tr -d '\r' < "$work/list.out" | grep -cE 'stream :(one:\$DATA, 12|two:\$DATA, 70000) bytes$')"

dest=$work/dest
timeout 200 bash "$wine_run" "$work/kept.exe" -s1 "-d$(winpath "$dest")" > "$work/run.out" 2>&1
check "the module restores both and ends with exit code 0" 0 $?
check "the file's content" "the file itself" "$(tr -d '\r' < "$dest/a.txt" 2>/dev/null)"
first=$(bash "$wine_run" "$cmd_exe" /c type "$(winpath "$dest/a.txt"):one:\$DATA" 2>/dev/null)
check "stream one reads back through a.txt:one:\$DATA" "first stream" "$first"
# Binary content is compared on the file wine made for the stream (type
# stops at the first end-of-file byte).
check "stream two (70000 random bytes) comes back whole" same \
  "$(cmp -s "$work/src/a.txt:two:\$DATA" "$dest/a.txt:two:\$DATA" && echo same || echo different)"
check "the file keeps its modification time" "$(stat -c %Y "$work/src/a.txt")" "$(stat -c %Y "$dest/a.txt" 2>/dev/null)"
check "the file is read-only again (no owner write bit)" "-r-" "$(stat -c %A "$dest/a.txt" 2>/dev/null | cut -c1-3)"

# Only a Windows build reads descriptors and streams.
"$native" create --keep-streams "$work/native.kiv" "$work/src/a.txt" > /dev/null 2> "$work/native.err"
status=$?
check "the native kivpack refuses --keep-streams with a usage error" "yes" \
  "$([ $status -ne 0 ] && grep -q 'Windows build' "$work/native.err" && echo yes || echo no)"
chmod -R u+w "$work"
[ $failures -eq 0 ]
