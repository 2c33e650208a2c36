#pragma once

#include "agf/AgfLinePowerActiveOverFrequency.h"
#include "agf/AgfLinePowerActiveOverVoltage.h"
#include "agf/AgfStandardDefault.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "framework/ObjectConfigurable.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// Test bench for the P(f) and P(U) lines: a line with the default standard behind it, a nominal
// power of 10 kW, parameters loaded from a set by catalogue name, and 1 ms steps.
namespace line_test {

constexpr float kNominal = 10000.0f; // [W]

using Setting = std::pair<const char*, float>;

inline std::uint32_t chid(const char* name) {
    const std::uint32_t id = lookupParameterId(name);
    EXPECT_NE(id, chidNotFound) << name;
    return id;
}

// Loads the settings through a registry sweep, as the device loads its parameter sets.
inline void load(std::initializer_list<Setting> settings) {
    ParameterSetBuilder set;
    for (const Setting& s : settings) {
        set.add(chid(s.first), s.second);
    }
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
}

struct Limits {
    float upper;
    float lower;
    bool active; // getLimits
    bool over;
    bool under;
};

template <typename Line, typename Standard = AgfStandardDefault> struct Rig {
    explicit Rig(std::initializer_list<Setting> settings = {}) {
        load(settings);
        line.setNominalPower(kNominal);
    }

    // The reference power the active power limitation would hand over [% of nominal].
    void setReference(float percent) { line.setReferencePower(percent * kNominal / 100.0f); }

    // input: frequency [Hz] or voltage [V]; power in % of nominal. Returns the limits after the
    // last step.
    Limits run(float input, float powerPercent, int steps = 1, bool enabled = true) {
        for (int i = 0; i < steps; ++i) {
            line.update(standard, enabled, powerPercent * kNominal / 100.0f, input);
        }
        return limits();
    }

    Limits limits() const {
        Limits l{};
        l.active = line.getLimits(l.upper, l.lower);
        l.over = line.isOverActive();
        l.under = line.isUnderActive();
        return l;
    }

    // Steps until the upper limit leaves `value`; the number of steps taken, or -1.
    int stepsUntilUpperLeaves(float value, float input, float powerPercent, int cap) {
        for (int n = 1; n <= cap; ++n) {
            if (run(input, powerPercent).upper != value) {
                return n;
            }
        }
        return -1;
    }

    Line line;
    Standard standard;
};

using FrequencyRig = Rig<AgfLinePowerActiveOverFrequency>;
using VoltageRig = Rig<AgfLinePowerActiveOverVoltage>;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }
};

} // namespace line_test
