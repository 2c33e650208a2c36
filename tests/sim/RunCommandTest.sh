#!/bin/sh
# Runs `veltrax run` from the command line: usage errors, scenario errors, the bundled scenarios
# against the fake block, and the default output folder.
# Usage: RunCommandTest.sh PATH_TO_VELTRAX PATH_TO_VELTRAX_FAKE SCENARIO_FOLDER
set -u
veltrax=$1
fake=$2
scenarios=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# run PROGRAM ARGS...: keeps the exit status and what was printed.
run() {
    "$@" >"$work/out" 2>"$work/err"
    status=$?
}

expect_status() {
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2 (stderr: $(cat "$work/err"))"
}

expect_err() {
    grep -qF -- "$2" "$work/err" || fail "$1: stderr lacks '$2': $(cat "$work/err")"
}

run "$veltrax" run
expect_status "no scenario" 2

run "$veltrax" run "$scenarios/balanced-startup.toml" --frobnicate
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
run "$veltrax" run "$work/bad.toml" -o "$work/bad"
expect_status "scenario error" 1
expect_err "scenario error" "$work/bad.toml:8:1: unknown key 'grid.votlage'"
[ -e "$work/bad" ] && fail "scenario error: the output folder was created"

run "$veltrax" run "$work/missing.toml" -o "$work/missing"
expect_status "missing scenario" 1
expect_err "missing scenario" "missing.toml: cannot open the scenario file"

# The real tool has no host engine yet: it checks the scenario and says so.
run "$veltrax" run "$scenarios/balanced-startup.toml" -o "$work/real"
expect_status "no host engine" 1
expect_err "no host engine" "no block to run"
[ -e "$work/real" ] && fail "no host engine: the output folder was created"

# Every bundled scenario runs against the fake block.
for name in balanced-startup reverse-sequence voltage-dip phase-jump frequency-ramp; do
    run "$fake" run "$scenarios/$name.toml" -o "$work/$name"
    expect_status "$name" 0
    for file in trace.csv summary.json; do
        [ -s "$work/$name/$file" ] || fail "$name: no $file"
    done
done
grep -q '"phase_sequence": 203' "$work/reverse-sequence/summary.json" ||
    fail "reverse-sequence: sequence is not 203"

run "$fake" run "$scenarios/malformed-config.toml" -o "$work/malformed"
expect_status "malformed configuration" 1
expect_err "malformed configuration" "External config error"
grep -qF '"error": "External config error\nEntry 1: value is not numeric"' \
    "$work/malformed/summary.json" || fail "malformed configuration: summary lacks the error"
[ -e "$work/malformed/trace.csv" ] && fail "malformed configuration: a trace was written"

# Without -o the output goes to out/<scenario name>/ in the working folder.
mkdir "$work/cwd"
(cd "$work/cwd" && "$fake" run "$scenarios/phase-jump.toml" >/dev/null 2>&1)
[ -s "$work/cwd/out/phase-jump/trace.csv" ] || fail "default output folder"

run "$veltrax" signals
expect_status "signals" 0
grep -qx "u_a,V" "$work/out" || fail "signals: no u_a,V"

[ "$failures" -eq 0 ] || exit 1
echo "run command: all checks passed"
