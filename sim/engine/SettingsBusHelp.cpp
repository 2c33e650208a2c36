#include "sim/engine/SettingsBusHelp.h"

#include "sim/engine/UserSettingsBus.h"

#include <array>
#include <utility>

namespace {

using R = SettingRead;

constexpr std::string_view notGivenDouble = "NaN: not given";
// What each stage's limit means, after its name.
#define FRT_LIMIT                                                                                  \
    "; above 100 a swell level, else a dip level (grid set 1: 115, 90 and 0 for the three "      \
    "stages); a fraction such as 0.9 is read as 0.9 % and disables the level"
constexpr std::string_view frtLimitRange =
    "per cent of the nominal voltage, e.g. 90; NaN: not given";
constexpr std::string_view trackingModes =
    "low 8 bits: 0 off, 2 fixed voltage, any other value MPP tracking; -1 (not given) gives 255, "
    "tracking";

constexpr std::array<SettingHelp, userSettingsElementCount> table{{
    {"startCommand", "", "integer part 0 or not; NaN counts as not 0 for the current limit",
     "start path on each rise of its integer part from 0; while not 0 the current limit is "
     "apparentCurrentMax",
     R::both},
    {"activePowerLimit", "1", "share of the nominal power P_nom, e.g. 0.5; NaN: not given",
     "manual active power reduction: x 100 -> POWERREDUCTION_PERCENT_F32 (with the battery "
     "enabled the smaller of it and batteryPowerLimit, at least 0); the limit moves toward it at "
     "the grid set's POWERREDUCTION_PERCENTperSecond_F32, 1.67 % of P_nom per second on grid "
     "sets 1 to 4, and from 0 % at synchronisation: 0.5 given from the start takes 30 s to reach",
     R::whileSynchronised},
    {"startupRampRate", "1/s", "share of nominal power per second; NaN: not given",
     "start-up ramp: x 100 -> STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32", R::atStart},
    {"pvTrackingMode1", "", "int32", trackingModes, R::atStart},
    {"pvFixedVoltage1", "V", "NaN: not given", "PV string 1 voltage reference in mode 2",
     R::atStart},
    {"pvTrackingMode2", "", "int32", trackingModes, R::atStart},
    {"pvFixedVoltage2", "V", "NaN: not given", "PV string 2 voltage reference in mode 2",
     R::atStart},
    {"pvTrackingMode3", "", "int32", trackingModes, R::atStart},
    {"pvFixedVoltage3", "V", "NaN: not given", "PV string 3 voltage reference in mode 2",
     R::atStart},
    {"pvTrackingMode4", "", "int32", trackingModes, R::atStart},
    {"pvFixedVoltage4", "V", "NaN: not given", "PV string 4 voltage reference in mode 2",
     R::atStart},
    {"overFrequencyEnable", "Hz", notGivenDouble,
     "P(f) over-frequency reduction starts above this frequency", R::atStart},
    {"overFrequencyDisable", "Hz", notGivenDouble,
     "P(f) over-frequency reduction ends below this frequency", R::atStart},
    {"overFrequencyGradient", "%/Hz", notGivenDouble,
     "P(f) reduction gradient: per cent of the reference power per hertz, the reference as "
     "POVERFREDUCTION_MODE_POWERREFERENCE_U16 says: 0 (grid sets 1 to 4) P_M, the power fed in "
     "when the response started; 1 and 2 P_nom",
     R::atStart},
    {"underFrequencyEnable", "Hz", notGivenDouble,
     "P(f) under-frequency increase starts below this frequency", R::atStart},
    {"underFrequencyDisable", "Hz", notGivenDouble,
     "P(f) under-frequency increase ends above this frequency", R::atStart},
    {"underFrequencyGradient", "%/Hz", notGivenDouble,
     "P(f) increase gradient: per cent of the reference power per hertz, the reference as "
     "POVERFINCREASING_MODE_POWERREFERENCE_U16 says: 0 (grid sets 1 to 4) P_M, the power fed in "
     "when the response started; 1 and 2 P_nom",
     R::atStart},
    {"reactivePowerPriority", "", "int32; -1: not given",
     "0: active power first, reactive power gets what the apparent power leaves "
     "(REACTIVEPOWER_MODE_POWERPRIORITY_U16 = 1); any other value: reactive power first, active "
     "power gives way (in mode 1 both in proportion)",
     R::both},
    {"reactivePowerMode", "", "int32; -1: not given",
     "0 no Q, 1 constant cos phi, 2 constant relative Q, 3 constant absolute Q, 4 cos phi(P), "
     "5 Q(U), 6 Q(P), 7 and above tan phi(U)",
     R::both},
    {"reactivePowerTimeConstant", "s", notGivenDouble,
     "time constant of the constant cos phi, relative Q and absolute Q modes", R::both},
    {"cosPhiSetpoint", "", "-1 to 1; negative: inductive (under-excited), positive: capacitive",
     "cos phi of mode 1; always written", R::both, -1.0, 1.0},
    {"reactivePowerRelSetpoint", "%", "percent of the maximum apparent power; positive: "
                                      "capacitive",
     "Q of mode 2; always written", R::both},
    {"reactivePowerAbsSetpoint", "var", "positive: capacitive (over-excited)",
     "Q of mode 3; always written", R::both},
    {"frtStaticLimit1", "%", frtLimitRange,
     "fault ride-through stage 1: voltage limit (FRT_VOLTAGEREL_STATICLIMIT_01_F32)" FRT_LIMIT,
     R::atStart},
    {"frtCurrentMode1", "", "int32; -1: not given",
     "fault ride-through stage 1: current calculation mode (FRT_MODE_CURRENTCALCMODE_01_U16)",
     R::atStart},
    {"frtFactor1", "", notGivenDouble,
     "fault ride-through stage 1: positive- and negative-sequence gain k", R::atStart},
    {"frtStaticLimit2", "%", frtLimitRange,
     "fault ride-through stage 2: voltage limit (FRT_VOLTAGEREL_STATICLIMIT_02_F32)" FRT_LIMIT,
     R::atStart},
    {"frtCurrentMode2", "", "int32; -1: not given",
     "fault ride-through stage 2: current calculation mode", R::atStart},
    {"frtFactor2", "", notGivenDouble,
     "fault ride-through stage 2: positive- and negative-sequence gain k", R::atStart},
    {"frtStaticLimit3", "%", frtLimitRange,
     "fault ride-through stage 3: voltage limit (FRT_VOLTAGEREL_STATICLIMIT_03_F32)" FRT_LIMIT,
     R::atStart},
    {"frtCurrentMode3", "", "int32; -1: not given",
     "fault ride-through stage 3: current calculation mode", R::atStart},
    {"frtFactor3", "", notGivenDouble,
     "fault ride-through stage 3: positive- and negative-sequence gain k", R::atStart},
}};

#undef FRT_LIMIT

constexpr std::pair<std::string_view, std::string_view> signalMeanings[] = {
    {"u_pv1", "PV string 1 input voltage (input port 2)"},
    {"u_pv2", "PV string 2 input voltage"},
    {"u_pv3", "PV string 3 input voltage"},
    {"u_pv4", "PV string 4 input voltage"},
    {"u_bat", "battery string input voltage"},
    {"u_dc1", "upper DC-link half voltage (input port 3)"},
    {"u_dc2", "lower DC-link half voltage"},
    {"u_a", "phase voltage a at the PCC, as the block measures it (input port 4)"},
    {"u_b", "phase voltage b at the PCC"},
    {"u_c", "phase voltage c at the PCC"},
    {"i_pv1", "PV string 1 input current (input port 5)"},
    {"i_pv2", "PV string 2 input current"},
    {"i_pv3", "PV string 3 input current"},
    {"i_pv4", "PV string 4 input current"},
    {"i_bat", "battery string current; positive: discharging into the DC link"},
    {"i_a", "bridge current of phase a (input port 6); positive: out of the bridge"},
    {"i_b", "bridge current of phase b"},
    {"i_c", "bridge current of phase c"},
    {"battery_enable", "input port 7: batteryEnable; not 0 (NaN included): battery commanded"},
    {"battery_power_limit", "input port 7: batteryPowerLimit, share of nominal power"},
    {"scheduled_power", "input port 7: scheduledPower, the AC power target with the battery "
                        "enabled; positive: fed into the grid"},
    {"battery_command1", "input port 7: batteryCommandValue1, the battery's discharge bound: "
                         "positive, the most it may discharge"},
    {"battery_command2", "input port 7: batteryCommandValue2, the battery's charge bound: "
                         "negative, the most it may charge"},
    {"i_pv1_cmd", "PV string 1 current command (output port 1)"},
    {"i_pv2_cmd", "PV string 2 current command"},
    {"i_pv3_cmd", "PV string 3 current command"},
    {"i_pv4_cmd", "PV string 4 current command"},
    {"i_bat_cmd", "battery string current command"},
    {"i_a_ref", "phase a current reference (output port 2)"},
    {"i_b_ref", "phase b current reference"},
    {"i_c_ref", "phase c current reference"},
    {"i_rms_a", "RMS current of phase a from the PCC into the grid over the last period of the "
                "source"},
    {"i_rms_b", "RMS current of phase b into the grid over the last period"},
    {"i_rms_c", "RMS current of phase c into the grid over the last period"},
    {"s_ac", "apparent power into the grid: sum over the phases of RMS voltage (u_rms_*) x RMS "
             "current (i_rms_*), one period"},
    {"p_pv1", "power PV string 1 delivers (u_pv1 x i_pv1)"},
    {"p_pv2", "power PV string 2 delivers"},
    {"p_pv3", "power PV string 3 delivers"},
    {"p_pv4", "power PV string 4 delivers"},
    {"p_mpp1", "power PV array 1 has at its maximum power point"},
    {"p_mpp2", "power PV array 2 has at its maximum power point"},
    {"p_mpp3", "power PV array 3 has at its maximum power point"},
    {"p_mpp4", "power PV array 4 has at its maximum power point"},
    {"irradiance_1", "irradiance on PV array 1"},
    {"irradiance_2", "irradiance on PV array 2"},
    {"irradiance_3", "irradiance on PV array 3"},
    {"irradiance_4", "irradiance on PV array 4"},
    {"soc", "battery state of charge, 0 to 1"},
    {"u_ocv", "battery open-circuit voltage"},
    {"i_storage", "battery current; positive: discharging"},
    {"p_storage", "battery power; positive: discharging"},
    {"e_link", "energy stored in the DC link"},
    {"overmodulation", "bridge legs (0 to 3) the DC link left short of voltage over the last "
                       "step: their currents fell short of the references"},
    {"u_pos_seq", "positive-sequence fundamental of the PCC voltages over one period, RMS phase "
                  "to neutral"},
    {"e_a", "grid source voltage of phase a (behind grid.r and grid.l)"},
    {"e_b", "grid source voltage of phase b"},
    {"e_c", "grid source voltage of phase c"},
    {"i_grid_a", "grid current of phase a, from the PCC into the grid"},
    {"i_grid_b", "grid current of phase b"},
    {"i_grid_c", "grid current of phase c"},
    {"theta_source", "fundamental angle of the grid source"},
    {"f_source", "frequency of the grid source"},
    {"u_dc", "DC-link voltage, both halves"},
    {"p_ac", "active power at the grid side of the PCC, instantaneous three-phase (sum u x "
             "i_grid); positive: fed into the grid"},
    {"q_ac", "reactive power, instantaneous three-phase theory; positive: capacitive "
             "(over-excited)"},
    {"p_ac_avg", "p_ac averaged over one period"},
    {"q_ac_avg", "q_ac averaged over one period"},
    {"cos_phi", "displacement factor from the one-period averages"},
    {"u_rms_a", "RMS PCC voltage of phase a over one period"},
    {"u_rms_b", "RMS PCC voltage of phase b over one period"},
    {"u_rms_c", "RMS PCC voltage of phase c over one period"},
};

} // namespace

