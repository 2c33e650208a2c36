#include "config/FileBinaryParameter.h"

#include "config/DefaultSets.h"
#include "config/ParameterCatalogue.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::uint32_t idA = 0x010000C4;
constexpr std::uint32_t idB = 0x020000C4;
constexpr std::uint32_t idC = 0x030000C4;
constexpr std::uint32_t idMissing = 0x7F0000C4;

FileBinaryParameter headerless(const std::vector<std::uint8_t>& bytes) {
    return FileBinaryParameter(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
}

TEST(FileBinaryParameter, NullBufferIsNotOpenAndWritesNothing) {
    FileBinaryParameter file(nullptr, 0, true);
    float f = 7.0f;
    std::int32_t i = 7;
    std::uint16_t u = 7;
    bool b = true;
    EXPECT_EQ(file.readFloat(idA, f, true), fileNotOpen);
    EXPECT_EQ(file.readInt32(idA, 0, i, true), fileNotOpen);
    EXPECT_EQ(file.readUInt16(idA, 0, u, true), fileNotOpen);
    EXPECT_EQ(file.readBool(idA, 0, b, true), fileNotOpen);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(u, 7);
    EXPECT_TRUE(b);
    EXPECT_EQ(file.attach(nullptr, 8), fileOk) << "the current buffer again: nothing happens";
}

TEST(FileBinaryParameter, FindsTheFirstOfDuplicateEntries) {
    const auto bytes = ParameterSetBuilder().add(idB, 1.0f).add(idA, 2.5f).add(idA, 9.0f).entries();
    auto file = headerless(bytes);
    float value = 0.0f;
    EXPECT_EQ(file.readFloat(idA, value, true), fileOk);
    EXPECT_EQ(value, 2.5f);
}

TEST(FileBinaryParameter, MissingOrRefusedValueLeavesOutUntouched) {
    const auto bytes = ParameterSetBuilder().add(idA, 2.5f).entries();
    auto file = headerless(bytes);
    float value = -1.0f;
    EXPECT_EQ(file.readFloat(idMissing, value, true), fileIdNotFound);
    EXPECT_EQ(file.readFloat(idA, value, false), fileRefused);
    std::int32_t integer = -1;
    EXPECT_EQ(file.readInt32(idA, 0, integer, false), fileRefused);
    EXPECT_EQ(value, -1.0f);
    EXPECT_EQ(integer, -1);
}

TEST(FileBinaryParameter, StoredFloatIsDeliveredBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto bytes = ParameterSetBuilder().add(idA, -0.0f).add(idB, nan).entries();
    auto file = headerless(bytes);
    float value = 1.0f;
    ASSERT_EQ(file.readFloat(idA, value, true), fileOk);
    EXPECT_TRUE(std::signbit(value));
    ASSERT_EQ(file.readFloat(idB, value, true), fileOk);
    EXPECT_TRUE(std::isnan(value));
}

TEST(FileBinaryParameter, TrailingPartialEntryEndsTheScan) {
    auto bytes = ParameterSetBuilder().add(idA, 1.0f).add(idB, 2.0f).entries();
    bytes.resize(bytes.size() - 3);
    auto file = headerless(bytes);
    float value = 0.0f;
    EXPECT_EQ(file.readFloat(idA, value, true), fileOk);
    EXPECT_EQ(file.readFloat(idB, value, true), fileIdNotFound);
}

class BaseChain : public ::testing::Test {
protected:
    // home (A = 1) -> middle (A = 2, B = 20) -> root (A = 3, B = 30, C = 300)
    std::vector<std::uint8_t> root =
        ParameterSetBuilder().add(idA, 3.0f).add(idB, 30.0f).add(idC, 300.0f).withHeader();
    std::vector<std::uint8_t> middle =
        ParameterSetBuilder().add(idA, 2.0f).add(idB, 20.0f).withHeader(root.data());
    std::vector<std::uint8_t> home = ParameterSetBuilder().add(idA, 1.0f).withHeader(middle.data());
    FileBinaryParameter file{home.data(), -1, true};
};

TEST_F(BaseChain, OwnEntryWinsOverTheBases) {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    EXPECT_EQ(file.readFloat(idA, a, true), fileOk);
    EXPECT_EQ(file.readFloat(idB, b, true), fileOk);
    EXPECT_EQ(file.readFloat(idC, c, true), fileOk);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 20.0f);
    EXPECT_EQ(c, 300.0f);
}

TEST_F(BaseChain, LookupReturnsToTheHomeSetAfterwards) {
    float value = 0.0f;
    ASSERT_EQ(file.readFloat(idC, value, true), fileOk);
    EXPECT_EQ(file.rawData(), home.data());
    EXPECT_EQ(file.length(), static_cast<std::int32_t>(home.size()));
    ASSERT_EQ(file.readFloat(idA, value, true), fileOk);
    EXPECT_EQ(value, 1.0f) << "a lookup after a deep one starts from the home set again";
    std::int32_t integer = 0;
    EXPECT_EQ(file.readInt32(idC, 0, integer, true), fileOk);
    EXPECT_EQ(file.readInt32(idC, 0, integer, true), fileOk);
    EXPECT_EQ(integer, 300);
    EXPECT_EQ(file.readFloat(idMissing, value, true), fileIdNotFound);
    EXPECT_EQ(file.rawData(), home.data());
}

