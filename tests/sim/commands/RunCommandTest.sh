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

# Three bytes that fail one of the TOML parser's own checks on its way to the error: the parser's
# error in every build (a sanitizer build does not abort in the parser).
printf '[ #' >"$work/three-bytes.toml"
run_program "$veltrax" run "$work/three-bytes.toml" -o "$work/three-bytes"
expect_status "[ #" 1
expect_err "[ #" "three-bytes.toml:1:3: Error while parsing key: expected bare key starting character"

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
expect_err "real malformed" "malformed-config.toml:7:10: block.config: the block would refuse this configuration text: Entry 1: value is not numeric"
[ -e "$work/real-malformed" ] && fail "real malformed: the output folder was created"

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

# A block that fails at its start: the summary says why and has no figures it has no data for.
VELTRAX_FAKE_START_ERROR="External config error
Entry 1: value is not numeric" run_program "$fake" run "$scenarios/balanced-startup.toml" -o "$work/malformed"
expect_status "failed start" 1
expect_err "failed start" "the block failed to start: External config error"
grep -qF '"error": "External config error\nEntry 1: value is not numeric"' \
    "$work/malformed/summary.json" || fail "failed start: summary lacks the error"
grep -q '"current_peak_A": null' "$work/malformed/summary.json" || fail "failed start: zeros for no data"
[ -e "$work/malformed/trace.csv" ] && fail "failed start: a trace was written"

# Without -o the output goes to out/<scenario name>/ in the working folder.
mkdir "$work/cwd"
(cd "$work/cwd" && "$fake" run "$scenarios/phase-jump.toml" >/dev/null 2>&1)
[ -s "$work/cwd/out/phase-jump/trace.csv" ] || fail "default output folder"

run_program "$veltrax" signals
expect_status "signals" 0
grep -q '^u_a,V,"phase voltage a at the PCC' "$work/out" || fail "signals: no u_a with unit and meaning"
grep -q "^p_set," "$work/out" && fail "signals: lists a probe"
for derived in "i_rms_a,A" "s_ac,VA" "u_pos_seq,V" "f_source,Hz"; do
    grep -q "^$derived," "$work/out" || fail "signals: no $derived"
done
run_program "$veltrax" signals --settings
expect_status "signals --settings" 0
[ "$(grep -c . "$work/out")" -eq 33 ] || fail "signals --settings: not 32 elements"
grep -q '^reactivePowerMode,int32,,.*,at start and every ms,"0 no Q, 1 constant cos phi' "$work/out" ||
    fail "signals --settings: reactivePowerMode's modes"
grep -q '^cosPhiSetpoint,double,,"-1 to 1; negative: inductive' "$work/out" ||
    fail "signals --settings: the sign of cos phi"
run_program "$veltrax" signals --settings --markdown
expect_status "signals --settings --markdown" 0
[ "$(grep -c '^| `' "$work/out")" -eq 32 ] || fail "signals --settings --markdown: not 32 rows"
grep -q '^| `frtStaticLimit1` | double | % | per cent of the nominal voltage' "$work/out" ||
    fail "signals --settings --markdown: the FRT limit's unit"
run_program "$veltrax" signals --markdown
[ "$status" -ne 0 ] || fail "signals --markdown without --settings: exit status 0"

# Small things of the command line.
run_program "$veltrax" --version
expect_status "--version" 0
grep -q '^veltrax [0-9]' "$work/out" || fail "--version: $(cat "$work/out")"
run_program "$veltrax" plot
expect_status "unknown subcommand" 2
expect_err "unknown subcommand" "unknown subcommand 'plot'"
run_program "$veltrax" run "$scenarios"
expect_status "a folder as the scenario" 1
expect_err "a folder as the scenario" "is a folder"
sed 's/^duration = 0.6/durration = 0.6/' "$scenarios/balanced-startup.toml" >"$work/typo.toml"
run_program "$veltrax" run "$work/typo.toml" -o "$work/typo"
expect_status "misspelt key" 1
expect_err "misspelt key" "unknown key 'simulation.durration' (did you mean duration?)"

