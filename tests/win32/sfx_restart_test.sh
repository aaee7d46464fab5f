#!/usr/bin/env bash
# The elevated restart end to end under wine64, with the test build of the
# module whose first copy finds every destination unwritable (wine has no
# elevation: the "runas" start is a plain start there). The first copy must
# start the copy with the channel, the copy must take the password and the
# typed command line from it, extract and run the setup program, and the
# first copy must wait for it and end with its exit code.
# Usage: sfx_restart_test.sh RESTART_TEST_MODULE.exe WINE_RUN KIVPACK (native, or a .exe)
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
source "$(dirname "$0")/wine_test_lib.sh"
# The null graphics driver: dialogs exist, nothing is drawn.
export KIV_WINE_GRAPHICS=null

mkdir -p "$work/payload"
printf 'alpha\r\n' > "$work/payload/a.txt"
# The setup program records what the copy handed it.
printf '@echo off\r\n>setup.log echo args=%%*\r\n>>setup.log echo sfxcmd=%%sfxcmd%%\r\n' > "$work/payload/setup.cmd"
printf 'Setup=setup.cmd one\r\n' > "$work/script.txt"
printf 'restart secret\n' > "$work/password"
pack create --password-file "$work/password" --sfx "$module" --comment "$work/script.txt" \
  "$work/restart.exe" "$work/payload/a.txt" "$work/payload/setup.cmd" > /dev/null
check "kivpack made the self-extracting file" 0 $?

dest=$work/dest
start=$(date +%s)
timeout 240 bash "$wine_run" "$work/restart.exe" -s2 "-d$(winpath "$dest")" "-prestart secret" > "$work/run.out" 2>&1
status=$?
check "the run (first copy and elevated copy) ends with exit code 0" 0 "$status"
check "the copy extracted the encrypted file (the password came through the channel)" alpha \
  "$(tr -d '\r' < "$dest/a.txt" 2>/dev/null)"
check "the copy ran the setup program" "args=one" "$(grep args= "$dest/setup.log" 2>/dev/null | tr -d '\r')"
cmdline=$(grep sfxcmd= "$dest/setup.log" 2>/dev/null | tr -d '\r')
check "sfxcmd is the first copy's command line as typed" yes \
  "$([[ $cmdline == *restart.exe*-s2*-prestart\ secret* && $cmdline != *-el* ]] && echo yes || echo no)"
echo "restart run took $(( $(date +%s) - start )) s"
[ $failures -eq 0 ]
