#!/usr/bin/env bash
# Checks that the programs we ship carry neither debug information nor a
# symbol table:
#   check_stripped.sh OBJDUMP CONTROL PROGRAM...
# CONTROL is a program of the same build that keeps its debug information (a
# test program); the check must find it there, or it proves nothing.
set -uo pipefail
objdump=$1
control=$2
shift 2
fail=0

# Prints what a file carries that a shipped program must not.
leftovers() {
  local file=$1 sections symbols
  sections=$("$objdump" -h "$file") || { echo "unreadable"; return; }
  grep -Eo '[[:space:]]\.(debug|zdebug|stab)[._a-z]*' <<<"$sections" | tr -d ' \t' | sort -u | tr '\n' ' '
  symbols=$("$objdump" -t "$file" 2>&1 | sed '1,/^SYMBOL TABLE:/d' | grep -cv '^no symbols$\|^$')
  [ "$symbols" -eq 0 ] || echo "symbol table ($symbols entries)"
}

for program in "$@"; do
  found=$(leftovers "$program")
  if [ -n "$found" ]; then
    echo "FAIL: $program carries $found" >&2
    fail=1
  fi
done
if [ -z "$(leftovers "$control")" ]; then
  echo "FAIL: no debug information found in $control, which has some: the check is blind" >&2
  fail=1
fi
exit $fail
