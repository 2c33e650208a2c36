/*
 * Checks the simulated DC/DC input measurement: its place in the registry, a voltage that changes
 * only by assignment to the field, and its state during the registry sweeps. Measurements register
 * themselves when constructed, so the fixture clears the shared registry around each test. Calls
 * go through the base class where the interface matters, and the results are read back from the
 * concrete object.
 */
#include "dcdc/DcDcMeasurement.h"
#include "dcdc/DummyDcDcMeasurement.h"

#include "config/FileBinaryParameter.h"
#include "framework/ObjectConfigurable.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

class DcDcMeasurementTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }
};

TEST_F(DcDcMeasurementTest, FiveStringInputsEnterTheRegistryInConstructionOrder) {
    std::array<DummyDcDcMeasurement, 5> strings; // four solar inputs, then the battery
    ASSERT_EQ(ObjectConfigurable::count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        // Array elements are constructed in ascending order, so comparing addresses index by index
        // proves the registration order.
        EXPECT_EQ(ObjectConfigurable::entry(i), &strings[i]);
        EXPECT_EQ(strings[i].voltage, 0.0f);
        EXPECT_EQ(strings[i].configState, 0u);
    }
}

TEST_F(DcDcMeasurementTest, TheVoltageLivesOnlyInTheField) {
    DummyDcDcMeasurement string;
    DcDcMeasurement& measurement = string;
    measurement.voltage = 785.0f; // as the device assembly presets every input
    // A different value from the preset, so the unchanged 785 V shows that sample() does not store
    // its argument.
    measurement.sample(312.5f);
    EXPECT_EQ(measurement.voltage, 785.0f);
    measurement.voltage = 312.5f; // as the 100 µs path stores the host input
    EXPECT_EQ(string.voltage, 312.5f);

    measurement.startConversion();
    measurement.calibrateOffset();
    EXPECT_EQ(measurement.voltageScale(), 0.0f);
    EXPECT_EQ(measurement.voltageOffset(), 0.0f);
    EXPECT_EQ(measurement.converterStatus(), 0);
    EXPECT_EQ(string.voltage, 312.5f);
}

TEST_F(DcDcMeasurementTest, RegistrySweepsGiveTheBaseBehaviour) {
    DummyDcDcMeasurement string;
    string.voltage = 400.0f;
    // The set holds an identifier that the measurement does not have, so the load sweep finds
    // nothing to take.
    const std::vector<std::uint8_t> set = ParameterSetBuilder().add(0x9D0000C4u, 900.0f).entries();
    FileBinaryParameter file(set.data(), static_cast<std::int32_t>(set.size()), false);

    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadNothing);
    // The state still moves on without a matching parameter: 1 after load, 3 after apply and back
    // to 0 after reset.
    EXPECT_EQ(string.configState, 1u);
    EXPECT_EQ(ObjectConfigurable::applyAll(), ObjectConfigurable::loadNothing);
    EXPECT_EQ(string.configState, 3u);
    ObjectConfigurable::resetAll();
    EXPECT_EQ(string.configState, 0u);
    EXPECT_EQ(string.voltage, 400.0f); // no parameter of its own
    EXPECT_EQ(string.parameterId(), 0u);
    EXPECT_EQ(string.missingParameterId(), 0u);
}

} // namespace
