#!/usr/bin/env bash
# Libraries planted beside the module (a download folder) must never run.
# A test-only DLL that leaves "NAME.loaded" beside itself when it is loaded is
# copied into the folder under the names the module loads at run time and
# those a Windows program commonly pulls in, and wine is told to prefer such
# native copies over its own. A loader in that folder first finds the copies
# that wine's own system libraries load at every start (left out below), then
# shows with the plain LoadLibraryW search that every other copy runs (so this
# test can fail); then the module runs from the folder, silently (-s1) and
# with its start dialog (-s2: the dialog opens and starts by itself; null
# graphics driver), and no copy may have run while the extraction still works.
# Usage: planted_dll.sh MODULE.exe WINE_RUN KIVPACK PLANTED.dll LOADER.exe
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
planted=$(realpath "$4")
loader=$(realpath "$5")
source "$(dirname "$0")/wine_test_lib.sh"
export KIV_WINE_GRAPHICS=null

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

cp "$loader" "$app/loader.exe"
imports_of() {
  x86_64-w64-mingw32-objdump -p "$1" 2>/dev/null | awk '/DLL Name:/ {print tolower($3)}' | sort -u
}
missing=$(comm -23 <(imports_of "$module") <(imports_of "$loader"))
check "the loader imports what the module imports" "" "$(echo $missing)"

# wine's own system libraries load some libraries while a program starts,
# before its first line runs (its user32 imports version and loads uxtheme,
# its comctl32 imports imm32, its shell32 imports shlwapi), and look for them
# in the program's folder first. Windows takes those from its known-DLL list
# or from the system folder by full path, so the module runs leave them out.
# They are the marks the loader leaves when it starts with nothing to load;
# a planted copy exports nothing, so a start may fail on one: then its marks
# are moved away and the loader starts again, until it starts with none.
left_out=""
for attempt in 1 2 3 4 5 6; do
  bash "$wine_run" "$app/loader.exe" >/dev/null 2>&1
  status=$?
  found=$(markers | sed 's/\.dll\.loaded//g')
  [ -z "$found" ] && break
  left_out+=" $found"
  for n in $found; do rm "$app/$n.dll" "$app/$n.dll.loaded"; done
done
check "the loader starts once the libraries wine loads at start are gone" "0 " "$status $found"
echo "left out of the module runs (loaded by wine's system libraries at start):$left_out"
# The libraries the loader imports itself are loaded already (comctl32 bound
# by the manifest to the system's side-by-side copy): the plain search shows
# nothing for them, the module runs still plant them.
direct=" $(imports_of "$loader" | sed 's/\.dll$//' | tr '\n' ' ') "
rest=""
for n in $names; do
  case " $left_out $direct " in *" $n "*) ;; *) rest+=" $n" ;; esac
done

# The unprotected load: each planted copy is picked up and runs.
bash "$wine_run" "$app/loader.exe" $(for n in $rest; do printf '%s.dll ' "$n"; done) >/dev/null 2>&1
check "the plain search loads every planted copy" 0 $?
for n in $rest; do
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
