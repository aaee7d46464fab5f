#!/usr/bin/env bash
# Refuses includes that run against the layers' direction:
#   support <- crypt, unpack <- archive <- extract <- sfx/logic <- sfx/console, sfx/win32
# (tools/ and tests/ may use everything of src/; src/ never uses tools/).
# Prints each offending include as FILE:LINE: INCLUDE and exits 1 when there is
# one. Usage: scripts/check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$(realpath "$0")")/..}
cd "$root"

allowed() {  # allowed LAYER TARGET
  local layer=$1 target=$2
  case "$layer" in
    support) [[ $target == support ]] ;;
    crypt) [[ $target =~ ^(support|crypt)$ ]] ;;
    unpack) [[ $target =~ ^(support|unpack)$ ]] ;;
    archive) [[ $target =~ ^(support|crypt|unpack|archive)$ ]] ;;
    extract) [[ $target =~ ^(support|crypt|unpack|archive|extract)$ ]] ;;
    sfx/logic) [[ $target =~ ^(support|crypt|unpack|archive|extract|sfx/logic)$ ]] ;;
    sfx/console) [[ $target =~ ^(support|crypt|unpack|archive|extract|sfx/logic|sfx/console)$ ]] ;;
    sfx/win32) [[ $target =~ ^(support|crypt|unpack|archive|extract|sfx/logic|sfx/win32)$ ]] ;;
    *) return 1 ;;
  esac
}

layer_of() {  # the layer of a path below src/
  case "$1" in
    src/sfx/*) local rest=${1#src/sfx/}; echo "sfx/${rest%%/*}" ;;
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
  esac
}

status=0
while IFS= read -r file; do
  layer=$(layer_of "$file")
  while IFS=: read -r line include; do
    path=${include#*\"}
    path=${path%%\"*}
    [[ $path == */* ]] || continue  # a file of the same folder
    if [[ $path == sfx/*/* ]]; then
      target=sfx/${path#sfx/}
      target=${target%/*}
    else
      target=${path%%/*}
    fi
    if [[ $target == kivpack || $target == tools ]] || ! allowed "$layer" "$target"; then
      echo "$file:$line: $path ($layer may not include $target)"
      status=1
    fi
  done < <(grep -n '^#include "' "$file" | sed 's/^\([0-9]*\):#include /\1:/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)
exit $status
