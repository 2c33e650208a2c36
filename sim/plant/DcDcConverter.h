#pragma once

// Values shared by the five DC/DC converters.
struct ConverterConfig {
    double lag = 0.5e-3;     // [s] time constant of the input current; 0: follows within a step
    double efficiency = 1.0; // of the power in either direction, (0, 1]
};

// One DC/DC converter between an input (PV array or battery) and the DC link. Its input current
// follows the block's current command through a first-order lag; a boost converter (not
// bidirectional) cannot feed its input, so its command is taken as at least 0. What the input
// gives, times the efficiency, goes into the link (towards the input, the link gives the input's
// power divided by the efficiency). Where the input cannot give the current, or gives more (a boost
// converter's diode conducts while its input is above the link voltage), the current is what the
// input gave.
class DcDcConverter {
public:
    DcDcConverter(const ConverterConfig& config, bool bidirectional);

    void reset();
    // The mean input current the converter asks for over the next interval [A], for the
    // block's command [A].
    double demand(double command, double interval);
    // Ends that interval: the input gave `drawn` [A] on average (the demand, or what it could)
    // and `inputEnergy` [J] (positive out of the input).
    void finish(double drawn, double inputEnergy);
    // An interval of an input wired to the link without a converter: the input's current and
    // energy pass as they are, whatever was commanded.
    void bypass(double drawn, double inputEnergy);

    double current() const { return current_; }        // [A] input current now (measured)
    double linkEnergy() const { return linkEnergy_; }  // [J] into the link, last interval
    double lossEnergy() const { return lossEnergy_; }  // [J] last interval
    bool limited() const { return limited_; }          // the input, not the command, set it

private:
    // e^(-interval/lag) and the mean of the approach over the interval, for this interval.
    void prepare(double interval);

    ConverterConfig config_;
    bool bidirectional_;
    double current_ = 0.0;
    double linkEnergy_ = 0.0;
    double lossEnergy_ = 0.0;
    bool limited_ = false;
    double target_ = 0.0;           // [A] the command as the converter can take it
    double asked_ = 0.0;            // [A] the mean it asks for over the interval
    double preparedInterval_ = -1.0; // [s]
    double decay_ = 0.0;             // e^(-interval/lag)
    double meanShare_ = 0.0;         // lag/interval (1 - e^(-interval/lag))
};
