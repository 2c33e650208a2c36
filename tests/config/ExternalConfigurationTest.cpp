/*
 * Exercises parseExternalConfiguration, which turns text of the form "name,value;" into pairs of
 * CHID and float, and the two functions that present those pairs as bytes to FileBinaryParameter.
 * Tables fix the accepted syntax and the exact error messages, strtof is the reference for number
 * conversion, and seeded random or very long texts are held against general invariants. The tests
 * call the parser through parse(), which hands it stale outputs first, and label failing inputs
 * through printable(). The parser has to ignore the process locale, whereas the comparison with
 * strtof needs a locale with a decimal point.
 */
#include "config/ExternalConfiguration.h"

#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Entries = std::vector<ExternalConfigurationEntry>;

// These CHIDs are written out, not looked up in the catalogue, so a changed CHID for one of these
// names makes the expectations fail.
constexpr std::uint32_t gridVoltage = 0x090000C4u;  // GRID_VOLTAGE_NOMINAL_F32
constexpr std::uint32_t dynamicPeak1 = 0x04000002u; // PV_MODE_DYNAMICPEAK_01_U16
constexpr std::uint32_t frtMode = 0x13000002u;      // FRT_MODE_U16
const std::string grid = "GRID_VOLTAGE_NOMINAL_F32";

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quietNan = std::numeric_limits<float>::quiet_NaN();

// Bit-exact, except that any two NaNs of the same sign are the same value.
bool sameFloat(float a, float b) {
    // A NaN compares unequal even to itself and its payload bits may vary, so only the sign is
    // compared. This is what lets "-NaN(0x12)" match -quietNan.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    }
    // Comparing bits keeps -0 and +0 apart, which == would treat as equal; the "-0" case depends
    // on it.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Makes any byte string fit for a trace line: bytes outside printable ASCII become hex escapes,
// and only the first 80 bytes are shown, followed by the full size. A text of 1048576 bytes thus
// ends in "... (1048576 bytes)".
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 80)) {
        // Where char is signed, byte 0xFF would be -1 and print as eight hex digits; as unsigned
        // char it stays two digits, and the escape with its terminator fits the buffer.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return text.size() > 80 ? out + "... (" + std::to_string(text.size()) + " bytes)" : out;
}

// The return value and both outputs of one parser call. On success result equals the number of
// entries and message is empty; on an error result is -1, entries is empty and message names the
// entry.
struct Parsed {
    std::int32_t result;
    Entries entries;
    std::string message;
};

// Starts from stale output so that a parser that forgets to reset it is caught.
Parsed parse(std::string_view text) {
    Parsed parsed{0, {{0xDEADBEEFu, 1.0f}}, "stale"};
    parsed.result = parseExternalConfiguration(text, parsed.entries, parsed.message);
    return parsed;
}

// The text is a std::string because some cases contain NUL bytes. Their literals need the s suffix
// to keep what follows the NUL, and "2\0" is split from "30" because \030 would be read as a
// single octal escape.
struct SuccessCase {
    std::string text;
    Entries expected;
};

