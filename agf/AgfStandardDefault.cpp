/*
 * Hands each step to its own logic, passing no frequency state to the voltage side.
 */
#include "agf/AgfStandardDefault.h"

void AgfStandardDefault::runPoverF(AgfStandardPoverFInterface& line) {
    frequencyLogic_.step(line);
}

void AgfStandardDefault::runPoverV(AgfStandardPoverVInterface& line) {
    voltageLogic_.step(line);
}
