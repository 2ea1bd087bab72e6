#!/bin/bash
# zvconform against zvterminal, each run on a terminal of its own (a loopback
# address of its own, port 0), stopped by its pid.
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS clean
#       every case passes, with and without --strict, restarts included, in under 60 s;
#       the JUnit and JSON reports load
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS flag "FLAG ARGS"
#       the cases failed are exactly those zvterminal.md's table lists for it
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS cli
#       the command line, and --list against protocol.md's index and zvterminal.md's fault table
#   run_against_zvterminal.sh ZVCONFORM INDEPENDENT_TERMINAL DOCS_DIR ADDRESS independent
#       the terminal written from protocol.md alone (Python) passes every case, the slow one included
#   run_against_zvterminal.sh ZVCONFORM ZVTERMINAL DOCS_DIR ADDRESS keyed
#       against a keyed terminal (its own key, then one derived from a site
#       key) every keyed case passes, key changes and restarts included; no
#       output, report or log holds the key
# In the table's rows, KEYS stands for a key file holding the terminal's key,
# STATE for a state file of the run's own.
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
  # A row that names its own restart time keeps it.
  local restart=(--restart-ms 100)
  [[ " $* " == *" --restart-ms "* ]] && restart=()
  "$terminal" --listen "$address:0" "${restart[@]}" "$@" 2>"$work/terminal.log" &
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

# Keys for tests only, never for a terminal: its own, and a site key.
test_key=zvk1-2o7v46gbsyzpocaatklmm44lsvpx46jicdwr4laecixnxclcbcucne6w
site_key=zvk1-te6ne5xh72ksbhfs2dk723x3zq3d7ccbzinbdpy2ayprm2mrso4yhghx
write_keys() {  # write_keys [site]: $work/keys, readable by its owner only
  local line="127.0.0.0/8 $test_key"
  [ "${1:-}" = site ] && line="127.0.0.0/8 site $site_key"
  (umask 077 && echo "$line" >"$work/keys")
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
  "$conform" "$target" --strict --allow-restart --slow --junit "$work/report.xml" --json "$work/report.json" \
    >"$work/all.txt"
  status=$?
  cat "$work/all.txt"
  [ $status -eq 0 ] || fail "--strict --allow-restart --slow: exit status $status, not 0"
  for run in must all; do
    grep -q ' 0 failed (0 MUST)' "$work/$run.txt" || fail "cases failed in the $run run"
    ! grep -q '^  failed' "$work/$run.txt" || fail "a case failed in the $run run"
  done
  # Only the rules the network cannot show, and none for want of a flag.
  ! grep -A1 '^  skipped' "$work/all.txt" | grep -q 'allow-restart\|--slow\|refused\|declined' ||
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
# What made each report: the tool, its version, when, against what, and how.
assert report["tool"] == "zvconform" and report["version"] and report["started"].endswith("Z")
assert report["target"].startswith("127.") and "--slow" in report["arguments"]
properties = {p.get("name"): p.get("value") for p in root.findall("properties/property")}
assert properties["tool"] == "zvconform" and properties["version"] == report["version"]
assert properties["target"] == report["target"] and "--slow" in properties["arguments"].split()
assert root.get("timestamp") == report["started"]
PY
  fi
}

