#!/usr/bin/env bash
# Checks a built Windows module without running it:
#   check_module_image.sh MODULE.exe OBJDUMP
# - at most 400 KiB (the archive and the message block are searched for only
#   near the start of the file);
# - a GUI program (no console window);
# - neither the archive marker (7 bytes, nor its first 6) nor the message
#   block's 13-character start marker (ANSI and UTF-16) anywhere in the image,
#   or the module would find them in itself;
# - imports only from libraries the system always loads from its own folder;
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

allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|shlwapi|msvcrt)\.dll$'
imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)
[ -n "$imports" ] || problem "no import table found"
for dll in $imports; do
  [[ $dll =~ $allowed ]] || problem "imports $dll, which the system may load from the program's folder"
done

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
echo "$module: $size bytes; imports: $(echo $imports)"
