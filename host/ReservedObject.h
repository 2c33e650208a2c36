#pragma once

// A placeholder the device record keeps in its reserved slot: created and released with the
// device so that the slot is never empty, and read by nothing.
struct ReservedObject {};
