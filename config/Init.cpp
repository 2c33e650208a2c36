/*
 * Supplies the out-of-line destructor and two actions that do nothing unless a derived class
 * overrides them.
 */
#include "config/Init.h"

namespace device::periphery {

Init::~Init() = default;

void Init::hardwareAction40() {}

void Init::hardwareAction41() {}

} // namespace device::periphery
