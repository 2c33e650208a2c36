#pragma once

#include "sim/engine/DeviceAnalysis.h"
#include "sim/loop/ExportWatch.h"
#include "sim/scenario/Scenario.h"

#include <string>
#include <vector>

// Settings and battery inputs the firmware takes in a way that does nothing or something a user
// would not expect from the values: battery bounds that forbid the scheduled power, a constant
// cos phi below the device's minimum, the fixed tan phi(U) curve of the modes from 7, ride-through
// limits written as fractions. Each is checked at the start and after every event (the first
// offending moment is named), against the device as `analysis` describes it.
std::vector<std::string> gridSupportWarnings(const Scenario& scenario,
                                             const DeviceAnalysis& analysis);

// After a run: the start-up ramp or the power reduction that kept the export below the arrays'
// power for most of the run, or an upper limit whose reason never changed while the export
// stayed below that power, with the rate or setting behind it and what to change.
std::vector<std::string> exportWarnings(const ExportWatch& watch, const Scenario& scenario,
                                        const DeviceAnalysis& analysis);
