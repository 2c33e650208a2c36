#!/bin/sh
# The bundled NaN-burst scenario against the real block: the phase-a voltage reads NaN from 1.0 s
# to 1.2 s. Throughout, the phase current references stay finite; from 1 s after the burst on the
# block is synchronised, and over the last second its current references are within 10 % of those
# of the same scenario without the burst (the block has answered the held phase-a sample as a
# voltage dip, and its power set-points take a while to meet the undisturbed run's again).
# Usage: NanBurstScenarioTest.sh PATH_TO_VELTRAX SCENARIO_FOLDER
set -u
veltrax=$1
scenarios=$2
. "$(dirname "$0")/CommandTestLib.sh"

run_program "$veltrax" run "$scenarios/nan-burst.toml" -o "$work/out-nan-burst"
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
trace="$work/out-nan-burst/trace.csv"
summary="$work/out-nan-burst/summary.json"
grep -q '"error": null' "$summary" || fail "the block reported an error: $(cat "$summary")"

# Columns by header name, so the test does not depend on their order.
awk -F, '
NR == 1 {
    for (i = 1; i <= NF; ++i) column[$i] = i
    ua = column["u_a[V]"]; sync = column["synchronised"]
    if (!ua || !sync || !column["i_a_ref[A]"]) { print "FAIL: trace columns: " $0; bad = 1; exit }
    next
}
{
    t = $1 + 0
    for (name in column) {
        if (name ~ /^i_[abc]_ref/ && $(column[name]) !~ /^-?[0-9.]+(e[-+][0-9]+)?$/) {
            print "FAIL: " name " = " $(column[name]) " at " t " s"; bad = 1; exit
        }
    }
    if (t >= 1.0 && t < 1.2 && $ua != "nan") { print "FAIL: u_a not NaN at " t " s"; bad = 1; exit }
    if ((t < 1.0 || t >= 1.2) && $ua == "nan") { print "FAIL: u_a NaN at " t " s"; bad = 1; exit }
    if (t >= 2.2 && $sync != 1) { print "FAIL: not synchronised at " t " s"; bad = 1; exit }
}
END { exit bad }
' "$trace" || fail "trace"

# The same scenario without its [[fault]] table (the file's last table).
sed '/^\[\[fault\]\]/,$d' "$scenarios/nan-burst.toml" >"$work/undisturbed.toml"
run_program "$veltrax" run "$work/undisturbed.toml" -o "$work/out-undisturbed"
[ "$status" -eq 0 ] || fail "undisturbed: exit status $status: $(cat "$work/err")"
peaks() {
    tr -d ' \n' <"$1/summary.json" | sed 's/.*"current_peak_A":\[\([^]]*\)\].*/\1/'
}
burst=$(peaks "$work/out-nan-burst")
undisturbed=$(peaks "$work/out-undisturbed")
echo "$burst,$undisturbed" | awk -F, '{
    for (i = 1; i <= 3; ++i) if (!($i > 0.9 * $(i + 3) && $i < 1.1 * $(i + 3))) exit 1
}' || fail "current peaks over the last second: $burst A, undisturbed $undisturbed A"

finish "the NaN burst scenario recovers"
