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
# What a certifier files: the tool, its commit, the date, each procedure file's and parameter
# set's SHA-256, numbers with units, and one page with the plots inside it.
grep -q '^- Tool: veltrax [0-9]' "$work/all/report.md" || fail "report.md: no tool version"
grep -q '^- Commit: [0-9a-f]\{12\}\|^- Commit: unknown' "$work/all/report.md" ||
    fail "report.md: no commit"
grep -q '"date": "20[0-9-]*T[0-9:]*Z"' "$work/all/report.json" || fail "report.json: no date"
if command -v sha256sum >/dev/null; then
    digest=$(sha256sum "$procedures/startup-ramp.toml" | cut -d' ' -f1)
    grep -q "| startup-ramp | PASS | variant 1, grid set 1 | \`$digest\`" "$work/all/report.md" ||
        fail "report.md: startup-ramp's file digest $digest"
fi
grep -q '^| pf-over-frequency | 50.70 Hz | P \[W\] | [0-9.]* kW | [0-9.]* kW | ±[0-9.]* kW | ' \
    "$work/all/report.md" || fail "report.md: powers in kW"
grep -q 'src="data:image/png;base64,iVBORw0KGgo' "$work/all/report.html" ||
    fail "report.html: no embedded plot"
! grep -q 'src="[^d]' "$work/all/report.html" || fail "report.html: refers to a file"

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

# A configuration entry that no object of the device takes is an error, for the block's text too.
for option in --config --block-config; do
    run --procedure startup-ramp -o "$work/unused$option" "$option" "FANCONTROL_CURRENT_BOOST_ON_01_F32,3"
    [ "$status" -eq 1 ] || fail "$option unused entry: exit status $status"
    grep -q "^ERROR startup-ramp .*FANCONTROL_CURRENT_BOOST_ON_01_F32: no object of this device takes it" \
        "$work/out" || fail "$option unused entry: $(cat "$work/out")"
done

# One process per procedure: the same report whatever the number of jobs.
for jobs in 1 3; do
    run -j "$jobs" -o "$work/j$jobs" --procedure startup-ramp --procedure lvrt-symmetric \
        --procedure asnzs-volt-watt
    [ "$status" -eq 0 ] || fail "-j $jobs: exit status $status"
done
# The same but for the date of the run.
for file in report.md report.json; do
    grep -v 'Date (UTC)\|"date"' "$work/j1/$file" >"$work/j1.$file"
    grep -v 'Date (UTC)\|"date"' "$work/j3/$file" >"$work/j3.$file"
    cmp -s "$work/j1.$file" "$work/j3.$file" || fail "-j 1 and -j 3: $file differs"
done

# From any working folder: the bundled procedures without --procedures.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$veltrax" conformance --list) >"$work/out" 2>"$work/err" ||
    fail "--list from another folder: $(cat "$work/err")"
[ "$(wc -l <"$work/out")" -eq 15 ] || fail "--list from another folder: $(cat "$work/out")"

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