// Blanks, carriage returns and line feeds are dropped wherever they stand, so "2 30" reads as 230,
// while a tab stays and ends the number: "12\t34" gives 12. Characters after a complete number are
// ignored, as in "230V". Empty entries deliver nothing, a single comma after the value is
// accepted, and a repeated name yields one entry per occurrence.
TEST(ExternalConfiguration, DeliversTheEntriesOfWellFormedTexts) {
    // The range cases sit close to rounding limits. 3.40282356e38 lies just below the midpoint
    // between the largest float and 2^128, so it rounds down to the largest float. 8e-46 lies
    // above half of the smallest subnormal (about 7.006e-46), so it rounds up to that subnormal
    // and not to zero.
    const std::vector<SuccessCase> cases = {
        {"", {}},
        {";", {}},
        {" \r\n ; \n;\r", {}},
        {grid + ",230;PV_MODE_DYNAMICPEAK_01_U16,1;",
         {{gridVoltage, 230.0f}, {dynamicPeak1, 1.0f}}},
        {grid + " , 2 30 ;", {{gridVoltage, 230.0f}}},
        {grid + ",230", {{gridVoltage, 230.0f}}},
        {grid + ",230V", {{gridVoltage, 230.0f}}},
        {grid + ",230,", {{gridVoltage, 230.0f}}},
        {"GRID_VOLTAGE_\r\nNOMINAL_F32,\r\n2\r\n3 0;\r\n", {{gridVoltage, 230.0f}}},
        {";;" + grid + ",1;;;FRT_MODE_U16,2;;", {{gridVoltage, 1.0f}, {frtMode, 2.0f}}},
        {grid + ",1;" + grid + ",2", {{gridVoltage, 1.0f}, {gridVoltage, 2.0f}}},
        // The C library's number syntax: leading white space, sign, point, exponent.
        {grid + ",\t230", {{gridVoltage, 230.0f}}},
        {grid + ",\v\f\t-1.5", {{gridVoltage, -1.5f}}},
        {grid + ",+.5", {{gridVoltage, 0.5f}}},
        {grid + ",5.", {{gridVoltage, 5.0f}}},
        {grid + ",-0", {{gridVoltage, -0.0f}}},
        {grid + ",0.1", {{gridVoltage, 0.1f}}},
        {grid + ",1E3", {{gridVoltage, 1000.0f}}},
        {grid + ",2.5e-3x", {{gridVoltage, 2.5e-3f}}},
        {grid + ",1e", {{gridVoltage, 1.0f}}},
        {grid + ",1e+", {{gridVoltage, 1.0f}}},
        {grid + ",1e-x", {{gridVoltage, 1.0f}}},
        {grid + ",1.2.3", {{gridVoltage, 1.2f}}},
        {grid + ",12\t34", {{gridVoltage, 12.0f}}},
        {grid + ",0e999999999999", {{gridVoltage, 0.0f}}},
        {grid + ",0.000", {{gridVoltage, 0.0f}}},
        // Hexadecimal floating constants; "0x" without a digit reads as the leading 0.
        {grid + ",0x1p3", {{gridVoltage, 8.0f}}},
        {grid + ",0X1.8P1", {{gridVoltage, 3.0f}}},
        {grid + ",-0x.8", {{gridVoltage, -0.5f}}},
        {grid + ",0xFF", {{gridVoltage, 255.0f}}},
        {grid + ",0x1p", {{gridVoltage, 1.0f}}},
        {grid + ",0x", {{gridVoltage, 0.0f}}},
        {grid + ",0xg", {{gridVoltage, 0.0f}}},
        {grid + ",0x.p1", {{gridVoltage, 0.0f}}},
        {grid + ",0x1p-149", {{gridVoltage, std::numeric_limits<float>::denorm_min()}}},
        // Infinities and NaNs in any case, with sign.
        {grid + ",inf", {{gridVoltage, infinity}}},
        {grid + ",-Infinity", {{gridVoltage, -infinity}}},
        {grid + ",INFINITE", {{gridVoltage, infinity}}},
        {grid + ",nan", {{gridVoltage, quietNan}}},
        {grid + ",-NaN(0x12)", {{gridVoltage, -quietNan}}},
        // The edges of the float range: the largest float, and a subnormal, which is a float.
        {grid + ",3.4028235e38", {{gridVoltage, std::numeric_limits<float>::max()}}},
        {grid + ",-3.40282356e38", {{gridVoltage, -std::numeric_limits<float>::max()}}},
        {grid + ",1e-40", {{gridVoltage, 1e-40f}}},
        {grid + ",8e-46", {{gridVoltage, std::numeric_limits<float>::denorm_min()}}},
        // A NUL byte ends the number like any other character that cannot continue it.
        {grid + ",1\0xyz"s, {{gridVoltage, 1.0f}}},
        {grid + ",2\0"
                "30"s,
         {{gridVoltage, 2.0f}}},
    };
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE('"' + printable(c.text) + '"');
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.result, static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(parsed.message, "");
        // Must be an ASSERT: the loop below indexes entries by the expected size. A failure ends
        // the whole test, so later cases are then not run.
        ASSERT_EQ(parsed.entries.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(parsed.entries[i].chid, c.expected[i].chid) << "entry " << i;
            EXPECT_TRUE(sameFloat(parsed.entries[i].value, c.expected[i].value))
                << "entry " << i << ": " << parsed.entries[i].value;
        }
    }
}

