#include "sim/loop/RunWarnings.h"

#include "sim/loop/GridSupportWarnings.h"
#include "sim/loop/PlantWarnings.h"

#include "sim/engine/SettingsBusHelp.h"
#include "sim/engine/UserSettingsBus.h"
#include "sim/scenario/EventSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g s", value);
    return text;
}

double startLevel(const ScenarioValues& values) {
    const double command = values.settings[0];
    return std::isnan(command) ? 0.0 : std::trunc(command);
}

bool sameSetting(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

UserSettings settingsRecord(const ScenarioValues& values) {
    UserSettings record = UserSettings::notGiven();
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        auto* target = reinterpret_cast<unsigned char*>(&record) + userSettingsElements[i].offset;
        if (userSettingsElements[i].type == SettingType::int32) {
            const double clamped = std::clamp(values.settings[i], -2147483648.0, 2147483647.0);
            const auto value = static_cast<std::int32_t>(clamped);
            std::memcpy(target, &value, sizeof value);
        } else {
            std::memcpy(target, &values.settings[i], sizeof(double));
        }
    }
    return record;
}

StartTimeline startTimeline(const Scenario& scenario) {
    StartTimeline timeline;
    std::size_t lastStep = 0;
    for (const ScenarioEvent& event : scenario.events) {
        lastStep = std::max(lastStep, event.step + event.rampSteps);
    }
    lastStep = std::min(lastStep + 1, scenario.steps);
    ScenarioValues values = scenario.initial;
    ScenarioValues previous = values;
    EventSchedule events(scenario.events);
    double level = 0.0; // the block's start flag before the first step
    std::vector<std::optional<double>> changedAt(userSettingsCount);
    for (std::size_t k = 0; k < std::max<std::size_t>(lastStep, 1); ++k) {
        events.apply(k, values);
        const double time = static_cast<double>(k) * baseStep;
        for (std::size_t i = 0; k > 0 && i < userSettingsCount; ++i) {
            if (!sameSetting(values.settings[i], previous.settings[i])) {
                changedAt[i] = time;
            }
        }
        const double now = startLevel(values);
        if (level == 0.0 && now != 0.0) {
            timeline.starts.push_back(time);
            if (!timeline.firstStart) {
                timeline.firstStart = settingsRecord(values);
            }
        }
        level = now;
        previous = values;
    }
    const std::span<const SettingHelp> help = settingsHelp();
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        if (!changedAt[i] || help[i].read != SettingRead::atStart) {
            continue;
        }
        const bool startFollows = std::any_of(timeline.starts.begin(), timeline.starts.end(),
                                              [&](double start) { return start >= *changedAt[i]; });
        if (!startFollows) {
            timeline.unreadChanges.push_back(
                "settings." + std::string(help[i].name) + " changes at " + seconds(*changedAt[i]) +
                " but the firmware reads it only at a start (a rise of startCommand from 0), and "
                "no start follows");
        }
    }
    return timeline;
}

std::vector<std::string> deviceWarnings(const DeviceRequest& request,
                                        const DeviceAnalysis& analysis) {
    std::vector<std::string> warnings = analysis.unusedEntries;
    if (!analysis.gridSetLoaded) {
        warnings.push_back("grid set " + std::to_string(request.gridSet) +
                           ": no grid set loaded (grid sets are 1 to 4)");
    }
    if (!analysis.variantSetLoaded) {
        warnings.push_back("variant " + std::to_string(request.variant) +
                           " has no variant set: the device keeps its construction defaults "
                           "(variants 1 to 16 have sets)");
    }
    if (analysis.registryOverflow) {
        warnings.push_back("the object registry overflowed: some objects took no parameters");
    }
    return warnings;
}

std::vector<std::string> scenarioWarnings(const Scenario& scenario, const DeviceRequest& request,
                                          const DeviceAnalysis& analysis) {
    std::vector<std::string> warnings = deviceWarnings(request, analysis);
    const StartTimeline timeline = startTimeline(scenario);
    if (timeline.starts.empty()) {
        warnings.push_back("settings.startCommand never rises from 0: the block never starts, "
                           "so it neither synchronises nor feeds current");
    }
    warnings.insert(warnings.end(), timeline.unreadChanges.begin(), timeline.unreadChanges.end());
    const std::vector<std::string> gridSupport = gridSupportWarnings(scenario, analysis);
    warnings.insert(warnings.end(), gridSupport.begin(), gridSupport.end());
    return warnings;
}

namespace {

DeviceRequest deviceRequest(const Scenario& scenario) {
    DeviceRequest device;
    device.variant = scenario.variant;
    device.gridSet = scenario.gridSet;
    device.config = scenario.config;
    return device;
}

} // namespace

std::optional<DeviceAnalysis> scenarioDevice(const Scenario& scenario) {
    std::string ignored;
    return analyseDevice(deviceRequest(scenario), ignored);
}

std::vector<std::string> runStartWarnings(const Scenario& scenario,
                                          const std::optional<DeviceAnalysis>& device) {
    return device ? scenarioWarnings(scenario, deviceRequest(scenario), *device)
                  : std::vector<std::string>{};
}

std::vector<std::string> runEndWarnings(const Summary& summary, const Scenario& scenario,
                                        const std::optional<DeviceAnalysis>& device,
                                        std::span<const ProbeInfo> probes) {
    std::vector<std::string> warnings;
    const bool hasSyncProbe = std::any_of(probes.begin(), probes.end(), [](const ProbeInfo& probe) {
        return probe.name == probe_names::synchronised;
    });
    if (hasSyncProbe && !summary.synchronisedAt && !summary.error) {
        warnings.emplace_back("the block never synchronised to the grid");
    }
    if (device && summary.exports) {
        const std::vector<std::string> held = exportWarnings(*summary.exports, scenario, *device);
        warnings.insert(warnings.end(), held.begin(), held.end());
    }
    if (summary.power) {
        // What the plant did that no hardware would.
        const LinkWindow window = linkWindow(scenario, device ? &*device : nullptr);
        for (const auto& found :
             {linkWindowWarnings(window, *summary.power), linkClippedWarnings(*summary.power)}) {
            warnings.insert(warnings.end(), found.begin(), found.end());
        }
    }
    return warnings;
}