# A short run of the fake block for the output's checks below.
cat >"$work/short.toml" <<'TOML'
[block]
variant = 1
grid_set = 1
config = "GRID_VOLTAGE_NOMINAL_F32,230;FANCONTROL_CURRENT_BOOST_ON_01_F32,2"
[simulation]
duration = 0.1
trace = ["u_a[V]", "i_a", "p_ac", "u_pos_seq", "i_rms_a"]
[settings]
startCommand = 1
[[plot]]
file = "power.png"
title = "power"
[[plot.panel]]
title = "AC power"
axis = "power [W]"
signals = ["p_ac"]
[[plot.panel]]
signals = ["u_pos_seq", "i_rms_a"]
TOML
# A trace name written with its unit, as the trace's header has it, is the signal.
run_program "$fake" run "$work/short.toml" -o "$work/short"
expect_status "short" 0
[ "$(head -n 1 "$work/short/trace.csv")" = "t[s],u_a[V],i_a[A],p_ac[W],u_pos_seq[V],i_rms_a[A]" ] ||
    fail "short: trace header $(head -n 1 "$work/short/trace.csv")"
# The one configuration entry that has no effect is the one warning, on stderr and in the summary.
expect_err "short" "veltrax run: warning: configuration entry FANCONTROL_CURRENT_BOOST_ON_01_F32: no object of this device takes it"
[ "$(grep -c 'warning:' "$work/err")" -eq 1 ] || fail "short: other warnings: $(cat "$work/err")"
tr -d ' \n' <"$work/short/summary.json" >"$work/flat"
grep -qF '"warnings":["configurationentryFANCONTROL_CURRENT_BOOST_ON_01_F32:noobjectofthisdevicetakesit"]' \
    "$work/flat" || fail "short: summary warnings $(cat "$work/flat")"
grep -q '"total_s":[0-9]' "$work/flat" || fail "short: no total_s"
if command -v gnuplot >/dev/null 2>&1; then
    # The scenario's figure instead of the default three.
    [ -s "$work/short/power.png" ] || fail "short: no power.png"
    [ -e "$work/short/grid.png" ] && fail "short: default figure drawn beside the scenario's"
    grep -qF '"plots":["power.png"]' "$work/flat" || fail "short: plots list"
fi
run_program "$fake" run "$work/short.toml" -o "$work/short-no-plots" --no-plots
expect_status "--no-plots" 0
ls "$work/short-no-plots" | grep -q '\.png$' && fail "--no-plots: a plot was drawn"
grep -q '"plots": \[\]' "$work/short-no-plots/summary.json" || fail "--no-plots: plots listed"

# A signal the trace does not have cannot be plotted: a scenario error, nothing written.
sed 's/signals = \["p_ac"\]/signals = ["i_b"]/' "$work/short.toml" >"$work/unplotted.toml"
run_program "$fake" run "$work/unplotted.toml" -o "$work/unplotted"
expect_status "untraced plot signal" 1
expect_err "untraced plot signal" "plot[0].panel[0]: signal 'i_b' is not traced"
[ -e "$work/unplotted" ] && fail "untraced plot signal: output written"

# HDF5: one dataset per signal with its unit, read by h5py and pandas.
sed 's/^duration = 0.1$/duration = 0.1\ntrace_format = "hdf5"/' "$work/short.toml" >"$work/h5.toml"
run_program "$fake" run "$work/h5.toml" -o "$work/h5" --no-plots
expect_status "hdf5" 0
[ -e "$work/h5/trace.csv" ] && fail "hdf5: a CSV trace too"
/usr/bin/python3 - "$work/h5/trace.h5" "$work/short/trace.csv" <<'PY' || fail "hdf5: content"
import sys
import h5py
import numpy
import pandas
with h5py.File(sys.argv[1], "r") as f:
    assert sorted(f.keys()) == sorted(["t", "u_a", "i_a", "p_ac", "u_pos_seq", "i_rms_a"]), list(f.keys())
    units = {name: f[name].attrs["unit"] for name in f}
    units = {k: v.decode() if isinstance(v, bytes) else str(v) for k, v in units.items()}
    assert units["t"] == "s" and units["u_a"] == "V" and units["p_ac"] == "W", units
    assert f["u_a"].compression == "gzip" and f["u_a"].chunks is not None
    frame = pandas.DataFrame({name: f[name][()] for name in f})
csv = pandas.read_csv(sys.argv[2])
assert len(frame) == len(csv) == 100, (len(frame), len(csv))
# The same run as the CSV trace, to the CSV's nine digits.
assert numpy.allclose(frame["u_a"], csv["u_a[V]"], rtol=1e-8, atol=1e-9)
assert numpy.allclose(frame["t"], csv["t[s]"], rtol=0, atol=1e-12)
PY

