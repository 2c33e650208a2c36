#pragma once

#include "agf/AgfLinePowerReactive.h"
#include "config/DataType.h"

#include <cstdint>

// cos phi(P): the displacement factor over active power [% of S_max], locked in and out on the
// grid voltage [% of U_nom] and locked out below an active power.
//
// The curve carries cos phi encoded so that it passes continuously through cos phi = 1: a
// capacitive c in (0, 1] stays c, an inductive one becomes 2 - c. A Y point is inductive when its
// flag is set or when it is negative; values beyond +-1 encode as 1.
class AgfLineCosPhiOverP final : public AgfLinePowerReactive {
public:
    AgfLineCosPhiOverP();

    // Working points, the encoded Y values and the apparent power limits at S_max. Returns 0.
    int applyParameters() override;

    // Finds the active powers [% of S_max] at which the apparent power of the characteristic
    // reaches `available` [% of S_max], starting from the previous results.
    void searchApparentLimit(float available);
    float positiveLimit() const { return positiveLimit_; } // [% of S_max], 0..100
    float negativeLimit() const { return negativeLimit_; } // [% of S_max], -100..0

    // The encoding of one Y value with its inductive flag.
    static float encode(float cosPhi, bool inductive);
    // cos phi back from an encoded value: negative for inductive.
    static float decode(float encoded) { return encoded > 1.0f ? encoded - 2.0f : encoded; }

private:
    float apparentPowerAt(float activePercent) const;

    DataType<bool> inductive1_;
    DataType<bool> inductive2_;
    DataType<bool> inductive3_;
    DataType<bool> inductive4_;
    float positiveLimit_ = 0.0f; // [% of S_max]
    float negativeLimit_ = 0.0f; // [% of S_max]
};
