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

# A procedure's title reaches its plot as text only: nothing it spells runs, and the plot is
# drawn.
mkdir "$work/hostile"
sed "s|^title = .*|title = \"\`touch $work/pwned-title\`\\\\nsystem('touch $work/pwned-newline')\"|" \
    "$procedures/startup-ramp.toml" >"$work/hostile/hostile.toml"
grep -qF "title = \"\`touch $work/pwned-title\`\\nsystem(" "$work/hostile/hostile.toml" ||
    fail "hostile title: not in the procedure file"
run_program "$veltrax" conformance --procedures "$work/hostile" -o "$work/hostile-out"
[ "$status" -eq 0 ] || fail "hostile title: exit status $status: $(cat "$work/out" "$work/err")"
pwned=$(find "$work" -name 'pwned*')
[ -z "$pwned" ] || fail "hostile title: a command ran: $pwned"
[ -s "$work/hostile-out/hostile/hostile.png" ] || fail "hostile title: no plot"

# The output folder is a run's: what this tool did not write is refused (exit 1, untouched)
# unless --force, a rerun leaves no stale file, and a command killed half-way leaves the earlier
# report as it was.
echo "a thesis" >"$work/thesis.txt"
run_program "$veltrax" conformance --procedures "$work/hostile" -o "$work/thesis.txt"
[ "$status" -eq 1 ] || fail "-o a file: exit status $status"
grep -qF "veltrax conformance: '$work/thesis.txt' is a file, not an output folder" "$work/err" ||
    fail "-o a file: $(cat "$work/err")"
[ "$(cat "$work/thesis.txt")" = "a thesis" ] || fail "-o a file: the file changed"
run_program "$veltrax" conformance --procedures "$work/hostile" -o "$work/thesis.txt" --force
[ "$status" -eq 0 ] && [ -s "$work/thesis.txt/report.md" ] || fail "-o a file --force: no report"
echo stale >"$work/hostile-out/stale.txt"
run_program "$veltrax" conformance --procedures "$work/hostile" -o "$work/hostile-out"
[ -e "$work/hostile-out/stale.txt" ] && fail "rerun: a stale file survived"
cp "$work/j1/report.md" "$work/j1-report.md"
ls "$work/j1" >"$work/j1-listing"
"$veltrax" conformance --procedures "$procedures" -j 1 -o "$work/j1" >/dev/null 2>&1 &
long=$!
for _ in $(seq 1 100); do
    ls -a "$work" | grep -q '^\.j1\.partial-' && break
    sleep 0.05
done
sleep 0.1
kill -9 "$long"
wait "$long" 2>/dev/null
ls -a "$work" | grep -q '^\.j1\.partial-' || fail "killed run: it ended before the kill (test timing)"
cmp -s "$work/j1/report.md" "$work/j1-report.md" || fail "killed run: the earlier report changed"
ls "$work/j1" | cmp -s - "$work/j1-listing" || fail "killed run: the earlier folder changed: $(ls "$work/j1")"
run -j 4 -o "$work/j1" --procedure startup-ramp
ls -a "$work" | grep -q '^\.j1\.partial-' && fail "after the killed run: its staging folder is left"

# A tolerance that overflows to infinity is said as such, not as a procedure without a result.
mkdir "$work/overflow"
sed 's/^tolerance = { abs = 2.0,/tolerance = { abs = 1e308,/' "$procedures/qu-volt-var.toml" \
    >"$work/overflow/overflow.toml"
run_program "$veltrax" conformance --procedures "$work/overflow" -o "$work/overflow-out"
[ "$status" -eq 1 ] || fail "overflowing tolerance: exit status $status"
grep -qF "ERROR overflow (0 checks): a number is not finite (step '230 V (dead band)', Q [var]: the tolerance is inf)" \
    "$work/out" || fail "overflowing tolerance: $(cat "$work/out")"
grep -qF '"error": "a number is not finite' "$work/overflow-out/report.json" ||
    fail "overflowing tolerance: report.json lacks the error"

finish "veltrax conformance: verdicts, block configuration, jobs and faults as expected"
