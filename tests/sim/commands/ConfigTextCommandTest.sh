#!/bin/sh
# Runs `veltrax config-text` on a few inputs and checks its output and exit statuses.
# Usage: ConfigTextCommandTest.sh PATH_TO_VELTRAX
set -u
veltrax=$1
. "$(dirname "$0")/CommandTestLib.sh"

# expect NAME STATUS STDOUT STDERR: compares the last run's status and captured output.
expect() {
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
    [ "$(cat "$work/out")" = "$3" ] || fail "$1: stdout '$(cat "$work/out")', expected '$3'"
    [ "$(cat "$work/err")" = "$4" ] || fail "$1: stderr '$(cat "$work/err")', expected '$4'"
}

run() {
    run_program "$veltrax" config-text "$@"
}

header="name,chid,value"
grid="GRID_VOLTAGE_NOMINAL_F32,0x090000C4"

run "GRID_VOLTAGE_NOMINAL_F32 , 2 30 ;PV_MODE_DYNAMICPEAK_01_U16,1;FRT_MODE_U16,0.1"
expect "text argument" 0 "$header
$grid,230
PV_MODE_DYNAMICPEAK_01_U16,0x04000002,1
FRT_MODE_U16,0x13000002,0.100000001" ""

run ""
expect "empty text" 0 "$header" ""

run "GRID_VOLTAGE_NOMINAL_F32,abc"
expect "value error" 1 "" "Entry 1: value is not numeric"

run "GRID_VOLTAGE_NOMINAL_F32,1;A_F32,1"
expect "name error" 1 "" "Entry 2: CHID not found: A_F32"

# The parser's message, then what was most likely meant.
run "GRID_VOLTAGE_NOMINAL_F32 230"
expect "missing comma" 1 "" "Entry 1: CHID not found: GRID_VOLTAGE_NOMINAL_F32230
a comma is missing between the name and the value in entry 1: write \"GRID_VOLTAGE_NOMINAL_F32,230\""
run "GRID_VOLTAGE_NOMINAL_F32,1;FRT_MODE_U61,1"
expect "misspelt name" 1 "" "Entry 2: CHID not found: FRT_MODE_U61
did you mean FRT_MODE_U16?"

printf 'GRID_VOLTAGE_NOMINAL_F32,\t-1.5e2;\r\nGRID_VOLTAGE_NOMINAL_F32,inf;\r\n' >"$work/config.txt"
run --file "$work/config.txt"
expect "file" 0 "$header
$grid,-150
$grid,inf" ""

printf 'FRT_MODE_U16' | "$veltrax" config-text --file - >"$work/out" 2>"$work/err"
status=$?
expect "stdin" 1 "" "Entry 1: wrong format, value for chid expected"

run --file "$work/missing.txt"
[ "$status" -eq 1 ] || fail "missing file: exit status $status, expected 1"
grep -q "cannot read '$work/missing.txt'" "$work/err" || fail "missing file: no clear message"
[ -s "$work/out" ] && fail "missing file: unexpected stdout"

run --file "$work"
[ "$status" -eq 1 ] || fail "directory: exit status $status, expected 1"
grep -q "cannot read" "$work/err" || fail "directory: no clear message"

run
[ "$status" -eq 2 ] || fail "no input: exit status $status, expected 2"
run "GRID_VOLTAGE_NOMINAL_F32,1" --file "$work/config.txt"
[ "$status" -eq 2 ] || fail "text and file: exit status $status, expected 2"
run --file
[ "$status" -eq 2 ] || fail "--file without path: exit status $status, expected 2"

finish "all config-text checks passed"
