#!/usr/bin/env bash
# The Windows module end to end under wine64: kivpack makes a self-extracting
# file on the built module, which then runs silently (-s1) into a scratch
# folder; the files and exit code 0 are checked. The same file with one data
# byte changed must end with exit code 3 (checksum error): that run shows its
# summary box and then the dialog, both closed with Escape under Xvfb.
# Usage: sfx_wine_smoke.sh MODULE.exe WINE_RUN KIVPACK (native, or a .exe)
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
source "$(dirname "$0")/wine_test_lib.sh"
# Runs without a display use wine's null graphics driver (dialogs exist,
# nothing is drawn).

mkdir -p "$work/payload/sub" "$work/dest"
printf 'alpha\r\n' > "$work/payload/a.txt"
printf '乙 beta\n' > "$work/payload/sub/b.txt"
head -c 300000 /dev/urandom > "$work/payload/sub/random.bin"
printf 'Title=Kivtool smoke\r\n' > "$work/script.txt"
pack create --store --sfx "$module" --comment "$work/script.txt" "$work/smoke.exe" \
  "$work/payload/a.txt" "$work/payload/sub" >/dev/null
check "kivpack made the self-extracting file" yes "$([ -s "$work/smoke.exe" ] && echo yes || echo no)"

KIV_WINE_GRAPHICS=null bash "$wine_run" "$work/smoke.exe" -s1 "-d$(winpath "$work/dest")" >/dev/null 2>&1
check "silent run exits with 0" 0 $?
for f in a.txt sub/b.txt sub/random.bin; do
  check "$f extracted" same "$(cmp -s "$work/payload/$f" "$work/dest/$f" && echo same || echo different)"
done

# Without a display (and without the null driver) the dialog, inside which
# everything happens, cannot be made: that is a failure, not a success.
mkdir -p "$work/dest-nodisplay"
DISPLAY= bash "$wine_run" "$work/smoke.exe" -s1 "-d$(winpath "$work/dest-nodisplay")" >/dev/null 2>&1
check "no dialog possible: fatal exit code" 2 $?
check "no dialog possible: nothing extracted" no "$([ -e "$work/dest-nodisplay/a.txt" ] && echo yes || echo no)"

# One byte of the stored random data changed: the entry's checksum fails.
cp "$work/smoke.exe" "$work/damaged.exe"
offset=$(( $(stat -c %s "$work/damaged.exe") - 150000 ))
printf '\x55' | cmp -s - <(dd if="$work/damaged.exe" bs=1 skip=$offset count=1 2>/dev/null) && byte='\xAA' || byte='\x55'
printf "$byte" | dd of="$work/damaged.exe" bs=1 seek=$offset conv=notrunc 2>/dev/null
mkdir -p "$work/dest2"
# This run has a display and the usual driver.
status=$(
  xvfb-run -a bash -c '
    bash "$1" "$2" -s1 "-d$3" >/dev/null 2>&1 &
    run=$!
    # Escape closes the summary box, then the dialog (its Cancel).
    for i in $(seq 1 120); do
      kill -0 $run 2>/dev/null || break
      xdotool key Escape 2>/dev/null
      sleep 1
    done
    kill $run 2>/dev/null
    wait $run
    echo $?
  ' _ "$wine_run" "$work/damaged.exe" "$(winpath "$work/dest2")"
)
check "damaged archive exits with 3" 3 "$status"

[ $failures -eq 0 ]
