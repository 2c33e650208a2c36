#!/bin/sh
# Runs `veltrax run` from the command line: usage errors, scenario errors, the bundled scenarios
# against the fake block, and the default output folder.
# Usage: RunCommandTest.sh PATH_TO_VELTRAX PATH_TO_VELTRAX_FAKE SCENARIO_FOLDER
set -u
veltrax=$1
fake=$2
scenarios=$3
. "$(dirname "$0")/CommandTestLib.sh"

expect_status() {
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2 (stderr: $(cat "$work/err"))"
}

expect_err() {
    grep -qF -- "$2" "$work/err" || fail "$1: stderr lacks '$2': $(cat "$work/err")"
}

run_program "$veltrax" run
expect_status "no scenario" 2

run_program "$veltrax" run "$scenarios/balanced-startup.toml" --frobnicate
expect_status "unknown option" 2

cat >"$work/bad.toml" <<'TOML'
[block]
variant = 1
grid_set = 1
[simulation]
duration = 0.1
[grid]
voltage = 230
votlage = 115
TOML
run_program "$veltrax" run "$work/bad.toml" -o "$work/bad"
expect_status "scenario error" 1
expect_err "scenario error" "$work/bad.toml:8:1: unknown key 'grid.votlage'"
[ -e "$work/bad" ] && fail "scenario error: the output folder was created"

run_program "$veltrax" run "$work/missing.toml" -o "$work/missing"
expect_status "missing scenario" 1
expect_err "missing scenario" "missing.toml: cannot open the scenario file"

# The real block: every bundled scenario runs, the balanced start-up synchronises and its phase
# current references carry only the filter-capacitor current (28.4 uF per phase at 230 V, 50 Hz:
# about 2.9 A peak), and the same run twice writes the same trace byte for byte.
for name in balanced-startup reverse-sequence voltage-dip phase-jump over-frequency; do
    run_program "$veltrax" run "$scenarios/$name.toml" -o "$work/real-$name"
    expect_status "real $name" 0
    [ -s "$work/real-$name/trace.csv" ] || fail "real $name: no trace"
    grep -q '"error": null' "$work/real-$name/summary.json" || fail "real $name: an error"
done
summary="$work/real-balanced-startup/summary.json"
grep -q '"synchronised_at_s": 0\.[0-9]' "$summary" || fail "real: not synchronised: $(cat "$summary")"
grep -q '"phase_sequence": 188' "$summary" || fail "real: phase sequence"
peak=$(tr -d ' \n' <"$summary" | sed 's/.*"current_peak_A":\[\([0-9.]*\),.*/\1/')
awk -v p="$peak" 'BEGIN { exit !(p > 2.81 && p < 2.99) }' || fail "real: current peak $peak A"
grep -q '"phase_sequence": 203' "$work/real-reverse-sequence/summary.json" ||
    fail "real: the reverse grid is not seen as reverse"
run_program "$veltrax" run "$scenarios/balanced-startup.toml" -o "$work/real-again"
cmp -s "$work/real-balanced-startup/trace.csv" "$work/real-again/trace.csv" ||
    fail "real: two runs of the same scenario differ"
run_program "$veltrax" run "$scenarios/malformed-config.toml" -o "$work/real-malformed"
expect_status "real malformed" 1
expect_err "real malformed" "Entry 1: value is not numeric"

# Every bundled scenario runs against the fake block.
for name in balanced-startup reverse-sequence voltage-dip phase-jump over-frequency; do
    run_program "$fake" run "$scenarios/$name.toml" -o "$work/$name"
    expect_status "$name" 0
    for file in trace.csv summary.json; do
        [ -s "$work/$name/$file" ] || fail "$name: no $file"
    done
done
grep -q '"phase_sequence": 203' "$work/reverse-sequence/summary.json" ||
    fail "reverse-sequence: sequence is not 203"

run_program "$fake" run "$scenarios/malformed-config.toml" -o "$work/malformed"
expect_status "malformed configuration" 1
expect_err "malformed configuration" "External config error"
grep -qF '"error": "External config error\nEntry 1: value is not numeric"' \
    "$work/malformed/summary.json" || fail "malformed configuration: summary lacks the error"
[ -e "$work/malformed/trace.csv" ] && fail "malformed configuration: a trace was written"

# Without -o the output goes to out/<scenario name>/ in the working folder.
mkdir "$work/cwd"
(cd "$work/cwd" && "$fake" run "$scenarios/phase-jump.toml" >/dev/null 2>&1)
[ -s "$work/cwd/out/phase-jump/trace.csv" ] || fail "default output folder"

run_program "$veltrax" signals
expect_status "signals" 0
grep -qx "u_a,V" "$work/out" || fail "signals: no u_a,V"
grep -q "^p_set," "$work/out" && fail "signals: lists a probe"

run_program "$veltrax" probes
expect_status "probes" 0
head -n 1 "$work/out" | grep -qx "name,unit" || fail "probes: no header"
grep -qx "u_dc_ref,V" "$work/out" || fail "probes: no u_dc_ref,V"
grep -qx "p_set,W" "$work/out" || fail "probes: no p_set,W"
grep -qx "p_limit_upper,%" "$work/out" || fail "probes: no p_limit_upper,%"

finish "run command: all checks passed"
