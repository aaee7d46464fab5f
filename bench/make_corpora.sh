#!/usr/bin/env bash
# Builds the benchmark corpora from files of this machine, deterministically
# (paths in byte order, fixed size cap). Usage: make_corpora.sh OUTDIR [MIB]
#
#   text        /usr/share/doc, with every .gz file unpacked; text files only
#   source      C and C++ headers and sources under /usr/include
#   executables ELF executables and shared objects from /usr/bin, then /usr/lib
#   compressed  existing .gz and .xz files under /usr/share, then /usr/lib
#
# Each corpus is a folder OUTDIR/NAME of real files (paths kept below it)
# totalling at least MIB mebibytes (default 24); a corpus whose marker
# OUTDIR/.NAME.complete exists is kept as it is.
set -euo pipefail
export LC_ALL=C

out=${1:?output folder}
cap=$(( ${2:-24} * 1024 * 1024 ))
mkdir -p "$out"

# Reads NUL-separated paths on stdin; copies each through the filter function
# $2 into corpus $1 until the cap is reached. A filter returns false to skip a
# file and leaves the path it wrote in $written.
written=
fill() {
  local name=$1 filter=$2 dir="$out/$1" total=0 path rel dest size
  if [[ -f "$out/.$name.complete" ]]; then return; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  while IFS= read -r -d '' path; do
    rel=${path#/}
    dest="$dir/$rel"
    mkdir -p "$(dirname "$dest")"
    written=$dest
    if ! "$filter" "$path" "$dest"; then rm -f "$written"; continue; fi
    size=$(stat -c %s "$written")
    total=$(( total + size ))
    if (( total >= cap )); then break; fi
  done
  if (( total < cap )); then
    echo "corpus $name: only $total bytes found on this machine" >&2
    exit 1
  fi
  echo "$total" > "$out/.$name.complete"
}

# text: unpack .gz, keep files that are text (no NUL byte).
text_filter() {
  local src=$1 dest=$2
  if [[ $src == *.gz ]]; then
    dest=${dest%.gz}
    written=$dest
    gzip -dc "$src" > "$dest" 2>/dev/null || return 1
  else
    cp "$src" "$dest"
  fi
  # Binary files hold NUL bytes.
  ! grep -qaP '\x00' "$dest"
}

copy_filter() { cp "$1" "$2"; }

elf_filter() {
  [[ $(head -c 4 "$1" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || return 1
  cp "$1" "$2"
}

# Process substitution rather than a pipe: fill stops reading at the cap.
fill text text_filter < <(find /usr/share/doc -type f -print0 | sort -z)
fill source copy_filter < <(find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \
  -o -name '*.hh' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.tcc' \
  -o -name '*.inc' -o -name '*.def' \) -print0 | sort -z)
fill executables elf_filter < <(find /usr/bin -type f -print0 | sort -z
  find /usr/lib -type f -name '*.so*' -print0 | sort -z)
fill compressed copy_filter < <(find /usr/share -type f \( -name '*.gz' -o -name '*.xz' \) -print0 |
  sort -z; find /usr/lib -type f \( -name '*.gz' -o -name '*.xz' \) -print0 | sort -z)
