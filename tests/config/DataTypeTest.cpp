/*
 * Checks typed parameters that register themselves on construction and take their values from a
 * parameter set, one by one through loadParameters or all together through loadAll. Stored values
 * are floats; each type scales by a decimal exponent and converts in its own way, and valueAsFloat
 * scales back. The tests also fix how the access class decides on refusal in protected mode and on
 * which identifiers are reported as missing or settable.
 */
#include "config/DataType.h"

#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::uint32_t idA = 0x010000C4;
constexpr std::uint32_t idB = 0x020000C4;
constexpr std::uint32_t idMode = 0x03000002;

class DataTypeTest : public ::testing::Test {
protected:
    // The registry is static and outlives a test, so it is emptied on both sides; otherwise
    // count() and loadAll() could see parameters that belong to another test.
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    static FileBinaryParameter open(const std::vector<std::uint8_t>& bytes) {
        return FileBinaryParameter(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    }
};

TEST_F(DataTypeTest, ConstructionRegistersWithTheDefault) {
    DataType<float> p(idA, 1.5f, accessSettable, 0);
    EXPECT_EQ(ObjectConfigurable::count(), 1u);
    EXPECT_EQ(ObjectConfigurable::entry(0), &p);
    EXPECT_EQ(p.value, 1.5f);
    EXPECT_EQ(p.defaultValue, 1.5f);
    EXPECT_EQ(p.loaded, 0);
    EXPECT_EQ(p.configState, 0u);
}

struct UShortCase {
    float stored;
    std::int8_t exponent;
    unsigned short expected;
};

TEST_F(DataTypeTest, UnsignedShortKeepsTheLowSixteenBits) {
    // 65537 is 65536 + 1 and keeps 1; -1 wraps to 65535. With exponent -1 the stored 123.45 is
    // divided by 0.1, giving about 1234.5, and the fraction is cut off.
    for (const UShortCase c : {UShortCase{65537.0f, 0, 1}, UShortCase{-1.0f, 0, 65535},
                               UShortCase{123.45f, -1, 1234}, UShortCase{1.0f, 0, 1}}) {
        const auto bytes = ParameterSetBuilder().add(idMode, c.stored).entries();
        auto file = open(bytes);
        // The default of 7 is none of the expected values, so a load that did nothing would show.
        // Each pass loads its own object directly, so what earlier passes registered plays no
        // part.
        DataType<unsigned short> p(idMode, 7, accessInternal, c.exponent);
        EXPECT_EQ(p.loadParameters(file), ObjectConfigurable::loadTaken);
        EXPECT_EQ(p.value, c.expected) << c.stored;
    }
}

struct IntCase {
    float stored;
    std::int8_t exponent;
    int expected;
};

TEST_F(DataTypeTest, IntScalesByTheDecimalExponent) {
    // The stored value is divided by ten to the exponent, then truncated towards zero: 2.5 with -2
    // gives 250, 25 with 1 gives 2.5 and then 2, and -2.7 gives -2 rather than -3.
    for (const IntCase c : {IntCase{2.5f, -2, 250}, IntCase{25.0f, 1, 2}, IntCase{-2.7f, 0, -2}}) {
        const auto bytes = ParameterSetBuilder().add(idA, c.stored).entries();
        auto file = open(bytes);
        DataType<int> p(idA, 0, accessSettable, c.exponent);
        EXPECT_EQ(p.loadParameters(file), ObjectConfigurable::loadTaken);
        EXPECT_EQ(p.value, c.expected) << c.stored;
    }
}

TEST_F(DataTypeTest, BoolTruncatesBeforeTesting) {
    const auto bytes = ParameterSetBuilder().add(idA, 0.4f).add(idB, 1.0f).entries();
    auto file = open(bytes);
    // Each default is the opposite of the expected result, so both checks need the load to have
    // happened. 0.4 truncates to 0 and reads as false, although it is not zero itself.
    DataType<bool> a(idA, true);
    DataType<bool> b(idB, false);
    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadTaken);
    EXPECT_FALSE(a.value);
    EXPECT_TRUE(b.value);
    EXPECT_EQ(a.valueAsFloat(), 0.0f);
    EXPECT_EQ(b.valueAsFloat(), 1.0f);
}

