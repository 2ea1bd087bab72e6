#!/bin/bash
# No key, in any form, in anything the programs write: zvterminal serves a
# keyed terminal (with its log on), zvfleet enables it, fails with no key
# and with a wrong key, and changes its key, with reports in CSV and JSON
# and JSON Lines; then every output, log and report is searched for each
# key's text, the text's base32 body and the key's bytes in hex, in either
# case. The runs are checked to have happened, so an empty output cannot
# pass.
# Usage: key_secrecy.sh ZVTERMINAL ZVFLEET
set -euo pipefail
terminal=$1 fleet=$2
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
address=127.69.200.1
out=$dir/out  # everything searched goes here; the key files stay apart
mkdir "$out"

keyfile() {  # NAME TARGET-LINE...
  local name=$1; shift
  printf '%s\n' "$@" > "$dir/$name"
  chmod 600 "$dir/$name"
}
key=$("$fleet" new-key) wrong=$("$fleet" new-key) site=$("$fleet" new-key)
keyfile terminal.keys "$address $key"
keyfile right.keys "$address $key"
keyfile wrong.keys "$address $wrong"
keyfile new.keys "$address site $site"

"$terminal" --listen "$address:4370" --key-file "$dir/terminal.keys" --state "$dir/state" --restart-ms 0 \
  > "$out/terminal.out" 2> "$out/terminal.err" &
pid=$!
for _ in $(seq 50); do
  "$fleet" info "$address" --keys "$dir/right.keys" > /dev/null 2>&1 && break
  sleep 0.1
done

run() {  # NAME ARGS...: zvfleet's output and error stream kept apart
  local name=$1; shift
  "$fleet" "$@" > "$out/$name.out" 2> "$out/$name.err" || true
}
run enable enable-wifi "$address" --keys "$dir/right.keys" --report "$out/enable.csv" --report "$out/enable.json"
run nokey enable-wifi "$address" --report "$out/nokey.csv"
run wrong enable-wifi "$address" --keys "$dir/wrong.keys" --json
ZVFLEET_KEYS=$dir/right.keys run setkey set-key "$address" --new-keys "$dir/new.keys" --report "$out/setkey.json"
run after info "$address" --keys "$dir/new.keys"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

fail=0
expect() {  # FILE TEXT: the run happened as it should
  grep -qF -- "$2" "$out/$1" || { echo "FAIL: $1 lacks \"$2\""; cat "$out/$1"; fail=1; }
}
expect enable.out "enabled"
expect enable.csv "enabled"
expect nokey.out "needs a key"
expect wrong.out '"wrong key"'
expect setkey.json '"key set"'
expect after.out "read"
expect terminal.err "keyed with key id"

forms() {  # KEY-TEXT: the forms a key could leak in
  local body=${1#zvk1-}
  echo "$body"
  echo "${body^^}"
  local hex
  hex=$(printf '%s' "${body^^}" | base32 -d 2> /dev/null | head -c 32 | od -An -tx1 | tr -d ' \n')
  [ ${#hex} -eq 64 ] || { echo "FAIL: cannot decode a key"; exit 1; }
  echo "$hex"
  echo "${hex^^}"
}
names=(text TEXT hex HEX)  # what is said of a leak: never any of the key
for k in "$key" "$wrong" "$site"; do
  i=0
  while read -r form; do
    if grep -rqiF -- "$form" "$out"; then
      echo "FAIL: a key, in its ${names[$i]} form, is in $(grep -rliF -- "$form" "$out" | tr '\n' ' ')"
      fail=1
    fi
    i=$((i + 1))
  done < <(forms "$k")
done
[ "$fail" -eq 0 ] && echo "no key in $(ls "$out" | wc -l) outputs, logs and reports"
exit "$fail"
