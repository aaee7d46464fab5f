# shellcheck shell=bash
# What the Windows module's wine tests share; sourced after the script has
# set `module`, `wine_run` and `kivpack` (native, or a .exe run under wine).
# Gives a scratch folder `work` (removed at exit), `check NAME EXPECTED
# ACTUAL` counting `failures`, `winpath` (a Unix path as the module names it)
# and `pack` (kivpack). Programs run in the template prefix beside the module,
# wherever the program itself lies.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export KIV_WINE_ROOT=${KIV_WINE_ROOT:-$(dirname "$module")/wine}
pack() {
  if [[ $kivpack == *.exe ]]; then bash "$wine_run" "$kivpack" "$@"; else "$kivpack" "$@"; fi
}
