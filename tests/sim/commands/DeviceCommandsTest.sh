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
[ "$(head -n 1 "$work/out")" = "name,chid,type,block,object,value,source" ] || fail "params: header"
# The same name held by two blocks: told apart by the owner columns, both from the text.
grep -q '^GRID_VOLTAGE_NOMINAL_F32,0x090000C4,float,gridSync,Ac3PGridsyncModule,231.5,configuration text$' \
    "$work/out" || fail "params: the configuration text's value in the synchroniser"
grep -q '^GRID_VOLTAGE_NOMINAL_F32,0x090000C4,float,currentController,DcAcControllerDDSRF,231.5,configuration text$' \
    "$work/out" || fail "params: the configuration text's value in the controller"
grep -q '^ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,0xB90000C4,float,apparentCurrentMax,DataType<float>,109,HardwareSet1$' \
    "$work/out" || fail "params: HardwareSet1's apparent current limit"
grep -q '^,0x00000000,float,stringPowerMax\[4\],DataType<float>,1000000,default$' "$work/out" ||
    fail "params: the battery's unloaded power limit"
# A value from a set's base set names both; the fixed set switches dynamic peak off.
grep -q '^GRID_VALUE_PLL_KP_F32,.*,HardwareBaseSet (base of HardwareSet1)$' "$work/out" ||
    fail "params: a value from the base set"
grep -q '^PV_MODE_DYNAMICPEAK_01_U16,.*,0,fixed set$' "$work/out" || fail "params: the fixed set"
# The configuration groups' items are parameters of the device too.
grep -q '^DEVICE_POWERACTIVE_NOMINAL_F32,0x630000C4,item,nominalPower,ConfigNominalPower,50000,VariantSet1$' \
    "$work/out" || fail "params: the nominal power item"
[ -s "$work/err" ] && fail "params: warned without cause: $(cat "$work/err")"

# Values the device sets itself after loading: variant 5 doubles string 1's limits and fixes
# the nominal power.
run params --variant 5 --grid-set 1
grep -q '^PV_POWERACTIVE_HARDWARE_MAX_01_F32,.*,200000,device (adjusted after VariantSet5)$' \
    "$work/out" || fail "params: variant 5's doubled limit"
grep -q '^DEVICE_POWERACTIVE_NOMINAL_F32,.*,6000,device (adjusted after VariantSet5)$' \
    "$work/out" || fail "params: variant 5's nominal power"

# A scenario: what its block runs with after its start, the host's settings included. The
# start path takes each string's tracking mode from the bus even when it is not given (-1: 255).
cat >"$work/start.toml" <<'TOML'
[block]
variant = 1
grid_set = 1
config = "PV_VOLTAGE_FIX_02_F32,500"
[simulation]
duration = 0.1
[settings]
startCommand = 1
pvTrackingMode1 = 2
pvFixedVoltage1 = 420
TOML
run params "$work/start.toml"
[ "$status" -eq 0 ] || fail "params scenario: exit status $status ($(cat "$work/err"))"
grep -q '^PV_MODE_MPP_01_U16,.*,solarStrings\[0\],.*,2,host setting at start$' "$work/out" ||
    fail "params scenario: tracking mode 1 from the bus"
grep -q '^PV_VOLTAGE_FIX_01_F32,.*,solarStrings\[0\],.*,420,host setting at start$' "$work/out" ||
    fail "params scenario: fixed voltage 1 from the bus"
grep -q '^PV_MODE_MPP_02_U16,.*,255,host setting at start$' "$work/out" ||
    fail "params scenario: tracking mode 2 not given"
grep -q '^PV_VOLTAGE_FIX_02_F32,.*,500,configuration text$' "$work/out" ||
    fail "params scenario: fixed voltage 2 not given keeps the text's value"
# The grid-support settings the start path hands to its blocks, each from the bus element: one
# element to two factors, a rate scaled to percent, and a flag the set had already (a write of
# the value that was there still counts as the host's).
cat >"$work/grid-support.toml" <<'TOML'
[block]
variant = 1
grid_set = 1
[simulation]
duration = 0.1
[settings]
startCommand = 1
startupRampRate = 0.2
frtFactor1 = 2.5
reactivePowerPriority = 0
TOML
run params "$work/grid-support.toml"
grep -q '^STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32,.*,gridSupport,.*,20,host setting at start$' \
    "$work/out" || fail "params scenario: start-up ramp rate"
