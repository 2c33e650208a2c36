#!/bin/sh
# The verdicts' power, on grid set 1: a wrong value given to the block alone (--block-config) must
# FAIL the procedures that cover that behaviour and leave every other verdict as it was; a legal
# value given to the block and the expectations alike (--config) must leave every verdict as it
# was. Each row runs the whole suite.
# Usage: ConformanceVerdictPowerTest.sh PATH_TO_VELTRAX PROCEDURES_FOLDER
set -u
veltrax=$1
procedures=$2
. "$(dirname "$0")/CommandTestLib.sh"

# suite OUTPUT ARGS...: runs every procedure; leaves "VERDICT NAME" lines in OUTPUT.
suite() {
    output=$1
    shift
    "$veltrax" conformance --procedures "$procedures" -j 4 -o "$work/run" "$@" 2>/dev/null |
        sed -n 's/^\([A-Z/]*\) *\([a-z0-9-]*\) (.*/\1 \2/p' >"$output"
}

# others FILE NAMES: FILE's lines without the procedures in NAMES.
others() {
    pattern=$(printf '%s\n' $2 | sed 's/.*/ &$/')
    printf '%s\n' "$pattern" >"$work/pattern"
    grep -v -f "$work/pattern" "$1"
}

suite "$work/reference"
[ "$(wc -l <"$work/reference")" -ge 15 ] || fail "the reference run: $(cat "$work/reference")"

# Wrong values: the covering procedures (space-separated) | the block-only configuration.
mutations=0
while IFS='|' read -r covering config; do
    [ -n "$covering" ] || continue
    mutations=$((mutations + 1))
    suite "$work/mutated" --block-config "$config"
    for name in $covering; do
        grep -q "^FAIL $name\$" "$work/mutated" ||
            fail "block $config: $name $(grep " $name\$" "$work/mutated" | cut -d' ' -f1), expected FAIL"
    done
    others "$work/reference" "$covering" >"$work/expected-others"
    others "$work/mutated" "$covering" >"$work/mutated-others"
    cmp -s "$work/expected-others" "$work/mutated-others" ||
        fail "block $config: other verdicts moved: $(diff "$work/expected-others" "$work/mutated-others" | grep '^>' | tr '\n' ' ')"
done <<'EOF'
pf-over-frequency|POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32,48
pf-over-frequency|POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32,32
pf-over-frequency asnzs-over-frequency|POVERFREDUCTION_FREQUENCY_ENABLE_F32,50.3
pf-over-frequency|POVERFREDUCTION_MODE_POWERREFERENCE_U16,2
pf-over-frequency pf-under-frequency|POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32,0.36
pf-over-frequency pf-under-frequency|POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32,0.3
pf-over-frequency pf-under-frequency|POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32,0.2
pf-over-frequency pf-under-frequency|POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32,0.1333
pf-over-frequency pf-under-frequency|POVERFREDUCTION_MODE_U16,2
pf-under-frequency|POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32,48
pu-volt-watt|POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32,13
pu-volt-watt|POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32,8.66
pu-volt-watt|POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32,4
pu-volt-watt|POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32,1
pu-volt-watt asnzs-volt-watt|POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32,246
qu-volt-var|QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32,37.44
qu-volt-var|QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32,31.2;QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32,-31.2
qu-volt-var|QOVERU_TIME_TIMECONSTANT_F32,4
qu-volt-var|QOVERU_FACTOR_REACTIVE_OFFSET_F32,0.2
qu-volt-var|QOVERU_TIME_ACTIVATIONDEALY_F32,1
qu-volt-var|QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32,-37.44
qu-volt-var|QOVERU_VOLTAGEREL_X_03_F32,102
cosphi-of-p|COSPHIOVERP_COSPHI_Y_04_F32,0.92
cosphi-of-p|COSPHIOVERP_TIME_TIMECONSTANT_F32,4
q-of-p|QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32,-34.9
q-of-p|QOVERP_TIME_TIMECONSTANT_F32,4
startup-ramp|STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32,0.2
startup-ramp|STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32,0.1333
hvrt-symmetric|FRT_FACTOR_POSSEQ_K_01_F32,2.4
lvrt-symmetric lvrt-one-phase|FRT_FACTOR_POSSEQ_K_02_F32,2.4
lvrt-symmetric lvrt-one-phase|FRT_MODE_CURRENTCALCMODE_02_U16,3
lvrt-symmetric|FRT_VOLTAGEREL_STATICLIMIT_02_F32,60
lvrt-one-phase|FRT_FACTOR_NEGSEQ_K_02_F32,2.4
asnzs-over-frequency|POVERFREDUCTION_FREQUENCY_STOP_F32,52.5
asnzs-volt-watt|POVERUREDUCTION_VOLTAGE_STOP_F32,252
EOF

# Legal values: block and expectations alike; every verdict stays as it was.
legal=0
while IFS= read -r config; do
    [ -n "$config" ] || continue
    legal=$((legal + 1))
    suite "$work/legal" --config "$config"
    cmp -s "$work/reference" "$work/legal" ||
        fail "config $config: verdicts moved: $(diff "$work/reference" "$work/legal" | grep '^>' | tr '\n' ' ')"
done <<'EOF'
POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32,80
POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32,0.6
POVERFREDUCTION_MODE_POWERREFERENCE_U16,1
POVERFREDUCTION_MODE_POWERREFERENCE_U16,2
POVERFREDUCTION_MODE_U16,2
POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32,0.5
POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32,0.3333
POVERFREDUCTION_TIME_RESETDELAY_OVER_F32,1
POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32,60
POVERFINCREASING_MODE_POWERREFERENCE_U16,2
POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32,6.66
POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32,5
POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32,20
POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32,1
POVERUREDUCTION_MODE_POWERREFERENCE_U16,0
POVERUREDUCTION_MODE_POWERREFERENCE_U16,2
QOVERU_TIME_TIMECONSTANT_F32,6.66
QOVERU_FACTOR_REACTIVE_OFFSET_F32,0.2
QOVERU_FACTOR_REACTIVE_OFFSET_F32,-0.2
QOVERU_TIME_ACTIVATIONDEALY_F32,1
QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32,40;QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32,-40
QOVERU_VOLTAGEREL_X_03_F32,102;QOVERU_VOLTAGEREL_X_04_F32,108
REACTIVEPOWER_COSPHI_MIN_F32,0.9
REACTIVEPOWER_MODE_POWERPRIORITY_U16,1
FRT_FACTOR_POSSEQ_K_01_F32,3
FRT_FACTOR_POSSEQ_K_02_F32,3
FRT_MODE_CURRENTCALCMODE_02_U16,3
FRT_MODE_CURRENTCALCMODE_02_U16,4
FRT_FACTOR_NEGSEQ_K_02_F32,3
FRT_MODE_U16,0
GRID_VOLTAGE_NOMINAL_F32,235
COSPHIOVERP_TIME_TIMECONSTANT_F32,6.66
COSPHIOVERP_COSPHI_Y_04_F32,0.92
QOVERP_TIME_TIMECONSTANT_F32,6.66
EOF

finish "veltrax conformance: $mutations wrong block values caught by their procedures alone, $legal legal values keep every verdict"
