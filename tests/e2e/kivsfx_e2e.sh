#!/usr/bin/env bash
# Runs the built Linux module kivsfx on self-extracting files that kivpack
# makes here, answering its prompts through stdin, and checks files, started
# programs, shortcuts, messages and exit codes. The archive kinds and the
# script cases shared with the Windows module are in lib/sfx_cases.sh; this
# file adds what only a terminal or Linux has.
# Usage: kivsfx_e2e.sh KIVPACK (KIV_BUILD_DIR names the build folder).
set -u
kivpack=$(realpath "$1")
kivsfx=$(realpath "${KIV_BUILD_DIR:-$(dirname "$kivpack")}/kivsfx")
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
has() { [ -e "$1" ] && echo yes || echo no; }
cjk() { LC_ALL=C.UTF-8 grep -cP '[\x{4e00}-\x{9fff}]' "$@" 2>/dev/null | awk -F: '{s += $NF} END {print s + 0}'; }

# Everything the module may touch stays in the scratch folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_DESKTOP_DIR=$work/home/Desktop KIVSFX_PROGRAMS_DIR=$work/programs TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

# --- the module image ------------------------------------------------------
# Every module has to stay within 400 KiB (the archive and the message block
# are searched for only near the start of the file); the Linux one is held to
# 200 KiB, so that growth shows long before that limit.
size=$(stat -c %s "$kivsfx")
check "module is at most 200 KiB ($size bytes)" yes "$( [ "$size" -le 204800 ] && echo yes || echo no)"
markers=0
for pattern in 'Kiv!\x1a\x07' '\*\*\*messages\*\*' '\*\x00\*\x00\*\x00m\x00e\x00s\x00s\x00a\x00g\x00e\x00s\x00\*\x00\*\x00'; do
  LC_ALL=C grep -qaP "$pattern" "$kivsfx" && markers=$((markers + 1))
done
check "no archive or message-block marker in the module" 0 "$markers"
# The check finds a marker where there is one.
cat "$kivsfx" > marked.bin && printf 'x***messages**x' >> marked.bin
check "marker check sees an appended marker" 0 "$(LC_ALL=C grep -qaP '\*\*\*messages\*\*' marked.bin; echo $?)"

