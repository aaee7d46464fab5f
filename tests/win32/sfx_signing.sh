#!/usr/bin/env bash
# A self-extracting file signed after kivpack made it (signing comes last, so
# the certificate table lies behind the archive): the signature verifies and
# covers the archive, the module still extracts it under wine64, and kivpack
# lists and tests it without taking the table for damage. Once for a single
# file with a message block, once for the same archive without its end block,
# and once for the first of a set of volumes.
# A throw-away certificate and key are made in the scratch folder; signing and
# verifying use only options that osslsigncode 2.5 and 2.9 share (no
# timestamp server).
# Usage: sfx_signing.sh MODULE.exe WINE_RUN KIVPACK (native, or a .exe)
set -u
module=$(realpath "$1")
wine_run=$(realpath "$2")
kivpack=$(realpath "$3")
source "$(dirname "$0")/wine_test_lib.sh"
export KIV_WINE_GRAPHICS=null
for tool in openssl osslsigncode; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Kivtool test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1
check "throw-away certificate made" 0 $?

sign() {  # sign IN OUT
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Kivtool test" \
    -in "$1" -out "$2" >"$work/sign.log" 2>&1
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }

mkdir -p "$work/payload/sub"
printf 'alpha\r\n' > "$work/payload/a.txt"
printf '乙 beta\n' > "$work/payload/sub/b.txt"
head -c 200000 /dev/urandom > "$work/payload/sub/random.bin"
printf 'Title=Kivtool signed\r\n' > "$work/script.txt"
printf 'dummy="text"\r\n' > "$work/messages.txt"
files="a.txt sub/b.txt sub/random.bin"

# extract_and_list NAME SIGNED.exe: the module's silent run and kivpack's
# list and test on the signed file.
extract_and_list() {
  local name=$1 file=$2 dest=$work/dest-$1
  mkdir -p "$dest"
  bash "$wine_run" "$file" -s1 "-d$(winpath "$dest")" >/dev/null 2>&1
  check "$name: signed file extracts with exit code 0" 0 $?
  for f in $files; do
    check "$name: $f extracted" same "$(cmp -s "$work/payload/$f" "$dest/payload/$f" && echo same || echo different)"
  done
  pack list "$file" 2>&1 | tr -d '\r' > "$work/list-$name.txt"
  check "$name: kivpack list" 0 "${PIPESTATUS[0]}"
  check "$name: list shows the module and the signature" 1 \
    "$(grep -cE "^Self-extracting module: Windows x86-64 GUI, $(stat -c %s "$module") bytes, .*, signed$" "$work/list-$name.txt")"
  check "$name: list reports no damage" 0 "$(grep -ciE 'warning|no end-of-archive' "$work/list-$name.txt")"
  pack test --quiet "$file" >/dev/null 2>&1
  check "$name: kivpack test" 0 $?
}

# One file, with a message block between the module and the archive.
pack create --store --sfx "$module" --messages "$work/messages.txt" --comment "$work/script.txt" \
  "$work/one.exe" "$work/payload" >/dev/null
check "kivpack made the self-extracting file" yes "$([ -s "$work/one.exe" ] && echo yes || echo no)"
sign "$work/one.exe" "$work/one-signed.exe"
check "osslsigncode signs it" 0 $?
verify "$work/one-signed.exe"
check "the signature verifies" 0 $?
# The signature covers the archive: one changed byte of the stored data
# (far from the end, so inside the archive) fails the check.
cp "$work/one-signed.exe" "$work/tampered.exe"
offset=$(( $(stat -c %s "$work/one.exe") - 100000 ))
printf '\x00' | cmp -s - <(dd if="$work/tampered.exe" bs=1 skip=$offset count=1 2>/dev/null) && byte='\x01' || byte='\x00'
printf "$byte" | dd of="$work/tampered.exe" bs=1 seek=$offset conv=notrunc 2>/dev/null
verify "$work/tampered.exe" && tampered=verifies || tampered=fails
check "a changed archive byte breaks the signature" fails "$tampered"
check "the certificate table lies behind the archive" yes \
  "$([ "$(stat -c %s "$work/one-signed.exe")" -gt "$(( $(stat -c %s "$work/one.exe") + 500 ))" ] && echo yes || echo no)"
extract_and_list one "$work/one-signed.exe"
check "one: list shows the message block" 1 "$(grep -c '^Self-extracting module: .*, message block of [0-9]* bytes, ' "$work/list-one.txt")"
pack list "$work/one.exe" 2>&1 | tr -d '\r' | grep -q '^Self-extracting module: .*, not signed$'
check "the unsigned file lists as not signed" 0 $?

# An archive without an end block (an archive may end without one) ends
# where the padding in front of the certificate table starts.
head -c -7 "$work/one.exe" > "$work/noend.exe"
check "the last seven bytes were the end block" 7b "$(tail -c 7 "$work/one.exe" | od -An -tx1 -j2 -N1 | tr -d ' ')"
sign "$work/noend.exe" "$work/noend-signed.exe"
check "osslsigncode signs the archive without an end block" 0 $?
mkdir -p "$work/dest-noend"
bash "$wine_run" "$work/noend-signed.exe" -s1 "-d$(winpath "$work/dest-noend")" >/dev/null 2>&1
check "noend: signed file extracts with exit code 0" 0 $?
check "noend: random.bin extracted" same "$(cmp -s "$work/payload/sub/random.bin" "$work/dest-noend/payload/sub/random.bin" && echo same || echo different)"
pack test --quiet "$work/noend-signed.exe" >/dev/null 2>&1
check "noend: kivpack test" 0 $?

# A set of volumes: the signed first volume ends with the block that points
# to the next volume, then the certificate table.
pack create --store --sfx "$module" --comment "$work/script.txt" \
  --volume-size "$(( $(stat -c %s "$module") + 120000 ))" "$work/vol.exe" "$work/payload" >/dev/null
check "kivpack made volumes" yes "$([ -s "$work/vol.part1.exe" ] && [ -s "$work/vol.part2.kiv" ] && echo yes || echo no)"
sign "$work/vol.part1.exe" "$work/vol-signed.exe" && mv "$work/vol-signed.exe" "$work/vol.part1.exe"
check "osslsigncode signs the first volume" 0 $?
verify "$work/vol.part1.exe"
check "the first volume's signature verifies" 0 $?
extract_and_list volumes "$work/vol.part1.exe"
check "volumes: list names the next volume" 1 "$(grep -c '^Further volumes: vol.part2.kiv' "$work/list-volumes.txt")"

[ $failures -eq 0 ]