# The output folder is replaced whole: an earlier run's file is gone after a rerun, and a run
# killed half-way leaves the complete earlier result as it was, with no partial folder beside.
echo stale >"$work/short/stale.txt"
run_program "$fake" run "$work/short.toml" -o "$work/short" --no-plots
[ -e "$work/short/stale.txt" ] && fail "rerun: a stale file survived"
cp "$work/short/summary.json" "$work/kept-summary.json"
sed 's/^duration = 0.1$/duration = 600\ntrace_interval = 0.0001/' "$work/short.toml" >"$work/long.toml"
"$fake" run "$work/long.toml" -o "$work/short" --no-plots >/dev/null 2>&1 &
long=$!
# Wait until the run is writing its trace, then kill it.
for _ in $(seq 1 100); do
    ls -a "$work" | grep -q '^\.short\.partial-' && break
    sleep 0.05
done
sleep 0.3
kill -9 "$long"
wait "$long" 2>/dev/null
cmp -s "$work/short/summary.json" "$work/kept-summary.json" || fail "killed run: the earlier summary changed"
[ "$(head -n 1 "$work/short/trace.csv")" = "t[s],u_a[V],i_a[A],p_ac[W],u_pos_seq[V],i_rms_a[A]" ] ||
    fail "killed run: the earlier trace changed"
[ "$(wc -l <"$work/short/trace.csv")" -eq 101 ] || fail "killed run: the earlier trace was touched"
# The killed run's staging folder stays beside, never in the result, until the next run.
ls -a "$work" | grep -q '^\.short\.partial-' || fail "killed run: it never wrote (test timing)"
run_program "$fake" run "$work/short.toml" -o "$work/short" --no-plots
expect_status "after the killed run" 0
ls -a "$work" | grep -q '^\.short\.partial-' && fail "after the killed run: its staging folder is left"

# Output that cannot be written gives the system's reason.
run_program "$fake" run "$work/short.toml" -o /proc/veltrax-out
expect_status "unwritable output" 1
grep -qiE "permission denied|no such file|read-only|not permitted" "$work/err" ||
    fail "unwritable output: no reason: $(cat "$work/err")"

# -o replaces only an output folder of this tool's: a file and a folder of other files are
# refused (exit 1, left as they were) unless --force; a symbolic link is refused even then.
echo "a thesis" >"$work/thesis.txt"
mkdir "$work/papers"
echo "a draft" >"$work/papers/draft.tex"
ln -s "$work/short" "$work/link"
for case in "thesis.txt:is a file, not an output folder" \
    "papers:is a folder this tool did not write (it has no .veltrax-output)" \
    "link:is a symbolic link"; do
    target=${case%%:*}
    run_program "$fake" run "$work/short.toml" -o "$work/$target" --no-plots
    expect_status "-o $target" 1
    expect_err "-o $target" "veltrax run: '$work/$target' ${case#*:}"
done
[ "$(cat "$work/thesis.txt")" = "a thesis" ] || fail "-o a file: the file changed"
[ "$(ls -A "$work/papers")" = "draft.tex" ] || fail "-o a folder: its files changed"
[ "$(cat "$work/papers/draft.tex")" = "a draft" ] || fail "-o a folder: its file changed"
[ -L "$work/link" ] && [ -f "$work/short/trace.csv" ] || fail "-o a link: the link or its folder changed"
run_program "$fake" run "$work/short.toml" -o "$work/link" --no-plots --force
expect_status "-o a link --force" 1
[ -L "$work/link" ] || fail "-o a link --force: the link was replaced"
for target in thesis.txt papers; do
    run_program "$fake" run "$work/short.toml" -o "$work/$target" --no-plots --force
    expect_status "-o $target --force" 0
    [ -f "$work/$target/summary.json" ] && [ -f "$work/$target/.veltrax-output" ] ||
        fail "-o $target --force: no output folder"
done
[ -e "$work/papers/draft.tex" ] && fail "-o a folder --force: the old file survived"
ls -a "$work" | grep -q '\.partial-' && fail "refused outputs: a staging folder is left"

run_program "$veltrax" probes
expect_status "probes" 0
head -n 1 "$work/out" | grep -qx "name,unit" || fail "probes: no header"
grep -qx "u_dc_ref,V" "$work/out" || fail "probes: no u_dc_ref,V"
grep -qx "p_set,W" "$work/out" || fail "probes: no p_set,W"
grep -qx "p_limit_upper,%" "$work/out" || fail "probes: no p_limit_upper,%"

finish "run command: all checks passed"
