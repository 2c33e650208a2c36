/*
 * Checks that the operating-mode group packs an index and a parameter identifier into one 64-bit
 * key, and that a default-constructed group reports grid-connected mode and answers NaN for
 * off-grid parameters it holds no value for.
 */
#include "config/ConfigOperatingMode.h"

#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ConfigOperatingModeTest, KeyCarriesTheIndexAboveTheChid) {
    // Index 1 lands in bit 32 and up, and the identifier fills the low 32 bits unchanged.
    EXPECT_EQ(ConfigOperatingMode::parameterKey(1, 0x570200C4u), 0x00000001570200C4ull);
    EXPECT_EQ(ConfigOperatingMode::parameterKey(0xFFFFFFFFu, 0xFFFFFFFFu), ~0ull);
}

TEST(ConfigOperatingModeTest, AlwaysGridConnectedWithoutOffGridValues) {
    const ConfigOperatingMode mode;
    EXPECT_FALSE(mode.isOffGrid());
    EXPECT_EQ(mode.modeNumber(), 0);
    EXPECT_EQ(mode.auxiliaryQuery(), 0);
    for (const char* name :
         {"ACBRIDGEBACKUP_FREQUENCY_OFFSET_F32", "GRIDLIMITUAC_TIME_INNER_MIN_OFFGRIDMODE_F32",
          "GRIDLIMITUAC_VOLTAGEREL_INNER_MIN_OFFGRIDMODE_F32"}) {
        SCOPED_TRACE(name);
        const std::uint32_t chid = lookupParameterId(name);
        // Checked first, so that the NaN below cannot come from a name the catalogue does not
        // know.
        ASSERT_NE(chid, chidNotFound);
        EXPECT_TRUE(std::isnan(mode.parameter(ConfigOperatingMode::parameterKey(1, chid))));
    }
}

} // namespace
