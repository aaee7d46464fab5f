# shellcheck shell=bash
# Cases of the self-extracting modules shared by both end-to-end suites:
# tests/e2e/kivsfx_e2e.sh (the Linux module) and tests/win32/sfx_wine_e2e.sh
# (the Windows module under wine). Sourced, not run; it sits outside the
# folder whose *.sh files become tests.
#
# A suite sets these, then calls sfx_run_kinds and sfx_run_script_cases:
#   SFX_SYSTEM   linux | windows
#   SFX_WORK     scratch folder (Unix path); the suite has cd'ed into it
#   SFX_EXT      extension of a self-extracting file: sfx | exe
#   SFX_SEP      the module's separator in the names it hands out: / | \
#   SFX_Q        what the setup program's argument list keeps of a quote
#                (cmd's %* keeps it, the shell's $* does not)
#   SFX_SETUP    name of the setup program in the payload (setup.sh | setup.cmd)
#   SFX_TEMP     the system's temporary folder as the module names it
#   SFX_SETUP_LOG, SFX_PRE_LOG   Unix paths of the logs that the setup and
#                presetup programs write (KEY=VALUE lines)
# and defines these functions:
#   check NAME EXPECTED ACTUAL
#   SFX_MODULE   the module (Unix path)
#   sfx_pack OUT [kivpack options...] PATH...   kivpack create --sfx MODULE
#   sfx_exec OUTPUT-FILE SFX-FILE SWITCHES...   runs the module with no input,
#                its output into OUTPUT-FILE; prints the exit code
#   sfx_module_path UNIX-PATH    the same place as the module names it
#   sfx_unix_path MODULE-PATH    and back
#   sfx_programs_dir             Unix path of the program-files folder
#   sfx_shortcut_file desktop|menu REL   Unix path of the link REL would make
#   sfx_saved_path VALUE-NAME    prints the saved folder of that value
#   sfx_set_saved_path VALUE-NAME FOLDER
#   sfx_make_setup DIR           writes the setup program into DIR; it writes
#                "args=", "sfxname=", "sfxcmd=" and "pwd=" lines to
#                SFX_SETUP_LOG
#   sfx_make_presetup FILE       a program that writes "args=", "pwd=" and
#                "seen=sub|none" (whether DIR/sub exists yet) to SFX_PRE_LOG;
#                the suite exports PRESETUP_PROGRAM as the module names it

sfx_has() { [ -e "$1" ] && echo yes || echo no; }

# Placeholders of scripts and expected values.
#   @S@ separator   @Q@ kept quote   @SETUP@ setup program   @DEST@ destination
#   @SFX@ the self-extracting file   @WORK@ scratch folder   @TEMP@ temp folder
# (all as the module names them).
# With a fourth argument "script" the values are escaped for printf %b.
sfx_fill() {  # sfx_fill TEXT DEST-MODULE-FORM SFX-MODULE-FORM [script]
  local t=$1 name value
  for name in S Q SETUP DEST SFX WORK TEMP; do
    case $name in
      S) value=$SFX_SEP ;; Q) value=$SFX_Q ;; SETUP) value=$SFX_SETUP ;; DEST) value=$2 ;; SFX) value=$3 ;;
      WORK) value=$(sfx_module_path "$SFX_WORK") ;; TEMP) value=$SFX_TEMP ;;
    esac
    [ "${4:-}" = script ] && value=${value//\\/"\\\\"}
    t=${t//@$name@/"$value"}
  done
  printf '%s' "$t"
}

# --- archive kinds ---------------------------------------------------------------
# One payload for every kind: text (PPM), the module's x86 code (the x86 filter), 16-bit
# samples (delta/audio), random bytes (stored by the automatic choice), and a
# folder. Every file gets one fixed modification time.
sfx_kind_payload() {
  mkdir -p kinds/sub/deeper
  awk 'BEGIN { for (i = 1; i <= 1500; i++)
    printf "Line %d of the text: part %d packs %d words into %s.\n", i, i % 7, i * 37 % 101, (i % 3 ? "plain" : "rich") }' \
    < /dev/null > kinds/text.txt
  head -c 120000 "$SFX_MODULE" > kinds/prog.bin
  LC_ALL=C awk 'BEGIN { for (i = 0; i < 40000; i++) { v = int(12000 * sin(i / 9.0)) + 32768; printf "%c%c", v % 256, int(v / 256) } }' \
    < /dev/null > kinds/sub/wave.bin
  head -c 100000 /dev/urandom > kinds/sub/random.bin
  printf 'deep\r\n' > kinds/sub/deeper/d.txt
  : > kinds/sub/empty.txt
  find kinds -exec touch -h -d '2021-02-03 04:05:06 UTC' {} +
}

