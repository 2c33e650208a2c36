#!/bin/sh
# Runs the catalogue and parameter-set subcommands of `veltrax` and checks their CSV output and
# exit statuses.
# Usage: CatalogueCommandsTest.sh PATH_TO_VELTRAX
set -u
veltrax=$1
. "$(dirname "$0")/CommandTestLib.sh"

run() {
    run_program "$veltrax" "$@"
}

run catalogue
[ "$status" -eq 0 ] || fail "catalogue: exit status $status"
[ "$(head -n 1 "$work/out")" = "index,name,chid" ] || fail "catalogue: header"
[ "$(sed -n 2p "$work/out")" = "0,ACBRIDGE_MODE_FORCEDSTARTUP_U16,0x00000002" ] ||
    fail "catalogue: first row '$(sed -n 2p "$work/out")'"
[ "$(grep -c . "$work/out")" -eq 771 ] || fail "catalogue: expected 770 rows and a header"
grep -q '^9,GRID_VOLTAGE_NOMINAL_F32,0x090000C4$' "$work/out" || fail "catalogue: index 9"
grep -q ',end,' "$work/out" && fail "catalogue: the terminating entry is listed"

run lookup GRID_VOLTAGE_NOMINAL_F32 end grid_voltage_nominal_f32
[ "$status" -eq 0 ] || fail "lookup: exit status $status"
[ "$(cat "$work/out")" = "GRID_VOLTAGE_NOMINAL_F32,0x090000C4
end,0xFFFFFFFF
grid_voltage_nominal_f32,0xFFFFFFFF" ] || fail "lookup: '$(cat "$work/out")'"

run sets
[ "$status" -eq 0 ] || fail "sets: exit status $status"
[ "$(head -n 1 "$work/out")" = "name,entries,base,identifier,revision" ] || fail "sets: header"
[ "$(grep -c . "$work/out")" -eq 20 ] || fail "sets: expected 19 rows and a header"
grep -q '^HardwareSet4,[0-9]*,HardwareSet1,67573000,0$' "$work/out" || fail "sets: HardwareSet4"
grep -q '^VariantSet1,[0-9]*,,0,0$' "$work/out" || fail "sets: VariantSet1 has no base"

run set HardwareSet1
[ "$status" -eq 0 ] || fail "set: exit status $status"
[ "$(head -n 1 "$work/out")" = "name,chid,value" ] || fail "set: header"
grep -q '^ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32,0xC50000C4,1.34000002e-05$' "$work/out" ||
    fail "set: a value that does not read back exactly"

run set NoSuchSet
[ "$status" -eq 2 ] || fail "set unknown: exit status $status, expected 2"
[ "$(grep -c . "$work/err")" -eq 1 ] || fail "set unknown: expected a one-line message"
[ -s "$work/out" ] && fail "set unknown: wrote to stdout"

for usage in "" "set" "lookup" "frobnicate" "catalogue --bogus"; do
    # shellcheck disable=SC2086
    run $usage
    [ "$status" -eq 2 ] || fail "usage '$usage': exit status $status, expected 2"
done

run set --help
[ "$status" -eq 0 ] || fail "set --help: exit status $status"
grep -q "Usage" "$work/out" || fail "set --help: no usage text"

finish "all catalogue command checks passed"