struct ErrorCase {
    std::string text;
    std::string message;
};

// The checks within an entry run in a fixed order: name, presence of a value, number, third field.
// A single trailing comma opens no new field, which separates similar texts: "name," has no value,
// "name,," has an empty value that is not numeric, and "name,1,," has an empty third field.
TEST(ExternalConfiguration, ReportsTheFirstMalformedEntry) {
    const std::string notNumeric = ": value is not numeric";
    const std::string thirdField = ": wrong format, ; expected";
    const std::string noValue = ": wrong format, value for chid expected";
    // Values that round to infinity or, being non-zero, to zero are rejected. 3.4028236e38 lies
    // above the midpoint to 2^128 and overflows. 0x1p-150 is exactly half of the smallest
    // subnormal; the tie goes to even, which is zero. The literal with \x9C is split before "D"
    // because a hex escape would take the D as another digit.
    const std::vector<ErrorCase> cases = {
        {grid + ",abc", "Entry 1" + notNumeric},
        {"A_F32,1", "Entry 1: CHID not found: A_F32"},
        {grid + ",1,2", "Entry 1" + thirdField},
        {grid + ",1;FRT_MODE_U16", "Entry 2" + noValue},
        {grid + ",1e60", "Entry 1" + notNumeric},
        // The name check comes first, the value before a third field.
        {"A_F32", "Entry 1: CHID not found: A_F32"},
        {"A_F32,abc,1", "Entry 1: CHID not found: A_F32"},
        {grid + ",abc,1", "Entry 1" + notNumeric},
        // Names: exact, after the clean-up; tabs and the catalogue's end marker are no names.
        {"A _F\r\n32,1", "Entry 1: CHID not found: A_F32"},
        {grid + "\t,1", "Entry 1: CHID not found: " + grid + "\t"},
        {"grid_voltage_nominal_f32,1", "Entry 1: CHID not found: grid_voltage_nominal_f32"},
        {"end,1", "Entry 1: CHID not found: end"},
        {",1", "Entry 1: CHID not found: "},
        {",,,", "Entry 1: CHID not found: "},
        {"GR\xC3\x9C"
         "D,1",
         "Entry 1: CHID not found: GR\xC3\x9C"
         "D"},
        {grid + "\0,1"s, "Entry 1: CHID not found: " + grid + "\0"s},
        // Missing values.
        {grid, "Entry 1" + noValue},
        {grid + ",", "Entry 1" + noValue},
        {grid + " , \r\n", "Entry 1" + noValue},
        // Fields that hold no number.
        {grid + ",,1", "Entry 1" + notNumeric},
        {grid + ",,", "Entry 1" + notNumeric},
        {grid + ",.", "Entry 1" + notNumeric},
        {grid + ",-", "Entry 1" + notNumeric},
        {grid + ",+-1", "Entry 1" + notNumeric},
        {grid + ",e5", "Entry 1" + notNumeric},
        {grid + ",x1", "Entry 1" + notNumeric},
        {grid + ",in", "Entry 1" + notNumeric},
        {grid + ",na", "Entry 1" + notNumeric},
        {grid + ",\t\v", "Entry 1" + notNumeric},
        {grid + ",\0"
                "230"s,
         "Entry 1" + notNumeric},
        {grid + ",0,5", "Entry 1" + thirdField},
        {grid + ",1,,", "Entry 1" + thirdField},
        // Outside the float range: overflow, and non-zero values that round to zero.
        {grid + ",-1e60", "Entry 1" + notNumeric},
        {grid + ",3.4028236e38", "Entry 1" + notNumeric},
        {grid + ",0x1p128", "Entry 1" + notNumeric},
        {grid + ",1e-50", "Entry 1" + notNumeric},
        {grid + ",-7e-46", "Entry 1" + notNumeric},
        {grid + ",0x1p-150", "Entry 1" + notNumeric},
        {grid + ",1e99999999999999999999", "Entry 1" + notNumeric},
        // Numbering: empty entries count, only the first error is reported.
        {";;A_F32,1", "Entry 3: CHID not found: A_F32"},
        {grid + ",1; ;" + grid + ",x;A_F32", "Entry 3" + notNumeric},
        {grid + ",1;A_F32,1,2;B_F32", "Entry 2: CHID not found: A_F32"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE('"' + printable(c.text) + '"');
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.result, -1);
        EXPECT_EQ(parsed.message, c.message);
        EXPECT_TRUE(parsed.entries.empty()) << "no partial result";
    }
}

