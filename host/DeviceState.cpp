/*
 * Defines the one shared state value, zero before any start.
 */
#include "host/DeviceState.h"

std::int32_t deviceState = 0;