std::span<const SettingHelp> settingsHelp() {
    return table;
}

std::string_view settingReadText(SettingRead read) {
    switch (read) {
    case SettingRead::atStart:
        return "at start";
    case SettingRead::whileSynchronised:
        return "every ms";
    case SettingRead::both:
        break;
    }
    return "at start and every ms";
}

namespace {

std::string_view typeName(std::size_t element) {
    return userSettingsElements[element].type == SettingType::int32 ? "int32" : "double";
}

} // namespace

std::string settingsTableCsv() {
    std::string text = "element,type,unit,range,read,meaning\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingHelp& row = table[i];
        text.append(row.name).append(",").append(typeName(i)).append(",").append(row.unit);
        text.append(",\"").append(row.range).append("\",").append(settingReadText(row.read));
        text.append(",\"").append(row.meaning).append("\"\n");
    }
    return text;
}

std::string settingsTableMarkdown() {
    std::string text = "| Element | Type | Unit | Range | Read | Meaning |\n"
                       "|---|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingHelp& row = table[i];
        text.append("| `").append(row.name).append("` | ").append(typeName(i)).append(" | ");
        text.append(row.unit).append(" | ").append(row.range).append(" | ");
        text.append(settingReadText(row.read)).append(" | ").append(row.meaning).append(" |\n");
    }
    return text;
}

std::string_view signalMeaning(std::string_view name) {
    for (const SettingHelp& setting : table) {
        if (setting.name == name) {
            return setting.meaning;
        }
    }
    for (const auto& [signal, meaning] : signalMeanings) {
        if (signal == name) {
            return meaning;
        }
    }
    return {};
}