for factor in FRT_FACTOR_POSSEQ_K_01_F32 FRT_FACTOR_NEGSEQ_K_01_F32; do
    grep -q "^$factor,.*,gridSupport,.*,2.5,host setting at start\$" "$work/out" ||
        fail "params scenario: $factor"
done
grep -q '^REACTIVEPOWER_MODE_POWERPRIORITY_U16,.*,1,host setting at start$' "$work/out" ||
    fail "params scenario: the priority flag written at start"
grep -q '^FRT_FACTOR_POSSEQ_K_02_F32,.*,host setting at start$' "$work/out" &&
    fail "params scenario: a stage not given counted as written"

# Options given with a scenario win.
run params "$work/start.toml" --grid-set 0
grep -q '^DEVICE_FREQUENCY_NOMINAL_F32,.*,GridSet1$' "$work/out" &&
    fail "params scenario: --grid-set 0 still loads the grid set"
grep -qF 'veltrax params: warning: grid set 0: no grid set loaded (grid sets are 1 to 4)' \
    "$work/err" || fail "params: no warning for grid set 0: $(cat "$work/err")"
[ "$status" -eq 0 ] || fail "params: a warning changed the exit status"

# Formats: a table for reading, JSON with the same rows.
run params --variant 1 --grid-set 1 --format table
head -n 1 "$work/out" | grep -q '^name  *chid  *type  *block  *object  *value  *source$' ||
    fail "params table: header $(head -n 1 "$work/out")"
run params --variant 1 --grid-set 1 --format csv
csv_rows=$(($(wc -l <"$work/out") - 1))
run params --variant 1 --grid-set 1 --format json
json_rows=$(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d))' "$work/out")
[ "$json_rows" = "$csv_rows" ] || fail "params json: $json_rows rows, csv $csv_rows"
grep -q '"source": "HardwareSet1"' "$work/out" || fail "params json: no source"
run params --variant 1 --grid-set 1 --format xml
[ "$status" -eq 2 ] || fail "params --format xml: exit status $status, expected 2"

# Entries that have no effect are warned about; the output is still the parameters.
run params --variant 1 --grid-set 1 \
    --config "FANCONTROL_CURRENT_BOOST_ON_01_F32,1;GRID_VOLTAGE_NOMINAL_F32,231;GRID_VOLTAGE_NOMINAL_F32,232"
[ "$status" -eq 0 ] || fail "params unused entries: exit status $status"
grep -qF 'warning: configuration entry FANCONTROL_CURRENT_BOOST_ON_01_F32: no object of this device takes it' \
    "$work/err" || fail "params: no warning for an unused entry: $(cat "$work/err")"
grep -qF 'warning: configuration entry GRID_VOLTAGE_NOMINAL_F32 given again' "$work/err" ||
    fail "params: no warning for a repeated entry"
grep -q '^GRID_VOLTAGE_NOMINAL_F32,.*,231,configuration text$' "$work/out" ||
    fail "params: the first of two entries is the one taken"

# A configuration group's item: the group is named, and what chooses the item instead.
run params --variant 1 --grid-set 1 \
    --config "POWERREDUCTION_PERCENTperSecond_F32,5;COSPHICONST_COSPHI_SETPOINT_F32,0.9"
[ "$status" -eq 0 ] || fail "params group items: exit status $status"
grep -qF 'warning: configuration entry POWERREDUCTION_PERCENTperSecond_F32: an item of the configuration group ConfigActivePower (activePowerConfig), which takes its items from the built-in parameter sets only, never from the configuration text, so this entry has no effect (1.6667 from GridSet1 stays); choose it with block.grid_set' \
    "$work/err" || fail "params: no group warning for a rate item: $(cat "$work/err")"
grep -qF 'COSPHICONST_COSPHI_SETPOINT_F32: an item of the configuration group ConfigReactivePower (reactivePowerConfig)' \
    "$work/err" || fail "params: no group warning for a cos phi item: $(cat "$work/err")"
grep -qF '(1 from GridSet1 stays); give settings.cosPhiSetpoint instead' "$work/err" ||
    fail "params: no host element named for the cos phi item: $(cat "$work/err")"
grep -q '^POWERREDUCTION_PERCENTperSecond_F32,.*,1.66670001,GridSet1$' "$work/out" ||
    fail "params: the group item changed: $(grep POWERREDUCTION_PERCENTperSecond "$work/out")"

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