TEST(ExternalConfiguration, EntryNumbersHaveAsManyDigitsAsNeeded) {
    std::string text;
    // 1234 good entries put the bad one at number 1235. The message must carry all four digits,
    // and the entries already read must not stop the error from being reported.
    for (int i = 0; i < 1234; ++i) {
        text += grid + ",1;";
    }
    EXPECT_EQ(parse(text + "A_F32,1").message, "Entry 1235: CHID not found: A_F32");
}

TEST(ExternalConfiguration, ReadsEveryCatalogueNameInTheOrderOfTheText) {
    std::string text;
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        // Line breaks and blanks as a user's pasted list would have them.
        text += std::string(parameterCatalogue[i].name) + " , " + std::to_string(i) + ".25 ;\r\n";
    }
    const Parsed parsed = parse(text);
    ASSERT_EQ(parsed.result, static_cast<std::int32_t>(parameterCatalogueSize)) << parsed.message;
    ASSERT_EQ(parsed.entries.size(), parameterCatalogueSize);
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        EXPECT_EQ(parsed.entries[i].chid, parameterCatalogue[i].chid);
        EXPECT_EQ(parsed.entries[i].value, static_cast<float>(i) + 0.25f);
    }
}

TEST(ExternalConfiguration, EntriesFormASetWithoutHeaderForTheSetReader) {
    const Parsed parsed =
        parse(grid + ",230;PV_MODE_DYNAMICPEAK_01_U16,1;" + grid + ",240;FRT_MODE_U16,0x1p-149");
    // The second grid entry, 240, is counted and stored as well; duplicates are resolved later by
    // the reader. Four entries of eight bytes make the 32 checked next.
    ASSERT_EQ(parsed.result, 4);
    ASSERT_EQ(externalConfigurationLength(parsed.entries), 32);

    // Byte layout: CHID, then the float's bit pattern, both little-endian.
    const std::uint8_t* bytes = externalConfigurationData(parsed.entries);
    // 230 is 1.796875 times 2^7, which gives the bit pattern 0x43660000 and therefore the bytes 00
    // 00 66 43 after the CHID.
    const std::vector<std::uint8_t> firstEntry(bytes, bytes + 8);
    EXPECT_EQ(firstEntry,
              (std::vector<std::uint8_t>{0xC4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x66, 0x43}));

    FileBinaryParameter reader(bytes, externalConfigurationLength(parsed.entries), false);
    float voltage = 0.0f;
    EXPECT_EQ(reader.readFloat(gridVoltage, voltage, true), fileOk);
    EXPECT_EQ(voltage, 230.0f) << "the first entry of a CHID wins";
    // The set stores the float 1.0 for this name, too, so the reader has to convert it to the
    // integer 1.
    std::uint16_t mode = 0;
    EXPECT_EQ(reader.readUInt16(dynamicPeak1, 0, mode, true), fileOk);
    EXPECT_EQ(mode, 1);
    // 0x1p-149 has the bit pattern 1. Reading it back unchanged shows that subnormals are not
    // flushed to zero on the way through text, bytes and reader.
    float tiny = 0.0f;
    EXPECT_EQ(reader.readFloat(frtMode, tiny, true), fileOk);
    EXPECT_EQ(tiny, std::numeric_limits<float>::denorm_min());
    float absent = 0.0f;
    EXPECT_EQ(reader.readFloat(makeChid(6, typeCodeF32), absent, true), fileIdNotFound);
}

