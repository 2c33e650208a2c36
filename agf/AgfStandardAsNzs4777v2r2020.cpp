/*
 * Tells each voltage step whether the frequency logic, as its latest step left it, reports an
 * active response.
 */
#include "agf/AgfStandardAsNzs4777v2r2020.h"

void AgfStandardAsNzs4777v2r2020::runPoverF(AgfStandardPoverFInterface& line) {
    frequencyLogic_.step(line);
}

void AgfStandardAsNzs4777v2r2020::runPoverV(AgfStandardPoverVInterface& line) {
    voltageLogic_.step(line, frequencyLogic_.isOverActive() || frequencyLogic_.isUnderActive());
}
