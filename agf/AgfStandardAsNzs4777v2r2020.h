#pragma once

#include "agf/AgfStandard.h"
#include "agf/AsNzsPoverFLogic.h"
#include "agf/AsNzsPoverVLogic.h"

// The AS/NZS 4777.2:2020 grid-code standard: its frequency response and its volt-watt response.
// While the frequency response acts, it takes precedence over volt-watt.
class AgfStandardAsNzs4777v2r2020 final : public AgfStandard {
public:
    void runPoverF(AgfStandardPoverFInterface& line) override;
    void runPoverV(AgfStandardPoverVInterface& line) override;

    // Diagnostics.
    const AsNzsPoverVLogic& voltageLogic() const { return voltageLogic_; }
    const AsNzsPoverFLogic& frequencyLogic() const { return frequencyLogic_; }

private:
    AsNzsPoverVLogic voltageLogic_;
    AsNzsPoverFLogic frequencyLogic_;
};
