#include "sim/conformance/DeviceParameters.h"

#include "sim/engine/DeviceAnalysis.h"
#include "sim/engine/UserSettingsBus.h"

#include <cmath>
#include <stdexcept>

namespace {

double settingValue(const std::array<double, userSettingsCount>& settings, std::string_view name) {
    return settings[*userSettingsIndex(name)];
}

// The setting's value when the host gives it (not NaN, or not -1 for an int32 element).
std::optional<double> givenSetting(const std::array<double, userSettingsCount>& settings,
                                   std::string_view name) {
    const std::size_t index = *userSettingsIndex(name);
    const double value = settings[index];
    const bool isInt = userSettingsElements[index].type == SettingType::int32;
    if (std::isnan(value) || (isInt && value == -1.0)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<DeviceParameters> DeviceParameters::assemble(std::uint8_t variant,
                                                           std::uint8_t gridSet,
                                                           const std::string& config,
                                                           std::string& error) {
    // The same reading of the assembled device as `veltrax params` shows: registry order, then
    // the configuration groups' items, which replace a typed parameter of the same name.
    const std::optional<DeviceAnalysis> analysis =
        analyseDevice(DeviceRequest{variant, gridSet, config, std::nullopt}, error);
    if (!analysis) {
        // One line for the report: "External config error: Entry 1: ...".
        if (const std::size_t newline = error.find('\n'); newline != std::string::npos) {
            error.replace(newline, 1, ": ");
        }
        return std::nullopt;
    }
    DeviceParameters parameters;
    for (const ParameterRow& row : analysis->parameters) {
        if (row.name.empty()) {
            continue;
        }
        // Where several objects hold the same parameter, the first registered one speaks for all.
        if (row.type == "item" || !parameters.find(row.name)) {
            parameters.set(row.name, row.value);
        }
    }
    parameters.unusedEntries_ = analysis->unusedEntries;
    return parameters;
}

void DeviceParameters::applySettings(const std::array<double, userSettingsCount>& settings) {
    auto copy = [&](std::string_view setting, std::initializer_list<const char*> names,
                    double scale = 1.0) {
        if (const std::optional<double> value = givenSetting(settings, setting)) {
            for (const char* name : names) {
                set(name, *value * scale);
            }
        }
    };
    copy("startupRampRate", {"STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32"}, 100.0);
    copy("overFrequencyEnable", {"POVERFREDUCTION_FREQUENCY_ENABLE_F32"});
    copy("overFrequencyDisable", {"POVERFREDUCTION_FREQUENCY_DISABLE_F32"});
    copy("overFrequencyGradient", {"POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32"});
    copy("underFrequencyEnable", {"POVERFINCREASING_FREQUENCY_ENABLE_F32"});
    copy("underFrequencyDisable", {"POVERFINCREASING_FREQUENCY_DISABLEMIN_F32"});
    copy("underFrequencyGradient", {"POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32"});
    copy("reactivePowerMode", {"REACTIVEPOWER_MODE_U16"});
    copy("reactivePowerTimeConstant",
         {"COSPHICONST_TIME_TIMECONST_F32", "QABSCONST_TIME_TIMECONST_F32",
          "QRELCONST_TIME_TIMECONST_F32"});
    copy("activePowerLimit", {"POWERREDUCTION_PERCENT_F32"}, 100.0);
    if (const std::optional<double> priority = givenSetting(settings, "reactivePowerPriority")) {
        set("REACTIVEPOWER_MODE_POWERPRIORITY_U16", *priority == 0.0 ? 1.0 : 0.0);
    }
    // Written every millisecond whether given or not.
    const double cosPhi = settingValue(settings, "cosPhiSetpoint");
    set("COSPHICONST_COSPHI_SETPOINT_F32", cosPhi);
    set("COSPHICONST_MODE_INDUCTIVE_U16", cosPhi < 0.0 ? 1.0 : 0.0);
    set("QABSCONST_POWERREACTIVE_SETPOINT_F32", settingValue(settings, "reactivePowerAbsSetpoint"));
    set("QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32",
        settingValue(settings, "reactivePowerRelSetpoint"));
    for (int level = 1; level <= 3; ++level) {
        const std::string n = std::to_string(level);
        const std::string p = "_0" + n;
        copy("frtStaticLimit" + n, {("FRT_VOLTAGEREL_STATICLIMIT" + p + "_F32").c_str()});
        copy("frtCurrentMode" + n, {("FRT_MODE_CURRENTCALCMODE" + p + "_U16").c_str()});
        const std::string positive = "FRT_FACTOR_POSSEQ_K" + p + "_F32";
        const std::string negative = "FRT_FACTOR_NEGSEQ_K" + p + "_F32";
        copy("frtFactor" + n, {positive.c_str(), negative.c_str()});
    }
}

std::optional<double> DeviceParameters::find(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

double DeviceParameters::get(std::string_view name) const {
    const std::optional<double> value = find(name);
    if (!value) {
        throw std::runtime_error("the assembled device holds no parameter " + std::string(name));
    }
    return *value;
}
