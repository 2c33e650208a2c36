#!/bin/sh
# Runs `veltrax params` and `veltrax device` and checks what they print and their exit statuses.
# Usage: DeviceCommandsTest.sh PATH_TO_VELTRAX
set -u
veltrax=$1
. "$(dirname "$0")/CommandTestLib.sh"

run() {
    run_program "$veltrax" "$@"
}

run device --variant 1 --grid-set 1
[ "$status" -eq 0 ] || fail "device: exit status $status"
tr -d ' \n' <"$work/out" >"$work/flat"
grep -q '"capacity_nF":\[28400,28400,28400\]' "$work/flat" || fail "device: capacity $(cat "$work/flat")"
grep -q '"capacity_open_relay_F":\[1.5e-05,1.5e-05,1.5e-05\]' "$work/flat" || fail "device: open relay"
grep -q '"nominal_active_W":50000' "$work/flat" || fail "device: nominal active power"
grep -q '"registry_overflow":false' "$work/flat" || fail "device: overflow flag"
grep -q '"registry_count":[1-9]' "$work/flat" || fail "device: registry count"

run device --variant 2 --grid-set 0 --config "DEVICE_POWERACTIVE_NOMINAL_F32,1"
tr -d ' \n' <"$work/out" >"$work/flat"
grep -q '"nominal_active_W":99990' "$work/flat" || fail "device: variant 2 nominal power"

run params --variant 1 --grid-set 1 --config "GRID_VOLTAGE_NOMINAL_F32,231.5"
[ "$status" -eq 0 ] || fail "params: exit status $status"
[ "$(head -n 1 "$work/out")" = "name,chid,value" ] || fail "params: header"
grep -q '^GRID_VOLTAGE_NOMINAL_F32,0x090000C4,231.5$' "$work/out" ||
    fail "params: the configuration text's value"
grep -q '^ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,0xB90000C4,109$' "$work/out" ||
    fail "params: HardwareSet1's apparent current limit"
grep -q '^,0x00000000,1000000$' "$work/out" || fail "params: the battery's unloaded power limit"

run params --variant 1 --grid-set 1 --config "GRID_VOLTAGE_NOMINAL_F32,abc"
[ "$status" -eq 1 ] || fail "params malformed: exit status $status, expected 1"
[ "$(cat "$work/err")" = "External config error
Entry 1: value is not numeric" ] || fail "params malformed: stderr '$(cat "$work/err")'"
[ -s "$work/out" ] && fail "params malformed: wrote to stdout"

for usage in "device" "params --variant 1" "device --variant 256 --grid-set 1"; do
    # shellcheck disable=SC2086
    run $usage
    [ "$status" -eq 2 ] || fail "usage '$usage': exit status $status, expected 2"
done

finish "all device command checks passed"
