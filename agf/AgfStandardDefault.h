#pragma once

#include "agf/AgfStandard.h"
#include "agf/DefaultPoverFLogic.h"
#include "agf/DefaultPoverVLogic.h"

// The grid-code standard used unless another is selected: the default P(f) and P(U) logics.
class AgfStandardDefault final : public AgfStandard {
public:
    void runPoverF(AgfStandardPoverFInterface& line) override;
    void runPoverV(AgfStandardPoverVInterface& line) override;

    // Diagnostics.
    const DefaultPoverVLogic& voltageLogic() const { return voltageLogic_; }
    const DefaultPoverFLogic& frequencyLogic() const { return frequencyLogic_; }

private:
    DefaultPoverVLogic voltageLogic_;
    DefaultPoverFLogic frequencyLogic_;
};
