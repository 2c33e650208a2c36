#include "tests/sim/support/FakeBlock.h"

#include "config/ExternalConfiguration.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double baseInterval = 1e-4;     // [s]
constexpr double frequencyFilter = 0.01;  // [s] time constant of the frequency estimate
constexpr double minimumAmplitude = 1.0;  // [V] below this no current is asked for
constexpr double linkVoltageDemand = 583; // [V] about the line-to-line peak plus a margin
} // namespace

FakeBlock::FakeBlock(FakeBlockOptions options)
    : options_(options), probes_{{"sync_state", ""},
                                 {"synchronised", ""},
                                 {"f_grid", "Hz"},
                                 {"phase_sequence", ""},
                                 {"u_dc_demand", "V"}} {
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        settings[i] = notGivenValue(userSettingsElements[i].type);
    }
}

bool FakeBlock::start(std::uint8_t variantValue, std::uint8_t gridSetValue,
                      const std::string& configText) {
    variant = variantValue;
    gridSet = gridSetValue;
    config = configText;
    if (options_.startError) {
        error_ = *options_.startError;
        return false;
    }
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    if (parseExternalConfiguration(config, entries, message) < 0) {
        error_ = "External config error\n" + message;
        return false;
    }
    return true;
}

bool FakeBlock::setSetting(std::size_t element, double value) {
    if (element >= userSettingsCount) {
        return false;
    }
    settings[element] = value;
    settingCalls.push_back(element);
    return true;
}

double FakeBlock::probe(std::size_t index) const {
    switch (index) {
    case 0:
        return syncState_;
    case 1:
        return syncState_ == 4.0 ? 1.0 : 0.0;
    case 2:
        return std::fabs(frequency_);
    case 3:
        return frequency_ >= 0.0 ? 188.0 : 203.0;
    default:
        return linkVoltageDemand;
    }
}

bool FakeBlock::writeOutputs() {
    if (options_.failAtStep && steps == *options_.failAtStep) {
        error_ = "fake block failure at step " + std::to_string(steps);
        return false;
    }
    outputs_ = pending_;
    return true;
}

bool FakeBlock::update() {
    compute();
    ++steps;
    return true;
}

void FakeBlock::compute() {
    const double command = std::isnan(settings[0]) ? 0.0 : std::trunc(settings[0]);
    if (!started_ && command != 0.0) {
        started_ = true;
        startStep_ = steps;
    }
    if (started_) {
        const double elapsed = static_cast<double>(steps - startStep_);
        syncState_ = std::min(
            4.0, 1.0 + std::floor(3.0 * elapsed / static_cast<double>(options_.syncSteps)));
    }

    // The measured voltages' space vector: its turning gives frequency and sequence.
    const std::array<double, 3>& u = inputs_.phaseVoltages;
    const double alpha = (2.0 * u[0] - u[1] - u[2]) / 3.0;
    const double beta = (u[1] - u[2]) / std::numbers::sqrt3;
    const double amplitude = std::hypot(alpha, beta);
    const double cross = previousAlphaBeta_[0] * beta - previousAlphaBeta_[1] * alpha;
    const double dot = previousAlphaBeta_[0] * alpha + previousAlphaBeta_[1] * beta;
    if (amplitude > minimumAmplitude && dot != 0.0) {
        // A positive-sequence set turns its space vector forwards, a reverse one backwards.
        const double measured = std::atan2(cross, dot) / (2.0 * std::numbers::pi * baseInterval);
        frequency_ += (measured - frequency_) * baseInterval / frequencyFilter;
    }
    previousAlphaBeta_ = {alpha, beta};

    const bool running = syncState_ == 4.0 && command != 0.0 && amplitude > minimumAmplitude;
    for (std::size_t x = 0; x < 3; ++x) {
        pending_.phaseCurrentReferences[x] =
            running ? options_.currentAmplitude * u[x] / amplitude : 0.0;
    }
    for (std::size_t n = 0; n < 5; ++n) {
        pending_.stringCommands[n] = running ? options_.stringCommands[n] : 0.0;
    }
}
