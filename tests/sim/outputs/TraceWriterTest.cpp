#include "sim/outputs/TraceWriter.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string printed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string formatted(double value) {
    char text[64];
    return std::string(text, formatNumber(text, value));
}

// The trace must keep the bytes it had when numbers went through printf.
TEST(TraceWriterTest, NumbersAreTheBytesOfPrintfsNineDigitGeneralFormat) {
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              1e-5,
                              1.5e-5,
                              123456789.0,
                              1234567890.0,
                              999999999.5,
                              0.0001,
                              0.00001,
                              325.26911934581187,
                              -2.8920505997671424,
                              1e300,
                              -1e-300,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN()};
    for (double value : special) {
        EXPECT_EQ(formatted(value), printed(value)) << printed(value);
    }
    // Random bit patterns cover every exponent, and values around the switch to exponent form.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        ASSERT_EQ(formatted(value), printed(value)) << printed(value);
        const double scaled = std::ldexp(static_cast<double>(random() % 100000000), -20) *
                              std::pow(10.0, static_cast<double>(static_cast<int>(random() % 30) - 15));
        ASSERT_EQ(formatted(scaled), printed(scaled)) << printed(scaled);
    }
}

// The formatter's own digits must be the exact conversion's on every kind of value a trace
// holds: measured signals, the time column, integers and flags, values next to a rounding tie of
// the ninth digit (where a scaled product is closest to being misrounded), and any bit pattern.
TEST(TraceWriterTest, NumbersAreTheExactConversionsOnTenMillionValues) {
    const auto exact = [](double value) {
        char text[64];
        return std::string(text, std::to_chars(text, text + sizeof text, value,
                                               std::chars_format::general, 9)
                                     .ptr);
    };
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> decade(-7.0, 10.0);
    for (int i = 0; i < 10000000; ++i) {
        double value = 0.0;
        switch (i % 5) {
        case 0: // a measured signal of any sign and size
            value = std::pow(10.0, decade(random)) * (random() % 2 != 0 ? -1.0 : 1.0);
            break;
        case 1: // beside a tie of the ninth digit: n.5 units of it, at any decimal exponent
            value = (static_cast<double>(100000000 + random() % 900000000) + 0.5) *
                    std::pow(10.0, static_cast<double>(static_cast<int>(random() % 40) - 20));
            value = std::nextafter(value, random() % 2 != 0 ? 0.0 : 1e300);
            break;
        case 2: // the time column of a 100 us trace
            value = static_cast<double>(i) * 1e-4;
            break;
        case 3: // integers and flags
            value = static_cast<double>(random() % (std::uint64_t{1} << (random() % 45)));
            break;
        default:
            value = std::bit_cast<double>(random());
            break;
        }
        ASSERT_EQ(formatted(value), exact(value)) << exact(value);
    }
}

TEST(TraceWriterTest, AFileOfManyRowsIsWrittenWholeAcrossItsBuffer) {
    TempDirectory directory;
    TraceWriter trace;
    const std::vector<TraceColumnInfo> columns{{"u_a", "V"}, {"flag", ""}};
    ASSERT_TRUE(trace.open(directory.path() / "trace.csv", columns));
    std::string expected = "t[s],u_a[V],flag\n";
    for (int k = 0; k < 100000; ++k) {
        const double values[] = {std::sin(k * 0.01) * 325.0, static_cast<double>(k % 2)};
        trace.writeRow(k * 1e-4, values);
        expected += printed(k * 1e-4) + "," + printed(values[0]) + "," + printed(values[1]) + "\n";
    }
    ASSERT_TRUE(trace.close());
    EXPECT_EQ(trace.rows(), 100000u);
    EXPECT_EQ(TempDirectory::read(directory.path() / "trace.csv"), expected);
}

TEST(TraceWriterTest, AWriteErrorGivesTheSystemsReason) {
    TraceWriter trace;
    const std::vector<TraceColumnInfo> columns{{"u_a", "V"}};
    if (!trace.open("/dev/full", columns)) {
        GTEST_SKIP() << "no /dev/full";
    }
    const double value[] = {1.0};
    trace.writeRow(0.0, value);
    EXPECT_FALSE(trace.close());
    EXPECT_EQ(trace.failure(), "No space left on device");

    EXPECT_FALSE(trace.open("/nonexistent/folder/trace.csv", columns));
    EXPECT_EQ(trace.failure(), "No such file or directory");
}

} // namespace