// Sets the process locale for the scope and restores it afterwards.
class ScopedLocale {
public:
    // The name returned by setlocale may be overwritten by the next call, so it is copied into
    // saved_ before the body switches the locale. If the requested locale is not installed,
    // setlocale returns null, the current locale stays in force and active() is false.
    explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(ExternalConfiguration, DecimalPointIsAPointWhateverTheProcessLocale) {
    // Systems name and install these locales differently, so the first one that really uses a
    // decimal comma is tested and the loop then returns. Reaching the end means that none was
    // usable, and the test is skipped.
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        ScopedLocale locale(name);
        if (!locale.active() || std::string(std::localeconv()->decimal_point) != ",") {
            continue;
        }
        ASSERT_EQ(std::strtof("0,5", nullptr), 0.5f) << "the locale's comma must be in effect";
        const Parsed point = parse(grid + ",230.5");
        ASSERT_EQ(point.result, 1) << point.message;
        EXPECT_EQ(point.entries[0].value, 230.5f);
        // Hexadecimal fractions need the point as well: 1.8 in hex is 1.5, times 2 is 3. In the
        // next check the comma of "230,5" remains a field separator, so 5 is a third field.
        EXPECT_EQ(parse(grid + ",0x1.8p1").entries.at(0).value, 3.0f);
        EXPECT_EQ(parse(grid + ",230,5").message, "Entry 1: wrong format, ; expected");
        return;
    }
    GTEST_SKIP() << "no locale with a decimal comma is installed";
}

// Random text in the alphabet of numbers (no separators, no removed blanks) and the C library's
// strtof as the reference, in the "C" locale the test runner starts in.
std::string randomNumberText(std::mt19937& rng) {
    // The pieces include exponents and digit strings around the limits of float, so that random
    // joins often land near overflow and underflow. The NUL is built with the counted constructor
    // because the literal "\0" would convert to an empty string. A comma, semicolon, blank or line
    // break must not be added: the parser would split or alter the text, and strtof would see
    // something else.
    static const std::vector<std::string> pieces = {"0",
                                                    "1",
                                                    "2",
                                                    "3",
                                                    "4",
                                                    "5",
                                                    "6",
                                                    "7",
                                                    "8",
                                                    "9",
                                                    "0",
                                                    "1",
                                                    "9",
                                                    "00",
                                                    "123456789",
                                                    ".",
                                                    ".",
                                                    "e",
                                                    "E",
                                                    "e-",
                                                    "e+",
                                                    "p",
                                                    "P",
                                                    "p-",
                                                    "x",
                                                    "X",
                                                    "0x",
                                                    "0X",
                                                    "+",
                                                    "-",
                                                    "\t",
                                                    "\v",
                                                    "a",
                                                    "A",
                                                    "f",
                                                    "F",
                                                    "b",
                                                    "c",
                                                    "d",
                                                    "inf",
                                                    "INFINITY",
                                                    "nan",
                                                    "nan(",
                                                    "n_1)",
                                                    ")",
                                                    "i",
                                                    "n",
                                                    "e38",
                                                    "e39",
                                                    "e-38",
                                                    "e-45",
                                                    "e-46",
                                                    "p127",
                                                    "p128",
                                                    "p-149",
                                                    "p-150",
                                                    "3.4028235",
                                                    "3.40282357",
                                                    "1.17549435",
                                                    "7.0064923",
                                                    "1.40129846",
                                                    "e-39",
                                                    "00000000000000000000",
                                                    "99999999999999999999",
                                                    "\x80",
                                                    "\xFF",
                                                    std::string(1, '\0')};
    std::uniform_int_distribution<std::size_t> count(1, 8);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (std::size_t n = count(rng); n > 0; --n) {
        text += pieces[pick(rng)];
    }
    return text;
}

