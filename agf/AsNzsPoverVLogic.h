#pragma once

#include <cstdint>

class AgfStandardPoverVInterface;

// The AS/NZS 4777.2:2020 volt-watt response, run once per millisecond. Once the voltage has been
// outside the band between the low and the high band voltage for the activation delay, the limit
// is a pure function of the voltage: above the high band feed-in falls linearly to the over stop
// power at the over stop voltage, below the low band consumption falls linearly to the under
// stop power at the under stop voltage. Back inside the band the limits are released at once.
class AsNzsPoverVLogic {
public:
    enum State : std::int32_t { stateNormal = 1, stateDelay = 2, stateActive = 3 };

    // frequencyResponseActive: the frequency response of the same standard is acting and takes
    // precedence over volt-watt.
    void step(AgfStandardPoverVInterface& line, bool frequencyResponseActive);

    bool isOverActive() const { return overActive_ != 0; }
    bool isUnderActive() const { return underActive_ != 0; }

    // Diagnostics.
    std::int32_t state() const { return state_; }
    std::int32_t countdown() const { return countdown_; } // [ms]

private:
    void transition(const AgfStandardPoverVInterface& line);
    std::int32_t nextState(bool outside) const;
    void act(bool entry);
    void limitConsumption();
    void limitFeedIn();

    float upper_ = 100.0f;       // [%]
    float lower_ = -100.0f;      // [%]
    std::int32_t countdown_ = 0; // [ms] activation delay left
    std::int32_t state_ = stateNormal;
    std::int32_t entered_ = 0;
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    float voltage_ = 0.0f;             // [V]
    float lowBand_ = 0.0f;             // [V]
    float highBand_ = 0.0f;            // [V]
    float overStopVoltage_ = 0.0f;     // [V]
    float overStopPower_ = 0.0f;       // [%]
    float underStopVoltage_ = 0.0f;    // [V]
    float underStopPower_ = 0.0f;      // [%] negative: a limit on consumption
    std::int32_t activationDelay_ = 0; // [ms]
};