TEST(FileBinaryParameter, EmbeddedSetFindsABaseOnlyParameterThroughTwoSets) {
    FileBinaryParameter file(defaultSetImage(DefaultSet::HardwareSet4), -1, true);
    float legs = 0.0f;
    EXPECT_EQ(file.readFloat(lookupParameterId("DEVICE_VALUE_NROFACLEGS_F32"), legs, true), fileOk);
    EXPECT_EQ(legs, 3.0f);
    float capacity = 0.0f;
    EXPECT_EQ(file.readFloat(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32"), capacity,
                             true),
              fileOk);
    EXPECT_EQ(capacity, 1.34e-5f) << "HardwareSet1's value comes before the base set's";
}

TEST(FileBinaryParameter, SeekAndReadReportPositionAndEndOfData) {
    const auto bytes = ParameterSetBuilder().add(idA, 1.0f).entries();
    auto file = headerless(bytes);
    EXPECT_EQ(file.seek(8), fileSeekBeyondLength);
    EXPECT_EQ(file.seek(-1), fileSeekBeyondLength);
    ASSERT_EQ(file.seek(4), fileOk);
    std::uint8_t raw[8] = {};
    EXPECT_EQ(file.read(raw, 0), fileOk);
    EXPECT_EQ(file.read(raw, 8), fileEndOfData);
    EXPECT_EQ(file.position(), 8) << "the bytes up to the end stay copied";
    EXPECT_EQ(file.byteAt(100), bytes[0]);
    EXPECT_EQ(file.byteAt(5), bytes[5]);
}

struct IntegerCase {
    float stored;
    std::int8_t exponent;
    std::int32_t expected;
};

class DecimalConversion : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(DecimalConversion, ScalesInSinglePrecisionAndTruncatesTowardZero) {
    const IntegerCase c = GetParam();
    const auto bytes = ParameterSetBuilder().add(idA, c.stored).entries();
    auto file = headerless(bytes);
    std::int32_t value = 0;
    ASSERT_EQ(file.readInt32(idA, c.exponent, value, true), fileOk);
    EXPECT_EQ(value, c.expected);
}

// 0.7f·10 and (0.09f·10)·10 round up to the integer in single precision; the same products in
// double precision lie just below it and would truncate one lower.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalConversion,
    ::testing::Values(IntegerCase{2.5f, -2, 250}, IntegerCase{25.0f, 1, 2},
                      IntegerCase{-2.7f, 0, -2}, IntegerCase{123.45f, -1, 1234},
                      IntegerCase{0.7f, -1, 7}, IntegerCase{0.09f, -2, 9},
                      IntegerCase{-25.0f, 1, -2}, IntegerCase{999.0f, 3, 0},
                      IntegerCase{3e9f, 0, std::numeric_limits<std::int32_t>::max()},
                      IntegerCase{-3e9f, 0, std::numeric_limits<std::int32_t>::min()},
                      IntegerCase{std::numeric_limits<float>::quiet_NaN(), 0, 0}));

TEST(FileBinaryParameter, NarrowReadsKeepTheLowBits) {
    const auto bytes = ParameterSetBuilder()
                           .add(idA, 65537.0f)
                           .add(idB, -1.0f)
                           .add(idC, 40000.0f)
                           .add(idMissing, 0.4f)
                           .entries();
    auto file = headerless(bytes);
    std::uint16_t u16 = 0;
    std::int16_t i16 = 0;
    std::uint8_t u8 = 0;
    std::int8_t i8 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    bool flag = true;
    ASSERT_EQ(file.readUInt16(idA, 0, u16, true), fileOk);
    EXPECT_EQ(u16, 1);
    ASSERT_EQ(file.readUInt16(idB, 0, u16, true), fileOk);
    EXPECT_EQ(u16, 65535);
    ASSERT_EQ(file.readInt16(idC, 0, i16, true), fileOk);
    EXPECT_EQ(i16, -25536);
    ASSERT_EQ(file.readUInt8(idA, 0, u8, true), fileOk);
    EXPECT_EQ(u8, 1);
    ASSERT_EQ(file.readInt8(idC, 0, i8, true), fileOk);
    EXPECT_EQ(i8, static_cast<std::int8_t>(40000 & 0xFF));
    ASSERT_EQ(file.readUInt32(idB, 0, u32, true), fileOk);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    ASSERT_EQ(file.readUInt64(idB, 0, u64, true), fileOk);
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull) << "sign-extended";
    ASSERT_EQ(file.readBool(idMissing, 0, flag, true), fileOk);
    EXPECT_FALSE(flag) << "0.4 truncates to 0";
    ASSERT_EQ(file.readBool(idMissing, -1, flag, true), fileOk);
    EXPECT_TRUE(flag) << "0.4 in tenths is 4";
}

} // namespace