TEST(ExternalConfiguration, ValuesMatchTheCLibraryConversion) {
    // strtof follows the locale, so the reference is valid only while the decimal separator is a
    // point.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ".");
    std::mt19937 rng(20240611u);
    // Fixed texts for rounding limits and for long digit strings whose exponent cancels their
    // length. "0.", 5000 zeros and "1e5001" is 10^-5001 times 10^5001, so 1. 3000 hex digits f are
    // 12000 one bits, which p-12000 scales to just under 1, and that rounds to 1. The last text is
    // about 1e201 times 1e-162, so 1e39, which overflows.
    std::vector<std::string> texts = {"3.4028235677973366e38",
                                      "3.4028235677973365e38",
                                      "1.4012984643248170e-45",
                                      "7.0064923216240854e-46",
                                      "7.0064923216240862e-46",
                                      "1.1754942e-38",
                                      "0x1.fffffep127",
                                      "0x1.ffffffp127",
                                      "0x0.000001p-126",
                                      "0x1p-151",
                                      "0x.00000000001p-100",
                                      std::string("0.") + std::string(5000, '0') + "1e5001",
                                      std::string("1") + std::string(5000, '0') + "e-5000",
                                      std::string("0x") + std::string(3000, 'f') + "p-12000",
                                      std::string("9") + std::string(200, '9') + ".5e-162"};
    for (int i = 0; i < 20000; ++i) {
        texts.push_back(randomNumberText(rng));
    }
    int accepted = 0;
    for (const std::string& value : texts) {
        SCOPED_TRACE('"' + printable(value) + '"');
        // strtof sees the field as the C string it is: up to the first NUL byte.
        const std::string field = value.substr(0, value.find('\0'));
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a value left
        // from an earlier text would be misread.
        errno = 0;
        const float reference = std::strtof(field.c_str(), &end);
        // ERANGE alone is not enough, since the C library may also report it for a subnormal
        // result such as 1e-40, which the parser accepts. Conversely, infinity without ERANGE
        // comes from the text "inf" and is accepted too.
        const bool outOfRange = errno == ERANGE && (std::isinf(reference) || reference == 0.0f);
        // An end pointer still at the start means that no number was read. This covers a field
        // that begins with NUL, which is empty for strtof.
        const bool rejected = end == field.c_str() || outOfRange;

        const Parsed parsed = parse(grid + "," + value);
        if (rejected) {
            EXPECT_EQ(parsed.message, "Entry 1: value is not numeric");
            continue;
        }
        ++accepted;
        ASSERT_EQ(parsed.result, 1) << parsed.message;
        EXPECT_TRUE(sameFloat(parsed.entries[0].value, reference))
            << parsed.entries[0].value << " vs " << reference;
    }
    EXPECT_GT(accepted, 5000) << "the generator must exercise the accepting paths too";
}

