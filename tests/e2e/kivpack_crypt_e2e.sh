#!/usr/bin/env bash
# Encrypted archives through the built kivpack: passwords from a file and
# from standard input (never on the command line), wrong passwords, encrypted
# headers. Usage: kivpack_crypt_e2e.sh KIVPACK
set -u
kivpack=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then passes=$((passes + 1)); else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

mkdir -p src/tree/sub
printf 'top secret line\n%.0s' $(seq 1 400) > src/tree/a.txt
head -c 70000 /dev/urandom > src/tree/sub/random.bin
printf 'Pässwörd 1\n' > pw.txt
printf 'not it\n' > wrong.txt

for form in "" "--solid" "--store" "--encrypt-headers" "--encrypt-headers --crypt-version 29 --solid"; do
  rm -rf out
  # shellcheck disable=SC2086
  "$kivpack" create $form --password-file pw.txt arch.kiv src/tree > /dev/null; check "create $form" 0 $?
  check "no plain text in the archive ($form)" 0 "$(grep -c 'top secret' arch.kiv)"
  "$kivpack" test --quiet --password-file pw.txt arch.kiv; check "test $form" 0 $?
  "$kivpack" extract --quiet --password-file pw.txt arch.kiv -C out; check "extract $form" 0 $?
  diff -r src/tree out/tree > /dev/null; check "tree equals the source ($form)" 0 $?
done

# Data encrypted, headers in the clear: listing needs no password; a wrong
# one fails every entry's CRC and leaves no file behind.
"$kivpack" create --password-file pw.txt arch.kiv src/tree > /dev/null
"$kivpack" list arch.kiv | grep -q 'tree/a.txt'; check "list without a password" 0 $?
"$kivpack" extract --quiet --password-file wrong.txt arch.kiv -C bad 2> err.txt; check "wrong data password" 3 $?
check "no files from a wrong password" "" "$(find bad -type f)"
grep -q 'a.txt' err.txt; check "wrong password named per entry" 0 $?

# Encrypted headers: nothing can be read without the password.
"$kivpack" create --encrypt-headers --password-file pw.txt sealed.kiv src/tree > /dev/null
"$kivpack" list sealed.kiv > /dev/null 2>&1; check "list of sealed headers without a password" 10 $?
"$kivpack" list --password-file wrong.txt sealed.kiv > /dev/null 2>&1; check "list with a wrong password" 10 $?
"$kivpack" list --password-file pw.txt sealed.kiv | grep -q 'sub/random.bin'; check "list with the password" 0 $?
"$kivpack" extract --quiet --password-file wrong.txt sealed.kiv -C bad2 2> /dev/null; check "wrong header password" 10 $?
check "nothing from sealed headers" "" "$(find bad2 -mindepth 1 2> /dev/null)"

# --password reads standard input when it is not a terminal; test and
# extract ask on their own when they meet an encrypted entry.
printf 'Pässwörd 1\n' | "$kivpack" create --password arch2.kiv src/tree > /dev/null 2>&1; check "create --password from stdin" 0 $?
printf 'Pässwörd 1\n' | "$kivpack" test --quiet arch2.kiv 2> /dev/null; check "test asks for the password" 0 $?
"$kivpack" test --quiet --password-file pw.txt arch2.kiv; check "same key from stdin and from the file" 0 $?
"$kivpack" test --quiet arch2.kiv < /dev/null 2> /dev/null; check "no password on a closed input" 255 $?

echo "kivpack crypt e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