# The terminal written from protocol.md alone passes, as zvterminal does.
independent() {
  "$terminal" --listen "$address:0" --restart-ms 100 >"$work/independent.out" 2>"$work/independent.log" &
  pid=$!
  for _ in $(seq 100); do
    target=$(sed -n 's/^serving \([0-9.]*:[0-9]*\)$/\1/p' "$work/independent.out")
    [ -n "$target" ] && break
    sleep 0.05
  done
  [ -n "$target" ] || { cat "$work/independent.log" >&2; fail "the independent terminal did not start"; }
  "$conform" "$target" --strict --allow-restart --slow >"$work/independent.txt"
  local status=$?
  cat "$work/independent.txt"
  [ $status -eq 0 ] || fail "the independent terminal: exit status $status, not 0"
  grep -q ' 0 failed (0 MUST)' "$work/independent.txt" || fail "cases failed against the independent terminal"
  ! grep -A1 '^  skipped' "$work/independent.txt" | grep -q 'allow-restart\|--slow\|refused\|declined' ||
    fail "a case was skipped that the independent terminal lets the suite check"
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
  write_keys
  flag=${flag//KEYS/$work/keys}
  flag=${flag//STATE/$work/state}
  conform_args=${conform_args//KEYS/$work/keys}
  # shellcheck disable=SC2086  # the flags are words
  start $flag
  # A fault that keeps a connection open costs a case its whole wait: 2 s
  # is plenty on loopback, unless the row sets its own.
  local wait=(--case-timeout 2)
  [[ " $conform_args " == *" --case-timeout "* ]] && wait=()
  # shellcheck disable=SC2086
  "$conform" "$target" --strict --allow-restart "${wait[@]}" $conform_args --junit "$work/run.xml" --json "$work/run.json" \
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
  # 1 for a MUST failure; else 3 when a MUST case could not run because the
  # terminal declined (unless --allow-skips); else 0.
  local want_status=0
  grep -q '^incomplete:' "$work/run.txt" && [[ " $conform_args " != *" --allow-skips "* ]] && want_status=3
  grep -q '[1-9][0-9]* failed ([1-9]' "$work/run.txt" && want_status=1
  [ $status -eq $want_status ] || fail "exit status $status with the summary above, not $want_status"
}

keyed() {
  local began=$SECONDS kind
  for kind in "" site; do
    write_keys $kind
    rm -f "$work/state" "$work/state.keys"
    start --key-file "$work/keys" --state "$work/state"
    "$conform" "$target" --keys "$work/keys" --strict --allow-restart --allow-key-change \
      --junit "$work/keyed.xml" --json "$work/keyed.json" >"$work/keyed.txt"
    local status=$?
    cat "$work/keyed.txt"
    [ $status -eq 0 ] || fail "keyed run${kind:+ (site key)}: exit status $status, not 0"
    grep -q ' 0 failed (0 MUST)' "$work/keyed.txt" || fail "cases failed in the keyed run${kind:+ (site key)}"
    # Every keyed case run, none skipped but those the network cannot show
    # and the unkeyed ones.
    ! grep -A1 '^  skipped  R-14' "$work/keyed.txt" | grep -q 'allow-\|refused\|declined\|run with --keys' ||
      fail "a keyed case was skipped that zvterminal lets the suite check"
    stop
  done
  # A key is shown by its id only: its text is in no output, report or log.
  local key
  for key in $test_key $site_key; do
    ! grep -rqi -- "${key#zvk1-}" "$work"/*.txt "$work"/*.xml "$work"/*.json "$work"/*.log ||
      fail "a key's text in an output, report or log"
  done
  echo "keyed runs: $((SECONDS - began)) s"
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
127.0.0.1 --json report.out --junit report.out
127.0.0.1 --json report.out --junit ./report.out
127.0.0.1 --keys /nonexistent-folder/site.keys
WORDS
  # A key file others may read, or with a bad line, is refused whole, saying
  # what to do or which line, and never echoing a key.
  echo "127.0.0.1 $test_key" >"$work/open.keys"
  chmod 644 "$work/open.keys"
  (umask 077 && printf '# site\n127.0.0.1 %s\n' "${test_key%?}x" >"$work/bad.keys")
  local file
  for file in open bad; do
    "$conform" 127.0.0.1 --keys "$work/$file.keys" >"$out" 2>"$err"
    status=$?
    [ $status -eq 2 ] && [ ! -s "$out" ] || fail "--keys $file.keys: status $status, not 2"
    ! grep -q -- "${test_key#zvk1-}" "$err" || fail "--keys $file.keys: the message shows the key"
  done
  grep -q 'chmod 600' <("$conform" 127.0.0.1 --keys "$work/open.keys" 2>&1) || fail "--keys: no chmod 600 advice"
  grep -q 'line 2' <("$conform" 127.0.0.1 --keys "$work/bad.keys" 2>&1) || fail "--keys: the bad line not named"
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
  # Each case that runs names the fault that fails it, and that fault is a
  # row of zvterminal.md's table failing exactly that case (the rows are
  # run by the conform_fault tests).
  local line fault flag args row
  while IFS= read -r line; do
    id=$(cut -f1 <<<"$line")
    [[ $id == R-14.* ]] && continue  # the keyed cases' rows name KEYS, written by the test
    fault=$(sed -n 's/.*(fails under: \(.*\))$/\1/p' <<<"$line")
    [ -n "$fault" ] || fail "$id runs, but --list names no fault that fails it"
    flag=$(sed 's/ (zvconform .*//' <<<"$fault")
    args=$(sed -n 's/.*(zvconform \(.*\))$/ \1/p' <<<"$fault")
    row=$(grep -F "| \`$flag\` | \`zvconform$args\` |" "$docs/zvterminal.md") ||
      fail "$id: no row in zvterminal.md for $fault"
    [ "$(awk -F'|' '{print $4}' <<<"$row" | sed 's/[(:].*//' | tr -d ' ')" = "$id" ] ||
      fail "$id: zvterminal.md's row for $fault fails more or other cases"
  done < <(grep -v 'not checked' "$out")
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
  independent) independent ;;
  keyed) keyed ;;
  *) fail "unknown mode $mode" ;;
esac
stop
if grep -l 'Sanitizer\|runtime error' "$work"/*.log 2>/dev/null; then
  fail "a sanitizer report (above)"
fi
echo "passed"
