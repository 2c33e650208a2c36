#!/bin/sh
# veltrax compare on run folders: the table, the exit status against the tolerances, bad input.
# Usage: CompareCommandTest.sh VELTRAX
veltrax=$1
. "$(dirname "$0")/CommandTestLib.sh"

summary() { # summary FOLDER POWER RMS_C
    mkdir -p "$work/$1"
    cat >"$work/$1/summary.json" <<JSON
{"scenario": "$1", "duration_s": 2.0, "wall_s": 0.5, "realtime_factor": 4.0,
 "current_rms_A": [66.8, 66.8, $3], "active_power_W": {"mean": $2, "min": 46000.0},
 "error": null}
JSON
}
summary base 46600.0 66.8
summary same 46600.0 66.8
summary moved 46650.0 67.0

run_program "$veltrax" compare "$work/base" "$work/same"
[ "$status" -eq 0 ] || fail "identical runs: status $status"
grep -q "all 7 figures within their tolerance" "$work/out" || fail "identical runs: $(cat "$work/out")"
grep -q "wall_s\|realtime_factor" "$work/out" && fail "wall-clock figures compared"

run_program "$veltrax" compare "$work/base" "$work/moved" "$work/same"
[ "$status" -eq 1 ] || fail "moved run: status $status"
grep -q "active_power_W.mean *46600 *46650 *+50 *46600 *+0  \*" "$work/out" ||
    fail "moved run: no marked row for the power: $(cat "$work/out")"
grep -q "2 of 7 figures differ" "$work/out" || fail "moved run: count: $(cat "$work/out")"

run_program "$veltrax" compare "$work/base" "$work/moved" --tol active_power_W=50 --tol current_rms_A=0.25
[ "$status" -eq 0 ] || fail "within --tol: status $status: $(cat "$work/out")"
run_program "$veltrax" compare "$work/base" "$work/moved" --rtol 0.01
[ "$status" -eq 0 ] || fail "within --rtol: status $status"
run_program "$veltrax" compare "$work/base" "$work/moved" --rtol 0.001 --only-differences
[ "$status" -eq 1 ] || fail "beyond --rtol: status $status"
grep -q "current_rms_A\[2\]" "$work/out" || fail "--only-differences lost the current"
grep -q "duration_s" "$work/out" && fail "--only-differences listed an equal figure"

run_program "$veltrax" compare "$work/base" "$work/none"
[ "$status" -eq 2 ] || fail "missing folder: status $status"
grep -q "cannot read '$work/none/summary.json'" "$work/err" || fail "missing folder: $(cat "$work/err")"
for bad in "p" "=1" "p=" "p=-1" "p=nan" "p=1x"; do
    run_program "$veltrax" compare "$work/base" "$work/same" --tol "$bad"
    [ "$status" -eq 2 ] || fail "--tol '$bad': status $status"
done
run_program "$veltrax" compare "$work/base"
[ "$status" -eq 2 ] || fail "one folder: status $status"

finish "compare: table, tolerances and errors as expected"