# --- what the shared cases need ------------------------------------------------
source "$source_dir/tests/e2e/lib/sfx_cases.sh"
SFX_SYSTEM=linux SFX_WORK=$work SFX_EXT=sfx SFX_SEP=/ SFX_Q='' SFX_SETUP=setup.sh SFX_TEMP=$TMPDIR
SFX_MODULE=$kivsfx
export KIV_SETUP_LOG=$HOME/setup.log KIV_PRE_LOG=$HOME/pre.log
SFX_SETUP_LOG=$KIV_SETUP_LOG SFX_PRE_LOG=$KIV_PRE_LOG
sfx_pack() {
  local out=$1
  shift
  "$kivpack" create --sfx "$kivsfx" "$out" "$@" && chmod +x "${out%.sfx}"*.sfx
}
sfx_exec() {
  local output=$1 sfx=$2
  shift 2
  "$sfx" "$@" < /dev/null > "$output" 2>&1
  echo $?
}
sfx_module_path() { printf '%s' "$1"; }
sfx_unix_path() { printf '%s' "$1"; }
sfx_programs_dir() { printf '%s' "$KIVSFX_PROGRAMS_DIR"; }
sfx_shortcut_file() {
  case $1 in
    desktop) printf '%s' "$XDG_DESKTOP_DIR/$2.desktop" ;;
    menu) printf '%s' "$XDG_DATA_HOME/applications/$2.desktop" ;;
  esac
}
saved_paths=$XDG_CONFIG_HOME/kivtool-sfx/saved-paths
sfx_saved_path() { [ -f "$saved_paths" ] && awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$saved_paths"; }
sfx_set_saved_path() {
  mkdir -p "$(dirname "$saved_paths")"
  { [ -f "$saved_paths" ] && awk -F'\t' -v k="$1" '$1 != k' "$saved_paths"; printf '%s\t%s\n' "$1" "$2"; } > "$saved_paths.new"
  mv "$saved_paths.new" "$saved_paths"
}
# A line of the setup program's log, once it is there.
setup_line() {  # setup_line KEY
  local value
  value=$(sfx_log_value "$KIV_SETUP_LOG" "$1")
  [ "$value" = '(no log)' ] || printf '%s=%s' "$1" "$value"
}
sfx_make_setup() {
  cat > "$1/setup.sh" <<'EOF'
#!/bin/sh
{
  echo "args=$*"
  echo "sfxname=$sfxname"
  echo "sfxcmd=$sfxcmd"
  echo "pwd=$(pwd)"
  echo "mode=$(stat -c %a .)"
} > "$KIV_SETUP_LOG"
EOF
  # kivpack stores what it finds; the module sets the execute bit itself.
  chmod 644 "$1/setup.sh"
}
cat > pre.sh <<'EOF'
#!/bin/sh
{
  echo "args=$*"
  echo "pwd=$(pwd)"
  [ -e sub ] && echo seen=sub || echo seen=none
} > "$KIV_PRE_LOG"
EOF
chmod +x pre.sh
export PRESETUP_PROGRAM=$work/pre.sh

# --- payload -----------------------------------------------------------------
sfx_make_payload

make_sfx() {  # make_sfx OUT SCRIPT [kivpack options...]
  local out=$1 script=$2
  shift 2
  printf '%b' "$script" > "$out.script"
  "$kivpack" create --sfx "$kivsfx" --comment "$out.script" "$@" "$out" payload/a.txt payload/sub payload/setup.sh \
    > /dev/null || echo "FAIL: kivpack create $out"
  chmod +x "$out"
}

# --- a script with each command that means something on Linux ----------------
# (Path, SavePath, Delete and the shortcuts' places are shared cases; this run
# answers the prompts and checks what the terminal and the links show.)
make_sfx full.sfx 'Title=Full demo\r\nText=Welcome to <b>the demo</b>&nbsp;!\r\nPath=FullDemo\r\nLicense=Terms\r\n{\r\nYou accept the terms.\r\n}\r\nSetup=setup.sh one "two words"\r\nShortcut=D,a.txt,,A description,Alpha\r\nShortcut=P,sub\\b.txt,Group\r\nShortcut=T,a.txt\r\n'
printf '1\n\n' | ./full.sfx > full.out 2> full.err
check "full: exit code" 0 $?
dest=$work/programs/FullDemo
check "full: destination under the program-files folder" alpha "$(cat "$dest/a.txt" 2>/dev/null)"
check "full: title shown" 1 "$(grep -c '^== Full demo ==$' full.out)"
check "full: HTML text shown as plain text" 1 "$(grep -c '^ *Welcome to the demo *!$' full.out)"
check "full: licence text shown" 1 "$(grep -c 'You accept the terms.' full.out)"
check "full: setup arguments" "args=one two words" "$(setup_line args)"
check "full: sfxname" "sfxname=$work/full.sfx" "$(setup_line sfxname)"
check "full: sfxcmd" "sfxcmd=./full.sfx" "$(setup_line sfxcmd)"
check "full: setup runs in the destination" "pwd=$dest" "$(setup_line pwd)"
check "full: desktop shortcut" "Exec=$dest/a.txt" "$(grep Exec= home/Desktop/Alpha.desktop 2>/dev/null)"
check "full: desktop shortcut description" "Comment=A description" "$(grep Comment= home/Desktop/Alpha.desktop 2>/dev/null)"
check "full: menu shortcut in its sub-folder" "Exec=$dest/sub/b.txt" "$(grep Exec= home/data/applications/Group/b.txt.desktop 2>/dev/null)"
check "full: autostart shortcut" yes "$(has home/config/autostart/a.txt.desktop)"

# --- switches ------------------------------------------------------------------
make_sfx plain.sfx 'Title=Plain\r\nSetup=setup.sh from-script\r\n'
rm -f home/setup.log
./plain.sfx /S -dout-slash < /dev/null > /dev/null 2>&1
check "/S works like -s" alpha "$(cat out-slash/a.txt 2>/dev/null)"
rm -f home/setup.log
./plain.sfx -s2 "-dout s2" "-sp--from-switch" < /dev/null > s2.out 2>&1
check "-s2: exit code" 0 $?
check "-s2: starts without asking" alpha "$(cat "out s2/a.txt" 2>/dev/null)"
check "-s2: shows the title" 1 "$(grep -c '^== Plain ==$' s2.out)"
check "-s2: quoted destination in the first message" 1 "$(grep -c '"out s2"' s2.out)"
check "sfxcmd quotes arguments with blanks" "sfxcmd=./plain.sfx -s2 \"-dout s2\" -sp--from-switch" "$(setup_line sfxcmd)"
./plain.sfx -el -s2 -dout-el < /dev/null > /dev/null 2>&1
check "-el changes nothing on Linux" 0 $?
check "-el: extracted" alpha "$(cat out-el/a.txt 2>/dev/null)"
# Without -s the destination prompt takes a typed folder.
printf 'typed\n' | ./plain.sfx > typed.out 2>&1
check "typed destination" alpha "$(cat typed/a.txt 2>/dev/null)"
# End of input at the destination prompt cancels.
./plain.sfx < /dev/null > /dev/null 2>&1
check "closed input at the start prompt: user break" 255 $?

# --- setup commands, values and shortcut targets as a Linux user writes them --------
mkdir -p programs/later
make_sfx cmds.sfx 'Path=CmdApp\r\nSetup=./setup.sh dot\r\nShortcut=D,%KIVSFX_PROGRAMS_DIR%/later/run -x,,,Later\r\nShortcut=D,""%KIVSFX_PROGRAMS_DIR%/later/run"" -x,,,Quoted\r\nShortcut=D,sub/b.txt -v,,,Split\r\n'
rm -f home/setup.log
printf '\n' | ./cmds.sfx > cmds.out 2>&1
check "./setup.sh: exit code" 0 $?
check "./setup.sh starts the script without an extra argument" "args=dot" "$(setup_line args)"
check "shortcut to a target made later: the whole text is the target" "Exec=\"$work/programs/later/run -x\"" "$(grep Exec= home/Desktop/Later.desktop 2>/dev/null)"
check "quoted target made later takes arguments" "Exec=$work/programs/later/run -x" "$(grep Exec= home/Desktop/Quoted.desktop 2>/dev/null)"
check "a slash after a folder does not split the target" "Exec=$work/programs/CmdApp/sub/b.txt -v" "$(grep Exec= home/Desktop/Split.desktop 2>/dev/null)"
check "names are shown with slashes" 1 "$(grep -c '正在解压 sub/b.txt' cmds.out)"
check "no backslash in shown names" 0 "$(grep -c 'sub\\b.txt' cmds.out)"

make_sfx shell.sfx 'Setup=/bin/sh setup.sh x "y z"\r\n'
rm -f home/setup.log
./shell.sfx -s2 -dout-shell < /dev/null > shell.out 2>&1
check "/bin/sh setup.sh: exit code" 0 $?
check "/bin/sh setup.sh x runs the script with its arguments" "args=x y z" "$(setup_line args)"

make_sfx prefix.sfx 'Setup=setup.sh --prefix=%HOME%/x http://example.org/a/b\r\nText=See %HOME%/docs\r\n'
rm -f home/setup.log
printf '\n' | ./prefix.sfx -doutprefix > prefix.out 2>&1
check "%HOME% in parameters keeps its slashes" "args=--prefix=$HOME/x http://example.org/a/b" "$(setup_line args)"
check "%HOME% in a text keeps its slashes" 1 "$(grep -c "See $HOME/docs" prefix.out)"

make_sfx notemp.sfx 'TempMode\r\nSetup=setup.sh\r\n'
TMPDIR=$work/no-such-tmp ./notemp.sfx -s2 < /dev/null > notemp.out 2>&1
check "TempMode without a temporary folder: warning exit code" 1 $?
check "TempMode without a temporary folder: string 130" 1 "$(grep -c '文件夹无法访问' notemp.out)"
check "TempMode without a temporary folder: nothing at the root" no "$(has /KivSFX0)"

# --- licence declined ---------------------------------------------------------------
make_sfx lic.sfx 'License\r\n{\r\nTerms.\r\n}\r\n'
printf '2\n' | ./lic.sfx -s2 -dout-declined > /dev/null 2>&1
check "licence declined: exit code" 255 $?
check "licence declined: nothing extracted" no "$(has out-declined)"
./lic.sfx -s2 -dout-eof < /dev/null > /dev/null 2>&1
check "licence with closed input: declined" 255 $?
check "licence with closed input: nothing extracted" no "$(has out-eof)"

# --- replace prompts ----------------------------------------------------------------
make_sfx rep.sfx 'Title=Replace\r\n'
mkdir -p rep/sub && printf 'old\n' > rep/a.txt && printf 'old\n' > rep/sub/b.txt
printf 'A\n' | ./rep.sfx -s2 -drep > rep.out 2>&1
check "yes to all: exit code" 0 $?
check "yes to all: first file replaced" alpha "$(cat rep/a.txt)"
check "yes to all: later file replaced without asking" beta "$(cat rep/sub/b.txt)"
check "yes to all: asked once" 1 "$(grep -c '^\[Y\]' rep.out)"
printf 'old\n' > rep/a.txt
printf 'R\nrenamed.txt\nL\n' | ./rep.sfx -s2 -drep > /dev/null 2>&1
check "rename: exit code" 0 $?
check "rename: existing file kept" old "$(cat rep/a.txt)"
check "rename: new name written" alpha "$(cat rep/renamed.txt 2>/dev/null)"
printf 'old\n' > rep/sub/b.txt && rm -f rep/sub/random.bin
printf 'N\nC\n' | ./rep.sfx -s2 -drep > /dev/null 2>&1
check "cancel: user break" 255 $?
check "cancel: existing file untouched" old "$(cat rep/sub/b.txt)"
check "cancel: no half-written file" no "$(has rep/sub/random.bin)"

# --- password -------------------------------------------------------------------------
printf 'secret\n' > pw.txt
printf 'Title=Secret\r\n' > pw.script
"$kivpack" create --sfx "$kivsfx" --comment pw.script --password-file pw.txt pw.sfx payload/a.txt payload/sub > /dev/null &&
  chmod +x pw.sfx
printf 'secret\n' | ./pw.sfx -s2 -dout-pw > pw.out 2>&1
check "password prompt: exit code" 0 $?
check "password prompt: extracted" beta "$(cat out-pw/sub/b.txt 2>/dev/null)"
check "password prompt: asked once for all files" 1 "$(grep -c '^== 输入密码 ==$' pw.out)"
./pw.sfx -s2 -psecret -dout-p < /dev/null > /dev/null 2>&1
check "-p: exit code" 0 $?
check "-p: extracted without asking" alpha "$(cat out-p/a.txt 2>/dev/null)"
./pw.sfx -s2 -dout-pweof < /dev/null > /dev/null 2>&1
check "password prompt with closed input: a failure code" yes "$( [ $? -ne 0 ] && echo yes || echo no)"
check "password prompt with closed input: nothing extracted" no "$(has out-pweof/a.txt)"

# --- temporary mode with a setup program (the shared case has the rest) ---------------
rm -f home/setup.log
make_sfx temp.sfx 'TempMode\r\nSetup=setup.sh in-temp\r\n'
# A planted folder of the same name is never used.
mkdir -p tmp/KivSFX0 && touch tmp/KivSFX0/planted
./temp.sfx -s2 < /dev/null > /dev/null 2>&1
check "TempMode: exit code" 0 $?
check "TempMode: folder private" "mode=700" "$(setup_line mode)"
check "TempMode: planted folder left alone" yes "$(has tmp/KivSFX0/planted)"
check "TempMode: next free name used" "pwd=$work/tmp/KivSFX1" "$(setup_line pwd)"
check "TempMode: that one removed too" no "$(has tmp/KivSFX1)"
# The question of TempMode: No stops the run.
make_sfx tempq.sfx 'TempMode=Go on?@Question\r\n'
printf 'n\n' | ./tempq.sfx > tempq.out 2>&1
check "TempMode question declined: user break" 255 $?
check "TempMode question shown" 1 "$(grep -c '^Go on?$' tempq.out)"

# --- a damaged archive ---------------------------------------------------------------------
# A plain archive keeps the small files as they are: the damage goes into
# a.txt's bytes.
make_sfx crc.sfx 'Title=Damaged\r\nSetup=setup.sh\r\n' --no-solid
offset=$(grep -obUa 'alpha' crc.sfx | head -1 | cut -d: -f1)
printf 'J' | dd of=crc.sfx bs=1 seek="$offset" conv=notrunc 2> /dev/null
rm -f home/setup.log
./crc.sfx -s1 -dout-crc < /dev/null > crc.out 2> crc.err
check "CRC error: exit code" 3 $?
check "CRC error: message shown" 1 "$(grep -c 'CRC' crc.err)"
check "CRC error: summary 132" 1 "$(grep -c '某些安装文件被破坏。' crc.err)"
check "CRC error: no setup program after messages" no "$(has home/setup.log)"
check "CRC error: damaged file not left behind" no "$(has out-crc/a.txt)"

# --- on a terminal: status line with a progress bar, error lines bold red ------------
if command -v script > /dev/null; then
  script -qec "./plain.sfx -s2 -dout-tty" /dev/null < /dev/null > tty.out 2>&1
  check "terminal: extracted" alpha "$(cat out-tty/a.txt 2>/dev/null)"
  check "terminal: progress bar" yes "$(grep -qaE '\[#+-*\] +[0-9]+%' tty.out && echo yes || echo no)"
  check "terminal: status line redrawn in place" yes "$(grep -qaF $'\r\033[K' tty.out && echo yes || echo no)"
  script -qec "./crc.sfx -s2 -dout-crc-tty" /dev/null < /dev/null > tty-crc.out 2>&1
  check "terminal: error line bold red" yes "$(grep -qaF $'\033[1;31m' tty-crc.out && echo yes || echo no)"
  check "terminal: plain line not red" 0 "$(grep -caF $'\033[1;31m正在解压文件到' tty-crc.out)"
fi

# --- a self-extracting volume set whose second volume was moved --------------
printf 'Path=VolApp\r\n' > vol.script
"$kivpack" create --sfx "$kivsfx" --volume-size "$(( $(stat -c %s "$kivsfx") + 150000 ))" --comment vol.script \
  vol.sfx payload/a.txt payload/sub > /dev/null
check "volumes: kivpack create" 0 $?
check "volumes: first volume named for the module" yes "$(has vol.part1.sfx)"
mkdir -p moved && mv vol.part2.kiv moved/
chmod +x vol.part1.sfx
printf '%s\n' "$work/moved/vol.part2.kiv" | ./vol.part1.sfx -s2 -dout-vol > vol.out 2>&1
check "volumes: next volume typed at the prompt" 0 $?
check "volumes: prompt shown" 1 "$(grep -c 'vol.part2.kiv' vol.out | awk '{print ($1 > 0)}')"
cmp -s payload/sub/random.bin out-vol/sub/random.bin; check "volumes: split file whole" 0 $?
./vol.part1.sfx -s2 -dout-vol2 < /dev/null > vol2.out 2>&1
check "volumes: no answer cancels the volume (warning)" 1 $?
check "volumes: nothing half written" no "$(has out-vol2/sub/random.bin)"

# --- the English catalogue -------------------------------------------------------------------
catalog=$source_dir/examples/kivsfx-english.msg
printf 'License\r\n{\r\nTerms.\r\n}\r\nShortcut=D,a.txt\r\n' > en.script
# Plain, so that the copy below can be damaged inside a stored file.
"$kivpack" create --no-solid --sfx "$kivsfx" --messages "$catalog" --comment en.script en.sfx payload/a.txt payload/sub > /dev/null
check "kivpack --messages" 0 $?
chmod +x en.sfx
{
  printf '1\nout-en\n' | ./en.sfx
  printf '1\nY\nR\nrenamed.txt\nL\n' | ./en.sfx -s2 -dout-en
  printf '2\n' | ./en.sfx
} > en.out 2>&1
check "English: help text" 1 "$(grep -c 'It may also be typed' en.out)"
check "English: licence buttons" 3 "$(grep -c '\[1\] Accept   \[2\] Decline' en.out)"
check "English: replace prompt" 3 "$(grep -c '^== Confirm file replace ==$' en.out)"
check "English: rename prompt" 1 "$(grep -c '^Rename the file ' en.out)"
check "English: first message line" 2 "$(grep -c '^Extracting files to the folder ' en.out)"
check "English: no Chinese text left" 0 "$(cjk en.out)"
cp en.sfx en-crc.sfx
offset=$(grep -obUa 'beta' en-crc.sfx | head -1 | cut -d: -f1)
printf 'J' | dd of=en-crc.sfx bs=1 seek="$offset" conv=notrunc 2> /dev/null
printf '1\n' | ./en-crc.sfx -s2 -dout-en-crc > en-crc.out 2>&1
check "English: CRC summary" 1 "$(grep -c 'Some installation files are damaged.' en-crc.out)"
check "English: no Chinese text in the summary run" 0 "$(cjk en-crc.out)"
# Without the catalogue the same module speaks its own language.
check "built-in texts are Chinese" yes "$( [ "$(cjk crc.err)" -gt 0 ] && echo yes || echo no)"

# --- shared with the Windows module: archive kinds and script cases ----------------------------
rm -rf tmp/KivSFX0
sfx_run_kinds
sfx_run_script_cases

echo "kivsfx e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
