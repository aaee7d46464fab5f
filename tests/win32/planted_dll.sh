#!/usr/bin/env bash
# Libraries planted beside the module (a download folder) must never run.
# A test-only DLL that leaves "NAME.loaded" beside itself when it is loaded is
# copied into the folder under the names the module loads at run time and
# those a Windows program commonly pulls in, and wine is told to prefer such
# native copies over its own. First a loader in that folder, with the plain
# LoadLibraryW search, shows that every planted copy runs (so this test can
# fail); then the module runs from the folder, silently (-s1) and with its
# start dialog (-s2, the null graphics driver), and no copy may have run while
# the extraction still works.
# Usage: planted_dll.sh MODULE.exe WINE_RUN KIVPACK PLANTED.dll LOADER.exe
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
planted=$(realpath "$4")
loader=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export KIV_WINE_GRAPHICS=null
# The prefix template of the unit tests, beside the module.
export KIV_WINE_ROOT=$(dirname "$module")/wine
pack() {
  if [[ $kivpack == *.exe ]]; then bash "$wine_run" "$kivpack" "$@"; else "$kivpack" "$@"; fi
}

# The rich-edit libraries the module loads (and the newer one), the libraries
# its dialogs, shell and COM calls reach, and those that installers have been
# caught loading from their own folder.
names="riched20 riched32 msftedit comctl32 comdlg32 shlwapi uxtheme dwmapi version cryptbase
  cryptsp propsys profapi userenv wtsapi32 winmm secur32 sspicli netapi32 textshaping windowscodecs
  oleacc msimg32 imm32 setupapi cabinet"
app=$work/app
mkdir -p "$app" "$work/payload/sub"
for n in $names; do cp "$planted" "$app/$n.dll"; done
export KIV_WINE_DLLOVERRIDES="$(echo $names | tr ' ' ',')=n,b"
markers() { (cd "$app" && ls *.loaded 2>/dev/null | tr '\n' ' ' | sed 's/ $//'); }

# The unprotected load: each planted copy is picked up and runs.
cp "$loader" "$app/loader.exe"
bash "$wine_run" "$app/loader.exe" $(for n in $names; do printf '%s.dll ' "$n"; done) >/dev/null 2>&1
check "the plain search loads every planted copy" 0 $?
for n in $names; do
  check "planted $n.dll ran under the plain search" yes "$([ -e "$app/$n.dll.loaded" ] && echo yes || echo no)"
done
rm -f "$app"/*.loaded "$app/loader.exe"

printf 'alpha\r\n' > "$work/payload/a.txt"
head -c 100000 /dev/urandom > "$work/payload/sub/random.bin"
printf 'Title=Kivtool planted\r\n' > "$work/script.txt"
pack create --sfx "$module" --comment "$work/script.txt" "$app/setup.exe" "$work/payload" >/dev/null
check "kivpack made the self-extracting file" yes "$([ -s "$app/setup.exe" ] && echo yes || echo no)"

for mode in -s1 -s2; do
  dest=$work/dest$mode
  mkdir -p "$dest"
  bash "$wine_run" "$app/setup.exe" $mode "-d$(winpath "$dest")" >/dev/null 2>&1
  check "module run $mode exits with 0" 0 $?
  check "module run $mode: no planted library ran" "" "$(markers)"
  for f in a.txt sub/random.bin; do
    check "module run $mode: $f extracted" same "$(cmp -s "$work/payload/$f" "$dest/payload/$f" && echo same || echo different)"
  done
  rm -f "$app"/*.loaded
done

[ $failures -eq 0 ]
