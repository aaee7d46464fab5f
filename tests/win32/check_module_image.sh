#!/usr/bin/env bash
# Checks a built Windows module without running it:
#   check_module_image.sh MODULE.exe OBJDUMP
# - at most 400 KiB (the archive and the message block are searched for only
#   near the start of the file);
# - a GUI program (no console window);
# - neither the archive marker (7 bytes, nor its first 6) nor the message
#   block's 13-character start marker (ANSI and UTF-16) anywhere in the image,
#   or the module would find them in itself;
# - the machine its name says (x86 or x86-64);
# - imports, ordinary and delay-loaded, only from libraries the system always
#   loads from its own folder;
# - the manifest: runs as invoker, common controls 6, DPI aware, Vista and 7.
set -euo pipefail
module=$1
objdump=$2
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

size=$(stat -c %s "$module")
[ "$size" -le 409600 ] || problem "$module is $size bytes, more than 409600"

headers=$("$objdump" -p "$module")
grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]+\(Windows GUI\)' <<<"$headers" || problem "subsystem is not Windows GUI"

python3 - "$module" <<'PY' || fail=1
import sys
data = open(sys.argv[1], "rb").read()
archive = bytes([0x4B, 0x69, 0x76, 0x21, 0x1A, 0x07])
messages = "**" + "*messages***"[:11]
bad = 0
for name, marker in (("archive marker (6 bytes)", archive),
                     ("message block marker (ANSI)", messages.encode("ascii")),
                     ("message block marker (UTF-16)", messages.encode("utf-16-le"))):
    at = data.find(marker)
    if at >= 0:
        print(f"FAIL: {name} found at offset {at}", file=sys.stderr)
        bad = 1
    # The search itself sees a marker that is there (at an odd offset too).
    if (b"x" + data[:1001] + marker).find(marker) != 1002:
        print(f"FAIL: the search misses an appended {name}", file=sys.stderr)
        bad = 1
sys.exit(bad)
PY

# Both import tables, the ordinary one and the delay-load one, read from the
# PE file itself, and every import-style (ASCII) library name in the image. The allowed names are libraries the system always takes from
# its own folder; comctl32 only because the manifest (checked below) binds it
# to the side-by-side version 6.
tables=$(python3 - "$module" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
optional = pe + 24
magic = struct.unpack_from("<H", data, optional)[0]
image_base = struct.unpack_from("<I" if magic == 0x10B else "<Q", data, optional + (28 if magic == 0x10B else 24))[0]
count_at = optional + (92 if magic == 0x10B else 108)
count = struct.unpack_from("<I", data, count_at)[0]
def directory(i):
    return struct.unpack_from("<II", data, count_at + 4 + 8 * i) if i < count else (0, 0)
table = optional + optional_size
spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]
def offset(rva):
    for vsize, va, rawsize, raw in spans:
        if va <= rva < va + max(vsize, rawsize):
            return raw + rva - va
    raise ValueError(f"RVA {rva:#x} outside the sections")
def name(rva):
    at = offset(rva)
    return data[at:data.index(b"\0", at)].decode("ascii").lower()
print("machine", {0x14C: "x86", 0x8664: "x86-64"}.get(machine, hex(machine)))
rva, size = directory(1)
if rva:
    at = offset(rva)
    while True:
        lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, at)
        if name_rva == 0 and thunks == 0:
            break
        print("import", name(name_rva))
        at += 20
rva, size = directory(13)
if rva:
    at = offset(rva)
    while True:
        attributes, name_rva = struct.unpack_from("<II", data, at)
        if name_rva == 0:
            break
        # Old-style descriptors hold virtual addresses, not RVAs.
        print("delay", name(name_rva if attributes & 1 else name_rva - image_base))
        at += 32
# GNU ld leaves the delay-load directory empty for dlltool's delay-import
# libraries: their descriptors and the library names (ASCII, like every import
# name) are only in the sections. Names the module loads itself are UTF-16.
for found in sorted(set(re.findall(rb"[A-Za-z0-9_.-]+\.[dD][lL][lL](?![A-Za-z0-9_])", data))):
    print("named", found.decode("ascii").lower())
PY
) || problem "cannot read the import tables"
case "$(basename "$module")" in
  *win32*) want=x86 ;;
  *win64*) want=x86-64 ;;
  *) want=$(awk '$1 == "machine" {print $2}' <<<"$tables") ;;
esac
[ "$(awk '$1 == "machine" {print $2}' <<<"$tables")" = "$want" ] || problem "the image is not for $want"
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|shlwapi|msvcrt)\.dll$'
imports=$(awk '$1 == "import" {print $2}' <<<"$tables" | sort -u)
delayed=$(awk '$1 == "delay" {print $2}' <<<"$tables" | sort -u)
named=$(awk '$1 == "named" {print $2}' <<<"$tables" | sort -u)
[ -n "$imports" ] || problem "no import table found"
for dll in $imports $delayed; do
  [[ $dll =~ $allowed ]] || problem "imports $dll, which the system may load from the program's folder"
done
# GCC's x86 start-up code asks for its DLL runtime with GetModuleHandle
# (to hand it the unwind tables when it is already in the process) and never
# loads it, so its name is no import.
for dll in $named; do
  [ "$dll" = libgcc_s_dw2-1.dll ] && continue
  [[ $dll =~ $allowed ]] || problem "names $dll as an import (a delay-loaded one?), which the system may load from the program's folder"
done
objdump_imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)
[ "$objdump_imports" = "$imports" ] || problem "objdump reads other imports: $(echo $objdump_imports)"

manifest=$(python3 - "$module" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"<assembly")
end = data.find(b"</assembly>", start)
print(data[start:end + 11].decode("utf-8") if start >= 0 and end > start else "")
PY
)
[ -n "$manifest" ] || problem "no manifest"
for needle in 'level="asInvoker"' 'uiAccess="false"' 'name="Microsoft.Windows.Common-Controls"' \
  'version="6.0.0.0"' '>true</dpiAware>' '{e2011457-1546-43c5-a5fe-008deee3d3f0}' \
  '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}'; do
  grep -qF -- "$needle" <<<"$manifest" || problem "manifest lacks $needle"
done

if [ $fail -ne 0 ]; then exit 1; fi
echo "$module: $size bytes, $want; imports: $(echo $imports)${delayed:+; delay-loaded: $(echo $delayed)}"
