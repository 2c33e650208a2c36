#!/bin/sh
# The bundled NaN-burst scenario against the same scenario without its burst: over the last second
# the block's current references are within 10 % of the undisturbed run's. The block answers the
# held phase-a sample as a voltage dip, and its set-points take a while to meet the undisturbed
# run's again; a block that stays disturbed (or NaN, which the summary gives as null) fails. The
# checks of the run itself are in tests/scenarios/scenario_check.py.
# Usage: NanBurstScenarioTest.sh PATH_TO_VELTRAX SCENARIO_FOLDER
set -u
veltrax=$1
scenarios=$2
. "$(dirname "$0")/CommandTestLib.sh"

run_program "$veltrax" run "$scenarios/nan-burst.toml" -o "$work/out-nan-burst"
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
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

finish "after the NaN burst the block meets the undisturbed run again"