TEST_F(DataTypeTest, ValueAsFloatAppliesTheDecimalExponent) {
    DataType<float> scaled(idA, 2.5f, accessInternal, 3);
    DataType<int> tenths(idB, 1234, accessInternal, -1);
    // The reverse of loading: the value is multiplied by ten to the exponent, 2.5 times 1000 here
    // and 1234 times 0.1 below.
    EXPECT_EQ(scaled.valueAsFloat(), 2500.0f);
    EXPECT_FLOAT_EQ(tenths.valueAsFloat(), 123.4f);
}

TEST_F(DataTypeTest, IdZeroNeverLoads) {
    // The set really contains an entry with identifier 0, so the parameter itself has to turn it
    // down; a plain search would find 99.
    const auto bytes = ParameterSetBuilder().add(0, 99.0f).entries();
    auto file = open(bytes);
    DataType<float> p(0, 4.0f);
    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadNothing);
    EXPECT_EQ(p.value, 4.0f);
    EXPECT_EQ(p.loaded, 0);
}

TEST_F(DataTypeTest, LaterSetOverwritesAndAbsentKeepsEarlierValue) {
    const auto first = ParameterSetBuilder().add(idA, 1.0f).add(idB, 10.0f).entries();
    const auto second = ParameterSetBuilder().add(idA, 2.0f).entries();
    DataType<float> a(idA, 0.0f);
    DataType<float> b(idB, 0.0f);
    auto firstFile = open(first);
    auto secondFile = open(second);
    // The order of the two loads matters: a takes the later 2, while b is absent from the second
    // set and keeps the 10 of the first instead of falling back to its default.
    ObjectConfigurable::loadAll(firstFile);
    ObjectConfigurable::loadAll(secondFile);
    EXPECT_EQ(a.value, 2.0f);
    EXPECT_EQ(b.value, 10.0f);
}

TEST_F(DataTypeTest, UnknownIdentifiersLeaveEveryParameterUnchanged) {
    const auto bytes = ParameterSetBuilder().add(0x7F0000C4, 5.0f).entries();
    auto file = open(bytes);
    DataType<float> a(idA, 1.0f);
    DataType<int> b(idB, 2);
    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadNothing);
    EXPECT_EQ(a.value, 1.0f);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(a.configState, 0u);
}

TEST_F(DataTypeTest, ProtectedModeRefusesOnlyInternalParameters) {
    const auto bytes = ParameterSetBuilder().add(idA, 5.0f).add(idB, 6.0f).entries();
    auto file = open(bytes);
    file.setProtectedMode(true);
    DataType<float> internal(idA, 1.0f, accessInternal);
    DataType<float> settable(idB, 2.0f, accessSettable);
    EXPECT_EQ(internal.loadParameters(file), ObjectConfigurable::loadRefused);
    EXPECT_EQ(settable.loadParameters(file), ObjectConfigurable::loadTaken);
    EXPECT_EQ(internal.value, 1.0f);
    EXPECT_EQ(settable.value, 6.0f);
    // One parameter is refused and the other taken, and the combined result is the refusal, so a
    // caller learns of it even when part of the set was loaded.
    EXPECT_EQ(ObjectConfigurable::loadAll(file), ObjectConfigurable::loadRefused);
}

// All three share one identifier, so the access class alone makes the difference. An optional
// parameter may stay unloaded without being reported missing, and an internal one is not offered
// as settable.
TEST_F(DataTypeTest, ReportsMissingAndSettableIdentifiersByAccessClass) {
    DataType<float> internal(idA, 0.0f, accessInternal);
    DataType<float> settable(idA, 0.0f, accessSettable);
    DataType<float> optional(idA, 0.0f, accessOptional);
    EXPECT_EQ(internal.missingParameterId(), idA);
    EXPECT_EQ(settable.missingParameterId(), idA);
    EXPECT_EQ(optional.missingParameterId(), 0u);
    EXPECT_EQ(internal.settableParameterId(), 0u);
    EXPECT_EQ(settable.settableParameterId(), idA);
    EXPECT_EQ(optional.settableParameterId(), idA);
    EXPECT_EQ(internal.parameterId(), idA);

    const auto bytes = ParameterSetBuilder().add(idA, 1.0f).entries();
    auto file = open(bytes);
    // Once a value was taken, missingParameterId answers 0, which means nothing is missing.
    ObjectConfigurable::loadAll(file);
    EXPECT_EQ(settable.loaded, 1);
    EXPECT_EQ(settable.configState, 1u);
    EXPECT_EQ(settable.missingParameterId(), 0u);
}

} // namespace
