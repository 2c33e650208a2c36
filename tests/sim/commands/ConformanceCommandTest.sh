#!/bin/sh
# Runs `veltrax conformance` on the bundled procedures with grid set 1 and checks each verdict, that
# a block configured apart from its expectations fails, that the report does not depend on the
# number of jobs, and the command's faults.
# Usage: ConformanceCommandTest.sh PATH_TO_VELTRAX PROCEDURES_FOLDER
set -u
veltrax=$1
procedures=$2
. "$(dirname "$0")/CommandTestLib.sh"

run() {
    run_program "$veltrax" conformance --procedures "$procedures" "$@"
}

# verdict NAME EXPECTED: the summary line of one procedure in the last run's output.
verdict() {
    grep -q "^$2 *$1 (" "$work/out" || fail "$1: expected $2, got: $(grep " $1 (" "$work/out")"
}

run --list
[ "$status" -eq 0 ] || fail "--list: exit status $status"
[ "$(wc -l <"$work/out")" -eq 15 ] || fail "--list: $(cat "$work/out")"
grep -q "^pf-over-frequency	P(f) over-frequency" "$work/out" || fail "--list: name and title"

# Grid set 1, every procedure.
run --grid-set 1 -j 4 -o "$work/all"
[ "$status" -eq 0 ] || fail "grid set 1: exit status $status (every procedure passes)"
for name in asnzs-over-frequency asnzs-volt-watt cosphi-constant cosphi-of-p hvrt-symmetric \
    lvrt-one-phase lvrt-symmetric pf-over-frequency pf-under-frequency power-reduction \
    pu-volt-watt q-constant q-of-p qu-volt-var startup-ramp; do
    verdict "$name" PASS
done
for file in report.md report.json pf-over-frequency/pf-over-frequency.png \
    qu-volt-var/trace.csv qu-volt-var/expected.csv; do
    [ -s "$work/all/$file" ] || fail "grid set 1: no $file"
done
grep -q '^| pf-over-frequency | 50.70 Hz | P \[W\] | ' "$work/all/report.md" ||
    fail "report.md: a row of the table"
grep -q '"verdict": "PASS"' "$work/all/report.json" || fail "report.json: the verdicts"
! grep -q '"verdict": "FAIL"' "$work/all/report.json" || fail "report.json: a FAIL verdict"

# The block with twice the droop gradient, the expectations with the configured one: it fails.
run --procedure pf-over-frequency -o "$work/doubled" \
    --block-config "POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32,80"
[ "$status" -eq 1 ] || fail "--block-config: exit status $status"
verdict pf-over-frequency FAIL
# Configuring the block and the expectations alike keeps it passing.
run --procedure pf-over-frequency -o "$work/alike" \
    --config "POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32,80"
[ "$status" -eq 0 ] || fail "--config: exit status $status"
verdict pf-over-frequency PASS

# One process per procedure: the same report whatever the number of jobs.
for jobs in 1 3; do
    run -j "$jobs" -o "$work/j$jobs" --procedure startup-ramp --procedure lvrt-symmetric \
        --procedure asnzs-volt-watt
    [ "$status" -eq 0 ] || fail "-j $jobs: exit status $status"
done
cmp -s "$work/j1/report.md" "$work/j3/report.md" || fail "-j 1 and -j 3: report.md differs"
cmp -s "$work/j1/report.json" "$work/j3/report.json" || fail "-j 1 and -j 3: report.json differs"

# Faults: an unknown procedure, a malformed procedure file.
run --procedure no-such-procedure -o "$work/none"
[ "$status" -eq 1 ] || fail "unknown procedure: exit status $status"
grep -q "no procedure 'no-such-procedure'" "$work/err" || fail "unknown procedure: $(cat "$work/err")"
mkdir "$work/bad"
printf '[simulation]\nduration = 1.0\n[expect]\nfunction = "p_of_x"\n' >"$work/bad/broken.toml"
run_program "$veltrax" conformance --procedures "$work/bad" -o "$work/badout"
[ "$status" -eq 1 ] || fail "malformed procedure: exit status $status"
grep -q "broken.toml:4:12: expect.function" "$work/err" || fail "malformed: $(cat "$work/err")"
[ ! -e "$work/badout" ] || fail "malformed procedure: output written"

finish "veltrax conformance: verdicts, block configuration, jobs and faults as expected"
