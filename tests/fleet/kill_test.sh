#!/bin/bash
# A run stopped by signals: zvfleet enables a site of 240 slow reference
# terminals (each reply 30 ms late, so a pass takes about half a second and
# 16 at a time the run some 10 s) with --report over an earlier report, and
#  1. SIGTERM two seconds in: zvfleet finishes the passes under way and
#     exits 130; the report is whole (the earlier one, or one row per
#     terminal of this run), never empty or torn;
#  2. SIGINT twice (two seconds in, then 0.1 s later): zvfleet exits at once
#     (130), its report names the terminals in flight "interrupted" and is
#     whole.
# In both, no terminal stays out of operation: the terminal's log never
# says a disabling link ended with the terminal still disabled (zvfleet
# enabled each one itself), and no row is left_disabled.
# Usage: kill_test.sh ZVTERMINAL ZVFLEET
set -euo pipefail
terminal=$1 fleet=$2
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "kill_test: $*" >&2; exit 1; }

count=240
first=127.66.40.1 last=127.66.40.240
second_first=127.66.41.1 second_last=127.66.41.240
printf '%s --delay-ms 30\n' "$first-$last" "$second_first-$second_last" > "$dir/site"
"$terminal" --site "$dir/site" --restart-ms 100 > /dev/null 2> "$dir/terminal.log" &
pid=$!
for _ in $(seq 100); do
  "$fleet" info "$first" --jobs 1 > /dev/null 2>&1 && break
  sleep 0.1
done

# A whole report of this site: the header, then one CRLF-ended row per
# terminal, each a known result.
whole_report() {
  local file=$1
  [ -s "$file" ] || fail "$file is empty"
  python3 - "$file" "$count" <<'PY' || fail "$file is torn"
import csv, sys
path, count = sys.argv[1], int(sys.argv[2])
data = open(path, newline='').read()
assert data.endswith('\r\n'), 'no line end at the end'
rows = list(csv.DictReader(data.splitlines()))
assert len(rows) == count, f'{len(rows)} rows'
known = {'enabled', 'already enabled', 'would enable', 'partly written', 'refused', 'wrong machine number',
         'unreachable', 'slow', 'failed', 'skipped', 'interrupted'}
for row in rows:
    assert row['result'] in known, row['result']
    assert row['left_disabled'] == 'false', row['address'] + ' left disabled'
PY
}

never_left_disabled() {
  if grep -q "the link that disabled the terminal ended" "$dir/terminal.log"; then
    grep "the link that disabled the terminal ended" "$dir/terminal.log" | head -3 >&2
    fail "$1: a terminal stayed out of operation until its link ended"
  fi
}

# 1. SIGTERM over an earlier report.
"$fleet" plan "$first-$last" --report "$dir/r.csv" > /dev/null || true
cp "$dir/r.csv" "$dir/earlier.csv"
whole_report "$dir/earlier.csv"
"$fleet" enable-wifi "$first-$last" --jobs 16 --report "$dir/r.csv" > "$dir/term.out" 2>&1 &
run=$!
sleep 2
kill -TERM "$run"
status=0
wait "$run" || status=$?
[ "$status" -eq 130 ] || fail "SIGTERM: exit status $status, not 130: $(tail -n 3 "$dir/term.out")"
whole_report "$dir/r.csv"
cmp -s "$dir/r.csv" "$dir/earlier.csv" && fail "SIGTERM: the report of the run so far was not written"
grep -q ',skipped,' "$dir/r.csv" || fail "SIGTERM: no terminal was left unstarted: the signal came too late"
grep -q ',enabled,' "$dir/r.csv" || fail "SIGTERM: no terminal was enabled"
never_left_disabled SIGTERM
ls -A "$dir" | grep -q '^\.r\.csv\..*\.tmp$' && fail "SIGTERM: a temporary file was left beside the report"

# 2. Two SIGINTs: the run ends at once.
cp "$dir/r.csv" "$dir/earlier.csv"
"$fleet" enable-wifi "$second_first-$second_last" --jobs 16 --report "$dir/r2.csv" > "$dir/int.out" 2>&1 &
run=$!
sleep 2
kill -INT "$run"
sleep 0.1
kill -INT "$run"
start=$(date +%s%N)
status=0
wait "$run" || status=$?
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 130 ] || fail "two SIGINTs: exit status $status, not 130: $(tail -n 3 "$dir/int.out")"
[ "$took_ms" -lt 1500 ] || fail "two SIGINTs: it took $took_ms ms to stop"
count=240 whole_report "$dir/r2.csv"
grep -q ',interrupted,' "$dir/r2.csv" || fail "two SIGINTs: no terminal reported in flight"
grep -q '^in flight when stopped:' "$dir/int.out" || fail "two SIGINTs: the summary does not name those in flight"
sleep 0.5  # the terminals see the closed links
never_left_disabled "two SIGINTs"
echo "kill_test: passed"