# sfx_kind NAME SWITCHES KIVPACK-OPTIONS... ; @PW@ is the password file.
# Archives are solid unless --no-solid: the kinds of one method each are
# plain, the solid one switches between PPM and LZ (level 5).
sfx_kinds() {
  sfx_kind store '' --method store --no-solid
  sfx_kind lz '' --method lz --no-solid
  sfx_kind ppm '' --method ppm --no-solid
  sfx_kind e8e9 '' --method lz --filter e8e9 --no-solid
  sfx_kind delta '' --method lz --filter delta:2 --no-solid
  sfx_kind audio '' --method lz --filter audio:2 --no-solid
  sfx_kind solid '' --level 5
  sfx_kind crypt -psecret --password-file @PW@
  sfx_kind crypt-headers -psecret --password-file @PW@ --encrypt-headers --no-solid
  sfx_kind volumes '' --volume-size @VOLSIZE@
}

sfx_kind() {
  local name=$1 switches=$2 out options=() o
  shift 2
  for o in "$@"; do
    o=${o//@PW@/$SFX_WORK/kinds.pw}
    o=${o//@VOLSIZE@/$(( $(stat -c %s "$SFX_MODULE") + 120000 ))}
    options+=("$o")
  done
  out=$SFX_WORK/kind-$name.$SFX_EXT
  (cd kinds && sfx_pack "$out" "${options[@]}" text.txt prog.bin sub > /dev/null) ||
    { check "$name: kivpack create" 0 1; return; }
  if [ "$name" = volumes ]; then
    out=$SFX_WORK/kind-$name.part1.$SFX_EXT
    check "$name: at least two volumes" yes "$(sfx_has "$SFX_WORK/kind-$name.part2.kiv")"
  fi
  local mode dest status f
  for mode in -s1 -s2; do
    dest=$SFX_WORK/out-kind-$name$mode
    # shellcheck disable=SC2086
    status=$(sfx_exec "$SFX_WORK/kind-$name$mode.out" "$out" $mode "-d$(sfx_module_path "$dest")" $switches)
    check "$name $mode: exit code" 0 "$status"
    for f in text.txt prog.bin sub/wave.bin sub/random.bin sub/deeper/d.txt sub/empty.txt; do
      check "$name $mode: $f byte for byte" same "$(cmp -s "kinds/$f" "$dest/$f" && echo same || echo different)"
    done
    for f in text.txt sub/random.bin sub/deeper/d.txt; do
      check "$name $mode: $f modification time" "$(stat -c %Y "kinds/$f")" "$(stat -c %Y "$dest/$f" 2>/dev/null)"
    done
  done
}

sfx_run_kinds() {
  sfx_kind_payload
  printf 'secret\n' > kinds.pw
  sfx_kinds
}

# --- script cases ------------------------------------------------------------------
# sfx_case NAME SYSTEMS EXIT DEST SWITCHES SCRIPT [STEP...]
#   SYSTEMS   both | linux | windows
#   DEST      d               -d with a fresh folder out-NAME
#             programs/NAME   no -d: the script's Path puts it in the
#                             program-files folder
#             saved/NAME      no -d, Path=NAME with SavePath: a folder
#                             saved-NAME is stored as NAME's saved folder first
#             temp            TempMode: the folder is the setup log's pwd
#             work/REL        -d with the scratch folder's REL
#   SWITCHES  blank separated, placeholders filled
#   SCRIPT    printf %b text, placeholders filled
# Steps before the run:
#   +file REL TEXT       a file in the destination
#   +newer REL TEXT      the same, dated in the future
#   +outside NAME TEXT   a file in the scratch folder
#   +damage              the first "alpha" of the file (a.txt's stored data;
#                        such a case packs with --no-solid) becomes "Jlpha"
# Checks after the run (REL relative to the destination; VALUE filled):
#   file REL TEXT | same REL (payload) | absent REL | outside NAME TEXT
#   log setup|pre KEY=VALUE   a line of that program's log
#   logpart setup KEY=VALUE   the line holds VALUE
#   nolog setup|pre           the program did not run
#   shortcut desktop|menu REL
#   saved VALUE               the saved folder of the script's Path
#   tempgone                  the setup log's pwd is gone
#   shows REGEX               a line the module showed matches: on Linux its
#                             output; on Windows the texts of the boxes and
#                             dialogs that the suite answered with OK/Close
#                             (a case with this check sets SFX_ANSWER=yes)
#   quiet                     (Linux only) nothing shown
# A step or check written SYSTEM:STEP applies on that system only.
sfx_script_cases() {
  sfx_case path-setup both 0 programs/FullApp -s2 \
    'Path=FullApp\r\nSavePath\r\nSetup=@SETUP@ one "two words"\r\nShortcut=D,a.txt,,A description,Alpha\r\nShortcut=P,sub\\b.txt,Group\r\nDelete=old*.tmp\r\n' \
    '+file old1.tmp x' '+file keep.tmp x' \
    'file a.txt alpha' 'file sub/b.txt beta' 'same sub/random.bin' \
    'absent old1.tmp' 'file keep.tmp x' \
    'log setup args=one @Q@two words@Q@' 'log setup pwd=@DEST@' 'log setup sfxname=@SFX@' \
    'shortcut desktop Alpha' 'shortcut menu Group/b.txt' 'saved @DEST@'
  # A second run offers the saved folder (here changed by hand) instead.
  sfx_case savepath-second both 0 saved/FullApp -s2 'Path=FullApp\r\nSavePath\r\n' 'file a.txt alpha'
  sfx_case setup-sp both 0 d '-s2 -sp--from-switch' 'Title=Plain\r\nSetup=@SETUP@ from-script\r\n' \
    'log setup args=--from-switch' 'logpart setup sfxcmd=-s2 -sp--from-switch'
  sfx_case silent-s1 both 0 d -s1 'Title=Plain\r\nSetup=@SETUP@\r\n' 'file a.txt alpha' 'log setup args=' 'quiet'
  # Presetup runs before anything is extracted; Silent=1 needs no switch.
  sfx_case presetup-update both 0 d '' 'Silent=1\r\nUpdate=U\r\nPresetup=%PRESETUP_PROGRAM% before\r\n' \
    '+newer a.txt newer' \
    'log pre args=before' 'log pre pwd=@DEST@' 'log pre seen=none' 'quiet' \
    'file a.txt newer' 'file sub/b.txt beta'
  sfx_case overwrite-keep both 0 d -s2 'Overwrite=2\r\n' '+file a.txt old' \
    'file a.txt old' 'file sub/b.txt beta' 'linux:nooutput ^\[Y\]'
  sfx_case delete-escape both 0 d -s2 \
    'Delete=..@S@outside1.txt\r\nDelete=../outside2.txt\r\nDelete=@WORK@@S@outside3.txt\r\n' \
    '+outside outside1.txt keep' '+outside outside2.txt keep' '+outside outside3.txt keep' \
    'outside outside1.txt keep' 'outside outside2.txt keep' 'outside outside3.txt keep' 'file a.txt alpha'
  sfx_case setup-missing both 1 d -s2 'Setup=no-such-program --flag\r\n' \
    'file a.txt alpha' 'shows 无法打开 .*no-such-program'
  sfx_case tempmode both 0 temp -s2 'TempMode\r\nSetup=@SETUP@ in-temp\r\n' \
    'log setup args=in-temp' 'log setup sfxname=@SFX@' 'log setup pwd=@TEMP@@S@KivSFX0' 'tempgone'
  sfx_case unusable-dest both 1 work/blocker/sub -s2 'Title=Plain\r\nSetup=@SETUP@\r\n' \
    '+outside blocker x' 'nolog setup' 'shows 文件夹无法访问'
  sfx_case damaged both 3 d -s1 'Title=Damaged\r\nSetup=@SETUP@\r\n' '+damage' \
    'absent a.txt' 'file sub/b.txt beta' 'nolog setup' 'shows 某些安装文件被破坏'
  sfx_case shortcut-startmenu windows 0 d -s2 'Shortcut=S,a.txt,Kiv\r\nShortcut=T,sub\\b.txt\r\n' \
    'shortcut startmenu Kiv/a.txt' 'shortcut startup b.txt'
}

# The destination's Unix path and module form for DEST; may prepare it.
sfx_case_dest() {  # sets dest and dest_mod, and the -d switch in dest_switch
  local name=$1 dest_kind=$2
  dest_switch=''
  case $dest_kind in
    d) dest=$SFX_WORK/out-$name ;;
    programs/*) dest=$(sfx_programs_dir)/${dest_kind#programs/} ;;
    saved/*)
      dest=$SFX_WORK/saved-${dest_kind#saved/}
      sfx_set_saved_path "$(sfx_saved_value_name "${dest_kind#saved/}")" "$(sfx_module_path "$dest")" ;;
    temp) dest='' ;;
    work/*) dest=$SFX_WORK/${dest_kind#work/} ;;
  esac
  case $dest_kind in d | work/*) dest_switch="-d$(sfx_module_path "$dest")" ;; esac
  dest_mod=''
  [ -n "$dest" ] && dest_mod=$(sfx_module_path "$dest")
  return 0
}

# The value name of a saved folder: the Path's full form, separators and
# colons made percent signs.
sfx_saved_value_name() {
  local v
  v=$(sfx_module_path "$(sfx_programs_dir)/$1")
  v=${v//\\/%}
  v=${v//\//%}
  printf '%s' "${v//:/%}"
}

# The module does not wait for a setup program outside temporary mode: the
# line may still be on its way. Waits up to 10 s for it.
sfx_log_value() {  # sfx_log_value LOG KEY
  local i
  for i in $(seq 100); do
    [ -f "$1" ] && tr -d '\r' < "$1" | grep -q "^$2=" && break
    sleep 0.1
  done
  if [ -f "$1" ]; then tr -d '\r' < "$1" | sed -n "s/^$2=//p" | head -1; else printf '(no log)'; fi
}

sfx_case() {
  local name=$1 systems=$2 exit_code=$3 dest_kind=$4 switches=$5 script=$6
  shift 6
  [ "$systems" = both ] || [ "$systems" = "$SFX_SYSTEM" ] || return 0
  local dest dest_mod dest_switch sfx="$SFX_WORK/case-$name.$SFX_EXT" step verb a b
  sfx_case_dest "$name" "$dest_kind"
  local sfx_mod
  sfx_mod=$(sfx_module_path "$sfx")
  script=$(sfx_fill "$script" "$dest_mod" "$sfx_mod" script)
  printf '%b' "$script" > "case-$name.script"
  # A case that damages a.txt's bytes packs a plain archive: the small files
  # are stored as they are, and the files after the damaged one stay whole.
  local solid=()
  [[ " $* " == *" +damage "* ]] && solid=(--no-solid)
  sfx_pack "$sfx" "${solid[@]}" --comment "case-$name.script" payload/a.txt payload/sub "payload/$SFX_SETUP" > /dev/null ||
    { check "$name: kivpack create" 0 1; return; }
  rm -f "$SFX_SETUP_LOG" "$SFX_PRE_LOG"
  local steps=()
  for step in "$@"; do
    case $step in
      linux:* | windows:*) [ "${step%%:*}" = "$SFX_SYSTEM" ] || continue; step=${step#*:} ;;
    esac
    steps+=("$step")
  done
  for step in "${steps[@]}"; do
    read -r verb a b <<< "$step"
    case $verb in
      +file | +newer) mkdir -p "$(dirname "$dest/$a")" && printf '%s\n' "$b" > "$dest/$a"
        [ "$verb" = +newer ] && touch -d '2100-01-01' "$dest/$a" ;;
      +outside) printf '%s\n' "$b" > "$SFX_WORK/$a" ;;
      +damage) printf 'J' | dd of="$sfx" bs=1 conv=notrunc 2> /dev/null \
        seek="$(grep -obUa alpha "$sfx" | head -1 | cut -d: -f1)" ;;
    esac
  done
  local status
  SFX_ANSWER=no
  [[ " ${steps[*]%% *} " == *" shows "* ]] && SFX_ANSWER=yes  # read by the suite's sfx_exec
  # shellcheck disable=SC2046
  status=$(sfx_exec "case-$name.out" "$sfx" $(sfx_fill "$switches" "$dest_mod" "$sfx_mod") ${dest_switch:+"$dest_switch"})
  check "$name: exit code" "$exit_code" "$status"
  if [ "$dest_kind" = temp ]; then
    dest=''
    dest_mod=$(sfx_log_value "$SFX_SETUP_LOG" pwd)
  fi
  local log value expected
  for step in "${steps[@]}"; do
    read -r verb a b <<< "$step"
    b=$(sfx_fill "$b" "$dest_mod" "$sfx_mod")
    case $verb in
      +*) ;;
      file) check "$name: $a" "$b" "$(tr -d '\r' < "$dest/$a" 2>/dev/null)" ;;
      same) check "$name: $a byte for byte" same "$(cmp -s "payload/$a" "$dest/$a" && echo same || echo different)" ;;
      absent) check "$name: $a absent" no "$(sfx_has "$dest/$a")" ;;
      outside) check "$name: $a outside the destination" "$b" "$(cat "$SFX_WORK/$a" 2>/dev/null)" ;;
      log | logpart)
        [ "$a" = setup ] && log=$SFX_SETUP_LOG || log=$SFX_PRE_LOG
        value=$(sfx_fill "${step#* * }" "$dest_mod" "$sfx_mod")
        expected=${value#*=}
        value=$(sfx_log_value "$log" "${value%%=*}")
        if [ "$verb" = logpart ]; then
          [[ $value == *"$expected"* ]] && value=$expected
        fi
        check "$name: $a ${step#* * }" "$expected" "$value" ;;
      nolog)
        [ "$a" = setup ] && log=$SFX_SETUP_LOG || log=$SFX_PRE_LOG
        check "$name: $a program did not run" no "$(sfx_has "$log")" ;;
      shortcut) check "$name: $a shortcut $b" yes "$(sfx_has "$(sfx_shortcut_file "$a" "$b")")" ;;
      saved) check "$name: saved folder" "$(sfx_fill "$a" "$dest_mod" "$sfx_mod")" \
        "$(sfx_saved_path "$(sfx_saved_value_name "${dest_kind#*/}")")" ;;
      tempgone)
        check "$name: temporary folder named" yes "$([ -n "$dest_mod" ] && echo yes || echo no)"
        check "$name: temporary folder removed" no "$(sfx_has "$(sfx_unix_path "$dest_mod")")" ;;
      shows) check "$name: shows $a" yes \
        "$(tr -d '\r' < "case-$name.out" | grep -qE "${step#shows }" && echo yes || echo no)" ;;
      nooutput) check "$name: no output matches $a" no \
        "$(grep -qE "${step#nooutput }" "case-$name.out" && echo yes || echo no)" ;;
      quiet) [ "$SFX_SYSTEM" = linux ] && check "$name: nothing shown" "" "$(cat "case-$name.out")" ;;
      *) check "$name: known step" known "$verb" ;;
    esac
  done
}

# The payload of the script cases (the suites' own cases use it too).
sfx_make_payload() {
  mkdir -p payload/sub
  printf 'alpha\n' > payload/a.txt
  printf 'beta\n' > payload/sub/b.txt
  head -c 200000 /dev/urandom > payload/sub/random.bin
  sfx_make_setup payload
}

sfx_run_script_cases() {
  [ -f "payload/$SFX_SETUP" ] || sfx_make_payload
  sfx_script_cases
}