// The invariants that hold for any input: an error is -1 with an "Entry k: " message and no
// entries; a success delivers as many entries as it counts, each with a catalogue CHID.
void expectInvariants(std::string_view text) {
    // Built on the first call and then shared, as the random tests call this function thousands of
    // times.
    static const std::set<std::uint32_t> catalogueChids = [] {
        std::set<std::uint32_t> chids;
        for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
            chids.insert(parameterCatalogue[i].chid);
        }
        return chids;
    }();
    // The first condition ends in a blank because the rejected name follows it. The check below
    // uses that blank to choose a prefix match; the other conditions must match completely.
    static const std::vector<std::string> conditions = {"CHID not found: ", "value is not numeric",
                                                        "wrong format, ; expected",
                                                        "wrong format, value for chid expected"};

    SCOPED_TRACE('"' + printable(text) + '"');
    const Parsed parsed = parse(text);
    if (parsed.result < 0) {
        EXPECT_EQ(parsed.result, -1);
        EXPECT_TRUE(parsed.entries.empty());
        // A failing ASSERT leaves only this function, so the calling loop goes on with its next
        // text.
        ASSERT_EQ(parsed.message.rfind("Entry ", 0), 0u) << printable(parsed.message);
        // The first ": " ends the number; a later one may belong to the quoted name. "Entry " has
        // six characters, so in "Entry 12: ..." the colon is at 8 and substr(6, 2) gives "12".
        const std::size_t colon = parsed.message.find(": ");
        ASSERT_NE(colon, std::string::npos);
        const std::string number = parsed.message.substr(6, colon - 6);
        ASSERT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
        // Rules out leading zeros and the number 0, as entries are numbered from 1.
        EXPECT_NE(number[0], '0');
        const std::string condition = parsed.message.substr(colon + 2);
        bool known = false;
        for (const std::string& c : conditions) {
            known = known || condition == c || (c.back() == ' ' && condition.rfind(c, 0) == 0);
        }
        EXPECT_TRUE(known) << printable(condition);
        return;
    }
    EXPECT_TRUE(parsed.message.empty());
    ASSERT_EQ(parsed.entries.size(), static_cast<std::size_t>(parsed.result));
    for (const ExternalConfigurationEntry& entry : parsed.entries) {
        EXPECT_EQ(catalogueChids.count(entry.chid), 1u) << std::hex << entry.chid;
    }
}

TEST(ExternalConfiguration, AnyByteStringGivesAnEntryListOrAnEntryError) {
    std::mt19937 rng(7u);
    // Drawn as int and cast afterwards, because the standard distribution is not defined for
    // character types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 64);
    for (int i = 0; i < 3000; ++i) {
        std::string text(length(rng), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(rng));
        }
        expectInvariants(text);
    }
}

// Entry-shaped text, "name,value;" most of the time, with separators, blanks, line breaks, tabs,
// NUL and non-ASCII bytes dropped in at random.
std::string randomEntryText(std::mt19937& rng) {
    static const std::vector<std::string> names = {grid,
                                                   "FRT_MODE_U16",
                                                   "PV_MODE_DYNAMICPEAK_01_U16",
                                                   "ZUMAPI_MODE_POWER_CHECK_ENABLE_DELAY_U16",
                                                   "A_F32",
                                                   "end",
                                                   ""};
    static const std::vector<std::string> values = {"230",  "-1.5e3", "\t7", "0x1p3", "inf", "nan",
                                                    "1e60", "1e-50",  "abc", ".",     "",    "12V"};
    static const std::vector<std::string> noise = {
        ",", ";", " ", "\r\n", "\t", std::string(1, '\0'), "\xC3\x9C", "\xFF"};
    std::uniform_int_distribution<std::size_t> entryCount(0, 8);
    std::uniform_int_distribution<int> percent(0, 99);
    // Captures the generator by reference; a copy would repeat the same choice on each call and
    // leave the caller's sequence where it was.
    const auto pick = [&rng](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    std::string text;
    for (std::size_t n = entryCount(rng); n > 0; --n) {
        // Index 0, a valid name, is taken in about 70 of 100 cases. Otherwise a second draw modulo
        // 6 plus 1 selects one of the indices 1 to 6: a draw of 45 gives 45 % 6 + 1 = 4, which is
        // "A_F32".
        text += names[percent(rng) < 70 ? 0 : 1 + percent(rng) % (names.size() - 1)];
        if (percent(rng) < 90) {
            text += ',';
            text += pick(values);
        }
        text += percent(rng) < 90 ? ";" : pick(noise);
        // Each round has an 8 percent chance of adding one more piece. The position covers the
        // whole text so far, its end included, so earlier entries can be broken up as well.
        while (percent(rng) < 8) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
            text.insert(at, pick(noise));
        }
    }
    return text;
}

