#pragma once

class AgfStandardPoverFInterface;
class AgfStandardPoverVInterface;

// A grid-code standard: the logic that turns the P(f) and P(U) lines' measurements and
// parameters into limits. A standard has no parameters of its own; each run reads everything
// through the line's interface and hands the result back through it. The logic state lives in
// the standard, so a line may be switched between standards mid-run.
class AgfStandard {
public:
    // One 1 ms step of the frequency response.
    virtual void runPoverF(AgfStandardPoverFInterface& line) = 0;
    // One 1 ms step of the voltage response.
    virtual void runPoverV(AgfStandardPoverVInterface& line) = 0;

protected:
    AgfStandard() = default;
    ~AgfStandard() = default;
    AgfStandard(const AgfStandard&) = default;
    AgfStandard& operator=(const AgfStandard&) = default;
};
