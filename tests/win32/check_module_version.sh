#!/usr/bin/env bash
# The Windows module carries the build's version in its version resource:
#   check_module_version.sh MODULE.exe VERSION
# The resource holds UTF-16LE texts: "VS_VERSION_INFO", then the string
# table with FileVersion and ProductVersion, each followed by its value.
set -uo pipefail
python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
version = sys.argv[2]
def u(s): return s.encode('utf-16-le')
failures = 0
if u('VS_VERSION_INFO') not in data:
    print('FAIL: no version resource'); failures += 1
for key in ('FileVersion', 'ProductVersion'):
    at = data.find(u(key) + b'\0\0')
    if at < 0:
        print(f'FAIL: no {key}'); failures += 1; continue
    # The value follows the key's terminator, aligned to 4 bytes.
    value = at + len(u(key)) + 2
    value += (-value) % 4
    if not data[value:].startswith(u(version)):
        print(f'FAIL: {key} is not {version}: {data[value:value+32]!r}'); failures += 1
    else:
        print(f'ok: {key} {version}')
sys.exit(1 if failures else 0)
PY
