#!/bin/bash
# zvconform against zvterminal, each run on a terminal of its own (a loopback
# address of its own, port 0), stopped by its pid.
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS clean
#       every case passes, with and without --strict, restarts included, in under 60 s;
#       the JUnit and JSON reports load
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS flag "FLAG ARGS"
#       the cases failed are exactly those zvterminal.md's table lists for it
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS cli
#       the command line, and --list against protocol.md's index
set -uo pipefail
conform=$1 terminal=$2 docs=$3 address=$4 mode=$5
work=$(mktemp -d)
pid=
stop() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=
}
trap 'stop; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts zvterminal with the given flags; sets $target to where it serves.
start() {
  "$terminal" --listen "$address:0" --restart-ms 300 "$@" 2>"$work/terminal.log" &
  pid=$!
  for _ in $(seq 100); do
    target=$(sed -n 's/^zvterminal: serving \([0-9.]*:[0-9]*\),.*/\1/p' "$work/terminal.log")
    [ -n "$target" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/terminal.log" >&2
  fail "zvterminal $* did not start on $address"
}

# The ids on the summary's "failed:" line, one a line, sorted.
failed_ids() { sed -n 's/^failed: //p' "$1" | tr ' ' '\n' | sed '/^$/d' | sort; }

clean() {
  start
  local began=$SECONDS
  "$conform" "$target" >"$work/must.txt"
  local status=$?
  cat "$work/must.txt"
  [ $status -eq 0 ] || fail "the MUST cases: exit status $status, not 0"
  "$conform" "$target" --strict --allow-restart --junit "$work/report.xml" --json "$work/report.json" >"$work/all.txt"
  status=$?
  cat "$work/all.txt"
  [ $status -eq 0 ] || fail "--strict --allow-restart: exit status $status, not 0"
  for run in must all; do
    grep -q ' 0 failed (0 MUST)' "$work/$run.txt" || fail "cases failed in the $run run"
    ! grep -q '^  failed' "$work/$run.txt" || fail "a case failed in the $run run"
  done
  # Only the rules the network cannot show, and none for want of a flag.
  ! grep -A1 '^  skipped' "$work/all.txt" | grep -q 'allow-restart\|refused\|declined' ||
    fail "a case was skipped that zvterminal lets the suite check"
  local took=$((SECONDS - began))
  echo "both runs: ${took} s"
  [ $took -lt 60 ] || fail "the runs took ${took} s, not under 60"
  if command -v xmllint >/dev/null; then
    xmllint --noout "$work/report.xml" || fail "the JUnit report is not well-formed XML"
  fi
  if command -v python3 >/dev/null; then
    python3 - "$work/report.xml" "$work/report.json" <<'PY' || fail "the reports do not say what the console said"
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "testsuites", root.tag
cases = root.findall("testsuite/testcase")
report = json.load(open(sys.argv[2]))
assert len(cases) == len(report["cases"]) > 0
assert int(root.get("skipped")) == report["skipped"] == len(root.findall("testsuite/testcase/skipped"))
assert report["failed"] == 0 and not root.findall("testsuite/testcase/failure")
assert all(c["result"] in ("passed", "skipped") for c in report["cases"])
PY
  fi
}

# The table of docs/zvterminal.md: | `zvterminal FLAG ARGS` | `zvconform ARGS` | ids, or none |
flag() {
  local flag=$1
  local row
  row=$(grep -F "| \`zvterminal $flag\` |" "$docs/zvterminal.md") || fail "no row for $flag in zvterminal.md"
  local conform_args expected
  conform_args=$(echo "$row" | awk -F'|' '{print $3}' | sed 's/`//g; s/^ *zvconform//')
  # The ids before any explanation: "none: ... R-5-5" lists none.
  expected=$(echo "$row" | awk -F'|' '{print $4}' | sed 's/[(:].*//' | grep -o 'R-[0-9.]*-[0-9]*' | sort)
  # shellcheck disable=SC2086  # the flags are words
  start $flag
  # shellcheck disable=SC2086
  "$conform" "$target" --strict --allow-restart $conform_args --junit "$work/run.xml" --json "$work/run.json" \
    >"$work/run.txt"
  local status=$?
  cat "$work/run.txt"
  # The failures' texts (quotes, bytes of the terminal's) stay well-formed
  # XML and JSON, and name the same cases as the console.
  if command -v python3 >/dev/null; then
    python3 - "$work/run.xml" "$work/run.json" "$(failed_ids "$work/run.txt" | tr '\n' ' ')" <<'PY' ||
import json, sys, xml.etree.ElementTree as ET
failed = sys.argv[3].split()
failures = ET.parse(sys.argv[1]).getroot().findall("testsuite/testcase/failure")
assert len(failures) == len(failed), (len(failures), failed)
assert all(f.get("message", "").startswith("expected: ") and "\ngot: " in f.text for f in failures)
cases = json.load(open(sys.argv[2]))["cases"]
assert sorted(c["id"] for c in cases if c["result"] == "failed") == sorted(failed)
assert all(c["expected"] and c["got"] for c in cases if c["result"] == "failed")
PY
      fail "the JUnit or JSON report of this run"
  fi
  local got
  got=$(failed_ids "$work/run.txt")
  if [ "$got" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$got") | sed 's/^</  listed, not failed:/; s/^>/  failed, not listed:/' >&2
    fail "zvterminal $flag: the failed cases differ from zvterminal.md's table"
  fi
  local want_status=0
  grep -q '[1-9][0-9]* failed ([1-9]' "$work/run.txt" && want_status=1
  [ $status -eq $want_status ] || fail "exit status $status with the summary above, not $want_status"
}

cli() {
  local out="$work/out" err="$work/err"
  [ "$("$conform" --version)" = "zvconform 1.0.0.0" ] || fail "--version"
  "$conform" --help >"$out" || fail "--help: exit status not 0"
  grep -q 'Examples' "$out" && grep -q -- '--allow-restart' "$out" || fail "--help lacks options or examples"
  # Misuse: exit status 2, a message on stderr, nothing on stdout, no connection tried.
  local words
  while IFS= read -r words; do
    # shellcheck disable=SC2086
    "$conform" $words >"$out" 2>"$err"
    local status=$?
    [ $status -eq 2 ] && [ -s "$err" ] && [ ! -s "$out" ] || fail "zvconform $words: status $status, not 2 with a message"
  done <<'WORDS'

--bogus
127.0.0.1:0
127.0.0.1:65536
127.0.0.256
127.1
10.0.0.1
203.0.113.7
127.0.0.1 --only R-99-1
127.0.0.1 --machine 0
127.0.0.1 --machine 4294967296
127.0.0.1 --case-timeout 0
127.0.0.1 --case-timeout abc
127.0.0.1 --json /nonexistent-folder/report.json
WORDS
  # Every rule of protocol.md's index that a terminal must or should meet is
  # a case of its level (or listed as not checkable), and no case is named
  # for another.
  "$conform" --list --strict >"$out" || fail "--list"
  local index listed
  index=$(grep -E '^\| R-[0-9.]+-[0-9]+ \| (MUST|SHOULD)[A-Z ]* \| (terminal|both) \|' "$docs/protocol.md" |
          awk -F'|' '{gsub(/ /, "", $2); split($3, level, " "); print $2, level[1] == "MUST" ? "MUST" : "SHOULD"}' |
          sort)
  listed=$(cut -f1,2 "$out" | tr '\t' ' ' | sort)
  [ -n "$index" ] || fail "no requirements read from protocol.md's index"
  if [ "$index" != "$listed" ]; then
    diff <(echo "$index") <(echo "$listed") >&2
    fail "--list --strict is not the index's terminal rules"
  fi
  # Those the index marks as not observable on the network are not run.
  local id
  for id in $(grep -E '^\| R-[0-9.]+-[0-9]+ \| (MUST|SHOULD)[A-Z ]* \| (terminal|both) \| no \|' "$docs/protocol.md" |
              awk -F'|' '{gsub(/ /, "", $2); print $2}'); do
    grep -P "^$id\t" "$out" | grep -q 'not checked' || fail "$id is not observable, yet --list runs it"
  done
  # The MUST cases alone without --strict; --only picks exactly the ids named.
  ! "$conform" --list | cut -f2 | grep -q SHOULD || fail "--list without --strict lists SHOULD cases"
  [ "$("$conform" --list --only R-8-4,R-6.1-3 | cut -f1 | tr '\n' ' ')" = "R-6.1-3 R-8-4 " ] ||
    fail "--only R-8-4,R-6.1-3"
  # A terminal that is not there: each case fails, bounded by --case-timeout.
  local began=$SECONDS
  "$conform" "$address:9" --case-timeout 0.2 >"$out"
  local status=$?
  [ $status -eq 1 ] || fail "against no terminal: exit status $status, not 1"
  [ $((SECONDS - began)) -lt 30 ] || fail "against no terminal: $((SECONDS - began)) s"
}

# In the sanitizer build a report may come with an exit status the run
# expects anyway (1 for a failing case): the logs are read for them.
exec 3>&2 2> >(tee "$work/stderr.log" >&3)
case $mode in
  clean) clean ;;
  flag) flag "$6" ;;
  cli) cli ;;
  *) fail "unknown mode $mode" ;;
esac
stop
if grep -l 'Sanitizer\|runtime error' "$work"/*.log 2>/dev/null; then
  fail "a sanitizer report (above)"
fi
echo "passed"