TEST(ExternalConfiguration, AnyMixOfNamesSeparatorsAndNumbersGivesAnEntryListOrAnEntryError) {
    std::mt19937 rng(11u);
    int successes = 0;
    int failures = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = randomEntryText(rng);
        // The same text is parsed once for the invariants and once more for the counters. A result
        // of 0, as for an empty text, goes to the second counter.
        expectInvariants(text);
        (parse(text).result > 0 ? successes : failures) += 1;
    }
    EXPECT_GT(successes, 200) << "the generator must reach the delivering path";
    EXPECT_GT(failures, 200) << "the generator must reach the error paths";
}

TEST(ExternalConfiguration, HugeAndAdversarialTextsAreHandled) {
    const std::size_t megabyte = 1u << 20;
    const std::string longName(megabyte, 'A');
    const std::string longDigits(megabyte, '9');

    EXPECT_EQ(parse(std::string(megabyte, ';')).result, 0);
    EXPECT_EQ(parse(std::string(megabyte, ' ') + "\r\n").result, 0);
    // The first field is empty, and the name check comes before the commas that follow are judged.
    EXPECT_EQ(parse(std::string(megabyte, ',')).message, "Entry 1: CHID not found: ");
    // The 1048576 empty entries are counted, so the bad name is entry 1048577.
    EXPECT_EQ(parse(std::string(megabyte, ';') + "A_F32").message,
              "Entry " + std::to_string(megabyte + 1) + ": CHID not found: A_F32");
    EXPECT_EQ(parse(longName + ",1").message, "Entry 1: CHID not found: " + longName);
    EXPECT_EQ(parse(grid + "," + longDigits).message, "Entry 1: value is not numeric");
    // A 1 after more than a million zeros is not zero but rounds to it, so it is rejected like
    // 1e-50.
    EXPECT_EQ(parse(grid + ",0." + std::string(megabyte, '0') + "1").message,
              "Entry 1: value is not numeric");
    // With n zeros after the point, the 1 stands for 10^-(n+1); the exponent n+4 brings it to
    // 10^3, so 1000. A parser that gave up on the long run of zeros before applying the exponent
    // would get 0.
    const Parsed scaled =
        parse(grid + ",0." + std::string(megabyte, '0') + "1e" + std::to_string(megabyte + 4));
    ASSERT_EQ(scaled.result, 1) << scaled.message;
    EXPECT_EQ(scaled.entries[0].value, 1000.0f);
    // The number ends at the first A, so two megabytes of trailing text, NUL bytes included, must
    // not change the 1.5.
    const Parsed trailing = parse(grid + ",1.5" + longName + std::string(megabyte, '\0'));
    ASSERT_EQ(trailing.result, 1) << trailing.message;
    EXPECT_EQ(trailing.entries[0].value, 1.5f);

    // No exact outcome is fixed for these texts; they have to meet the general invariants at full
    // length.
    for (const std::string& text :
         {longName, longDigits, std::string(megabyte, '\0'), std::string(megabyte, '\xFF'),
          grid + "," + std::string(megabyte, '-'), grid + ",0x" + std::string(megabyte, 'F'),
          grid + ",1e" + longDigits, grid + ",1e-" + longDigits}) {
        expectInvariants(text);
    }
}

} // namespace
