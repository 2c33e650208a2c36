/*
 * Validates the built-in default parameter sets as binary images and as engineering data. Small
 * readers copy header fields and entries straight out of an image, while lookup() and required()
 * go through FileBinaryParameter and so also see values inherited from base sets. Tables pin the
 * expected layout, selected values and the variant and hardware sets used together. The later
 * tests check relations between values, such as nominal power against hardware maximum or trip
 * limits around the nominal voltage, so a changed number can break a test that does not name it.
 */
#include "config/DefaultSets.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using DS = DefaultSet;

// Copying the bytes avoids a misaligned or wrongly typed pointer access into the byte image. The
// value is taken in the byte order of the machine running the test.
template <typename T> T readAt(const std::uint8_t* image, std::size_t offset) {
    T value{};
    std::memcpy(&value, image + offset, sizeof value);
    return value;
}

std::uint32_t payloadLength(DS set) {
    return readAt<std::uint32_t>(defaultSetImage(set), setHeaderPayloadLengthOffset);
}

// One stored entry is the identifier followed four bytes later by its value, which is a float
// whatever the type of the parameter.
struct Entry {
    std::uint32_t chid;
    float value;
};

// The set's own entries in stored order, without its bases.
std::vector<Entry> ownEntries(DS set) {
    const std::uint8_t* image = defaultSetImage(set);
    std::vector<Entry> entries;
    // The condition asks for a whole entry to fit, so an incomplete tail is not read and an empty
    // payload gives an empty list.
    for (std::uint32_t offset = 0; offset + setEntrySize <= payloadLength(set);
         offset += setEntrySize) {
        // Entry offsets count from the end of the header, not from the start of the image.
        const std::size_t at = static_cast<std::size_t>(setHeaderSize) + offset;
        entries.push_back({readAt<std::uint32_t>(image, at), readAt<float>(image, at + 4)});
    }
    return entries;
}

// An unknown name is recorded as a failure but the call still returns, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
std::uint32_t chidOf(const char* name) {
    const std::uint32_t chid = lookupParameterId(name);
    EXPECT_NE(chid, chidNotFound) << name;
    return chid;
}

// Looks a parameter up the way the device does: through the set and its base chain.
std::optional<float> lookup(DS set, const char* name) {
    FileBinaryParameter reader(defaultSetImage(set), -1, true);
    // A missing parameter is a normal answer and comes back empty. Other reader errors come back
    // empty too, but are recorded as test failures, so a damaged image is not mistaken for an
    // absent value.
    float value = 0.0f;
    const int result = reader.readFloat(chidOf(name), value, true);
    if (result == fileOk) {
        return value;
    }
    EXPECT_EQ(result, fileIdNotFound) << defaultSetName(set) << " " << name;
    return std::nullopt;
}

// For parameters that must exist. The NaN returned after a failure makes each ordered comparison
// that uses it false, so checks built on a missing value fail as well instead of passing on a
// made-up number.
float required(DS set, const char* name) {
    const std::optional<float> value = lookup(set, name);
    EXPECT_TRUE(value.has_value()) << defaultSetName(set) << " " << name;
    return value.value_or(std::nanf(""));
}

// The expected shape of one image. The entry count covers the set's own entries and leaves out
// those it inherits, and an empty base stands for a null reference in the header.
struct SetLayout {
    DS set;
    std::uint32_t entries;
    std::optional<DS> base;
    std::uint32_t identifier;
    std::uint32_t revision;
};

// Chains can be three sets deep: HardwareSet2 and HardwareSet4 rest on HardwareSet1, which in turn
// rests on HardwareBaseSet.
const SetLayout layouts[] = {
    {DS::VariantSet1, 225, std::nullopt, 0, 0},
    {DS::VariantSet2, 225, std::nullopt, 0, 0},
    {DS::VariantSet4, 225, std::nullopt, 0, 0},
    {DS::VariantSet5, 222, std::nullopt, 0, 0},
    {DS::VariantSet10, 112, std::nullopt, 0, 0},
    {DS::VariantSet12, 112, std::nullopt, 0, 0},
    {DS::VariantSet14, 112, std::nullopt, 0, 0},
    {DS::HardwareSet1, 138, DS::HardwareBaseSet, 67572997, 0},
    {DS::HardwareSet2, 93, DS::HardwareSet1, 67572997, 0},
    {DS::HardwareSet4, 123, DS::HardwareSet1, 67573000, 0},
    {DS::HardwareSet5, 158, DS::HardwareBaseSet, 67573140, 2},
    {DS::HardwareSet10, 27, DS::HardwareBaseSet, 67573056, 1},
    {DS::HardwareSet12, 33, DS::HardwareBaseSet, 67573030, 1},
    {DS::HardwareSet14, 31, DS::HardwareBaseSet, 67572549, 1},
    {DS::HardwareBaseSet, 256, std::nullopt, 0, 0},
    {DS::GridSet1, 198, std::nullopt, 0, 0},
    {DS::GridSet2, 198, std::nullopt, 0, 0},
    {DS::GridSet3, 198, std::nullopt, 0, 0},
    {DS::GridSet4, 198, std::nullopt, 0, 0},
};

TEST(DefaultSets, EveryEnumeratedSetHasALayoutRow) {
    // Collecting into a set makes a repeated row count once, so a duplicate cannot hide a missing
    // one. Tests that loop over the layout table would silently skip a default set without a row.
    std::set<int> covered;
    for (const SetLayout& layout : layouts) {
        covered.insert(static_cast<int>(layout.set));
    }
    EXPECT_EQ(covered.size(), defaultSetCount);
}

TEST(DefaultSets, HeadersCarryFormatIdentityAndBaseReference) {
    for (const SetLayout& layout : layouts) {
        SCOPED_TRACE(defaultSetName(layout.set));
        const std::uint8_t* image = defaultSetImage(layout.set);
        // The reads below go through this pointer, so a null image has to end the test.
        ASSERT_NE(image, nullptr);
        // The first header field is the address of the base image itself, not a number or name for
        // it. The format words follow at offset 8, which leaves room for a 64-bit pointer.
        EXPECT_EQ(readAt<const void*>(image, 0),
                  layout.base ? static_cast<const void*>(defaultSetImage(*layout.base)) : nullptr);
        const std::uint16_t format[4] = {1, 1, 1, 170};
        // Four 16-bit words at offsets 8, 10, 12 and 14.
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(readAt<std::uint16_t>(image, 8 + 2 * i), format[i]) << "format word " << i;
        }
        // The remainder is checked on its own because the division below would drop it, and
        // ownEntries() would skip the incomplete tail without a word.
        EXPECT_EQ(payloadLength(layout.set) % setEntrySize, 0u);
        EXPECT_EQ(payloadLength(layout.set) / setEntrySize, layout.entries);
        EXPECT_EQ(readAt<std::uint32_t>(image, 20), layout.identifier);
        EXPECT_EQ(readAt<std::uint32_t>(image, 24), layout.revision);
        // Covers the words at offsets 28, 32 and 36.
        for (std::size_t offset = 28; offset < 40; offset += 4) {
            EXPECT_EQ(readAt<std::uint32_t>(image, offset), 0u) << "reserved at " << offset;
        }
        EXPECT_EQ(readAt<std::uint32_t>(image, 40), 170u);
    }
}

// One expected value, compared exactly; a set that inherits the parameter gets a row of its own as
// well.
struct FixedRow {
    DS set;
    const char* name;
    float value;
};

// The fixed rows of the product definition, each looked up through the set's base chain; rows
// of sets that do not carry the parameter themselves are found in a base.
const FixedRow fixedRows[] = {
    {DS::VariantSet1, "DEVICE_POWERACTIVE_NOMINAL_F32", 50000.0f},
    {DS::VariantSet1, "DEVICE_POWERAPPARENT_NOMINAL_F32", 50000.0f},
    {DS::VariantSet4, "DEVICE_POWERACTIVE_NOMINAL_F32", 50000.0f},
    {DS::VariantSet4, "DEVICE_POWERAPPARENT_NOMINAL_F32", 50000.0f},
    {DS::VariantSet2, "DEVICE_POWERACTIVE_NOMINAL_F32", 100000.0f},
    {DS::VariantSet2, "DEVICE_POWERAPPARENT_NOMINAL_F32", 100000.0f},
    {DS::VariantSet5, "DEVICE_POWERACTIVE_NOMINAL_F32", 10000.0f},
    {DS::VariantSet5, "DEVICE_POWERAPPARENT_NOMINAL_F32", 10000.0f},
    {DS::VariantSet10, "DEVICE_POWERACTIVE_NOMINAL_F32", 27000.0f},
    {DS::VariantSet10, "DEVICE_POWERAPPARENT_NOMINAL_F32", 27000.0f},
    {DS::VariantSet12, "DEVICE_POWERACTIVE_NOMINAL_F32", 12500.0f},
    {DS::VariantSet12, "DEVICE_POWERAPPARENT_NOMINAL_F32", 12500.0f},
    {DS::VariantSet14, "DEVICE_POWERACTIVE_NOMINAL_F32", 20000.0f},
    {DS::VariantSet14, "DEVICE_POWERAPPARENT_NOMINAL_F32", 20000.0f},
    {DS::VariantSet1, "PV_POWERACTIVE_HARDWARE_MAX_01_F32", 100000.0f},
    {DS::VariantSet2, "PV_POWERACTIVE_HARDWARE_MAX_01_F32", 100000.0f},
    {DS::VariantSet4, "PV_POWERACTIVE_HARDWARE_MAX_01_F32", 100000.0f},
    {DS::VariantSet5, "PV_POWERACTIVE_HARDWARE_MAX_01_F32", 100000.0f},

    {DS::HardwareSet1, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 50000.0f},
    {DS::HardwareSet2, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 100000.0f},
    {DS::HardwareSet4, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 50000.0f},
    {DS::HardwareSet5, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 10000.0f},
    {DS::HardwareSet10, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 27000.0f},
    {DS::HardwareSet12, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 12500.0f},
    {DS::HardwareSet14, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 20000.0f},
    {DS::HardwareBaseSet, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32", 700.0f},
    {DS::HardwareSet1, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 1.34e-5f},
    {DS::HardwareSet2, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 1.34e-5f},
    {DS::HardwareSet4, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 1.34e-5f},
    {DS::HardwareSet5, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 9.6e-6f},
    {DS::HardwareSet10, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 6.6e-6f},
    {DS::HardwareSet12, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 9.9e-6f},
    {DS::HardwareSet14, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 9.9e-6f},
    {DS::HardwareBaseSet, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32", 4.55e-6f},
    {DS::HardwareSet1, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 1.5e-5f},
    {DS::HardwareSet2, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 1.5e-5f},
    {DS::HardwareSet4, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 1.5e-5f},
    {DS::HardwareSet10, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 9.4e-6f},
    {DS::HardwareSet12, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 9.4e-6f},
    {DS::HardwareSet14, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32", 9.4e-6f},
    {DS::HardwareSet1, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 109.0f},
    {DS::HardwareSet2, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 218.0f},
    {DS::HardwareSet4, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 109.0f},
    {DS::HardwareSet5, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 23.2f},
    {DS::HardwareSet10, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 59.5f},
    {DS::HardwareSet12, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 28.7f},
    {DS::HardwareSet14, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 48.5f},
    {DS::HardwareBaseSet, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 17.0f},
    {DS::HardwareSet1, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 1.0f},
    {DS::HardwareSet2, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 1.0f},
    {DS::HardwareSet10, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 1.0f},
    {DS::HardwareSet4, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 0.0f},
    {DS::HardwareSet5, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 0.0f},
    {DS::HardwareSet12, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 0.0f},
    {DS::HardwareSet14, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 0.0f},
    {DS::HardwareBaseSet, "DEVICE_VALUE_IS_BOOSTERLESS_U16", 0.0f},

    {DS::GridSet1, "GRID_VOLTAGE_NOMINAL_F32", 230.94f},
    {DS::GridSet2, "GRID_VOLTAGE_NOMINAL_F32", 230.0f},
    {DS::GridSet3, "GRID_VOLTAGE_NOMINAL_F32", 230.0f},
    {DS::GridSet4, "GRID_VOLTAGE_NOMINAL_F32", 230.0f},
    {DS::GridSet1, "GRIDLIMITUAC_VOLTAGE_INNER_MAX_F32", 288.67f},
    {DS::GridSet2, "GRIDLIMITUAC_VOLTAGE_INNER_MAX_F32", 287.5f},
    {DS::GridSet3, "GRIDLIMITUAC_VOLTAGE_INNER_MAX_F32", 253.0f},
    {DS::GridSet4, "GRIDLIMITUAC_VOLTAGE_INNER_MAX_F32", 253.0f},
    {DS::GridSet1, "GRIDLIMITFAC_FREQUENCY_INNER_MAX_F32", 51.5f},
    {DS::GridSet2, "GRIDLIMITFAC_FREQUENCY_INNER_MAX_F32", 51.5f},
    {DS::GridSet3, "GRIDLIMITFAC_FREQUENCY_INNER_MAX_F32", 50.5f},
    {DS::GridSet4, "GRIDLIMITFAC_FREQUENCY_INNER_MAX_F32", 51.0f},
    {DS::GridSet1, "ANTIISLAND_MODE_U16", 1.0f},
    {DS::GridSet2, "ANTIISLAND_MODE_U16", 0.0f},
    {DS::GridSet3, "ANTIISLAND_MODE_U16", 1.0f},
    {DS::GridSet4, "ANTIISLAND_MODE_U16", 0.0f},
    {DS::GridSet1, "GRIDLIMITUACLONGTIME_TIME_MAX_F32", 600.0f},
    {DS::GridSet2, "GRIDLIMITUACLONGTIME_TIME_MAX_F32", 540.0f},
    {DS::GridSet3, "GRIDLIMITUACLONGTIME_TIME_MAX_F32", 540.0f},
    {DS::GridSet4, "GRIDLIMITUACLONGTIME_TIME_MAX_F32", 540.0f},
};

// These lists are kept by hand beside the layout table, and no test compares the two. A new set
// must be entered here too, or the tests that loop over its family will pass without looking at
// it.
const DS variantSets[] = {DS::VariantSet1,  DS::VariantSet2,  DS::VariantSet4, DS::VariantSet5,
                          DS::VariantSet10, DS::VariantSet12, DS::VariantSet14};
// Includes the base set, although no device chain below names it directly, so checks over this
// list also hold for the base on its own.
const DS hardwareSets[] = {DS::HardwareSet1,  DS::HardwareSet2,   DS::HardwareSet4,
                           DS::HardwareSet5,  DS::HardwareSet10,  DS::HardwareSet12,
                           DS::HardwareSet14, DS::HardwareBaseSet};
const DS gridSets[] = {DS::GridSet1, DS::GridSet2, DS::GridSet3, DS::GridSet4};

TEST(DefaultSets, FixedProductRowsAreFoundThroughTheBaseChain) {
    for (const FixedRow& row : fixedRows) {
        SCOPED_TRACE(std::string(defaultSetName(row.set)) + " " + row.name);
        // The nearest set in the chain must win. HardwareBaseSet gives 700 for
        // DEVICE_POWERAPPARENT_HARDWARE_MAX_F32, HardwareSet1 on top of it gives 50000, and
        // HardwareSet2 on top of that gives 100000.
        const std::optional<float> value = lookup(row.set, row.name);
        ASSERT_TRUE(value.has_value());
        // Exact comparison works because the image holds the same float that the literal rounds
        // to; no arithmetic lies between them.
        EXPECT_EQ(*value, row.value);
    }
}

TEST(DefaultSets, CommonRatingsHoldInEveryVariantAndHardwareSet) {
    for (DS set : variantSets) {
        SCOPED_TRACE(defaultSetName(set));
        // Comparing the optional itself covers absence too, since an empty optional is unequal to
        // any number.
        EXPECT_EQ(lookup(set, "GRID_VOLTAGE_NOMINAL_F32"), 230.0f);
        EXPECT_EQ(lookup(set, "DEVICE_FREQUENCY_NOMINAL_F32"), 50.0f);
    }
    for (DS set : hardwareSets) {
        SCOPED_TRACE(defaultSetName(set));
        EXPECT_EQ(lookup(set, "DEVICE_VALUE_NROFACLEGS_F32"), 3.0f);
    }
}

TEST(DefaultSets, OpenRelayCapacitanceIsAbsentWhereNoSetOfTheChainCarriesIt) {
    // HardwareSet5 rests directly on HardwareBaseSet, so these two images are its whole chain.
    for (DS set : {DS::HardwareBaseSet, DS::HardwareSet5}) {
        FileBinaryParameter reader(defaultSetImage(set), -1, true);
        // A start value that is no plausible capacitance, used to show that a failed read leaves
        // the output variable alone.
        float value = -1.0f;
        EXPECT_EQ(
            reader.readFloat(chidOf("ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32"), value, true),
            fileIdNotFound)
            << defaultSetName(set);
        EXPECT_EQ(value, -1.0f);
    }
}

TEST(DefaultSets, GridSetsShareTheirIdentifiersAndDifferInEightyNineValues) {
    // Gathers, for each identifier, the values found in the four sets.
    std::map<std::uint32_t, std::vector<float>> values;
    for (DS set : gridSets) {
        const std::vector<Entry> entries = ownEntries(set);
        std::set<std::uint32_t> ids;
        for (const Entry& entry : entries) {
            // The insertion fails for an identifier already seen in this set, which catches
            // duplicates. Such a duplicate would also add an extra value to the list and upset the
            // count of four below.
            EXPECT_TRUE(ids.insert(entry.chid).second) << defaultSetName(set);
            values[entry.chid].push_back(entry.value);
        }
        EXPECT_EQ(ids.size(), 198u) << defaultSetName(set);
    }
    // Each set has 198 distinct identifiers. If the union over the four sets is still 198, they
    // must all name the same ones; a single stray identifier would raise it to 199.
    ASSERT_EQ(values.size(), 198u) << "the four grid sets must name the same identifiers";
    int differing = 0;
    for (const auto& [chid, perSet] : values) {
        ASSERT_EQ(perSet.size(), 4u) << std::hex << chid;
        bool allEqual = true;
        for (float v : perSet) {
            // Comparing with the first value is enough: if no set differs from the first, none
            // differs from another. An identifier counts once, however many of its values deviate.
            allEqual = allEqual && v == perSet.front();
        }
        differing += allEqual ? 0 : 1;
    }
    // Pins the present data. Changing a grid value so that an identifier starts or stops differing
    // between the sets moves this number.
    EXPECT_EQ(differing, 89);
}

// Pairs the set that supplies the ratings with the set that describes the power hardware. Neither
// is a base of the other, so each is looked up through its own chain.
struct DeviceChain {
    DS variantSet;
    DS hardwareSet;
    float openRelayFactor; // how many open-relay capacitances the device adds to the filter
    // False where the hardware chain does not carry the parameter at all. A factor of zero would
    // not do by itself: required() would still record a failure, and zero times its NaN is NaN.
    bool usesOpenRelayCapacitance;
};

// The variant and hardware sets that the device loads together.
const DeviceChain deviceChains[] = {
    {DS::VariantSet1, DS::HardwareSet1, 1.0f, true},
    {DS::VariantSet2, DS::HardwareSet2, 2.0f, true},
    {DS::VariantSet4, DS::HardwareSet4, 1.0f, true},
    {DS::VariantSet5, DS::HardwareSet5, 0.0f, false},
    {DS::VariantSet10, DS::HardwareSet10, 1.0f, true},
    {DS::VariantSet12, DS::HardwareSet12, 1.0f, true},
    {DS::VariantSet14, DS::HardwareSet14, 1.0f, true},
};

TEST(DefaultSets, NominalPowerStaysWithinTheHardwareMaximum) {
    for (const DeviceChain& chain : deviceChains) {
        SCOPED_TRACE(defaultSetName(chain.variantSet));
        // The limit comes from the hardware set and the ratings from the variant set, so raising a
        // rating in one without the other shows up here.
        const std::optional<float> hardwareMax =
            lookup(chain.hardwareSet, "DEVICE_POWERAPPARENT_HARDWARE_MAX_F32");
        ASSERT_TRUE(hardwareMax.has_value());
        for (const char* name :
             {"DEVICE_POWERACTIVE_NOMINAL_F32", "DEVICE_POWERAPPARENT_NOMINAL_F32"}) {
            const std::optional<float> nominal = lookup(chain.variantSet, name);
            ASSERT_TRUE(nominal.has_value()) << name;
            EXPECT_GT(*nominal, 0.0f) << name;
            // Equality has to be allowed: the fixed rows put the nominal power exactly at the
            // maximum, for example 50000 against 50000 for VariantSet1 with HardwareSet1.
            EXPECT_LE(*nominal, *hardwareMax) << name;
        }
    }
}

TEST(DefaultSets, FilterCapacitanceSeenByTheControllerLiesWithinItsClamp) {
    // The controller clamps each phase capacitance to [MIN, MAX]; a clamped value would detune
    // the capacitor-current compensation and the resonance estimate.
    for (const DeviceChain& chain : deviceChains) {
        SCOPED_TRACE(defaultSetName(chain.hardwareSet));
        const float filter = required(chain.hardwareSet, "ACBRIDGE_CAPACITY_ACFILTER_DEFAULT_F32");
        // Asked for just where the device uses it, because required() treats absence as a failure.
        const float openRelay =
            chain.usesOpenRelayCapacitance
                ? required(chain.hardwareSet, "ACBRIDGE_CAPACITY_ACFILTER_ACREL_DEFAULT_F32")
                : 0.0f;
        // HardwareSet1 gives 1.34e-5 + 1.5e-5 = 2.84e-5. HardwareSet2 counts the second term twice
        // and gives 4.34e-5, while HardwareSet5 stays at its bare 9.6e-6.
        const float seen = filter + chain.openRelayFactor * openRelay;
        // Both bounds come from the same hardware chain as the capacitance, so a change to either
        // side is checked against the other. A value exactly on a bound is not altered by clamping
        // and passes.
        EXPECT_GE(seen, required(chain.hardwareSet, "ACBRIDGE_CAPACITY_ACFILTER_MIN_F32"));
        EXPECT_LE(seen, required(chain.hardwareSet, "ACBRIDGE_CAPACITY_ACFILTER_MAX_F32"));
    }
}

TEST(DefaultSets, EntriesAreCatalogueParametersWithValuesOfTheirType) {
    // Turns the catalogue round, from name to identifier into identifier to name, so that entries
    // can be checked for membership and reported by name.
    std::map<std::uint32_t, const char*> names;
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        names[parameterCatalogue[i].chid] = parameterCatalogue[i].name;
    }
    for (const SetLayout& layout : layouts) {
        // Own entries suffice here, because each base set has a layout row and is visited in its
        // own turn.
        for (const Entry& entry : ownEntries(layout.set)) {
            const auto name = names.find(entry.chid);
            // Has to stop the test, since the next line reads the name through this iterator.
            ASSERT_NE(name, names.end()) << defaultSetName(layout.set) << std::hex << entry.chid;
            SCOPED_TRACE(std::string(defaultSetName(layout.set)) + " " + name->second);
            // Needed besides the whole-number check, because truncating infinity gives infinity
            // again and would pass it.
            EXPECT_TRUE(std::isfinite(entry.value));
            // The type is taken from the identifier, as the stored value is a float for integer
            // parameters too. A fraction would be lost when converted to an integer, and a
            // negative number would wrap in an unsigned one, as -1 becomes 65535 in 16 bits.
            const std::uint16_t type = chidTypeCode(entry.chid);
            if (type == typeCodeU16 || type == typeCodeU32 || type == typeCodeI32) {
                EXPECT_EQ(entry.value, std::trunc(entry.value)) << "integer parameter";
            }
            if (type == typeCodeU16 || type == typeCodeU32) {
                EXPECT_GE(entry.value, 0.0f) << "unsigned parameter";
            }
        }
    }
}

TEST(DefaultSets, VoltageAndFrequencyTripStagesBracketTheNominalValues) {
    // Grid and variant sets both carry the grid limits, so one set of rules is applied to both.
    // The hardware sets are left out.
    std::vector<DS> sets(std::begin(gridSets), std::end(gridSets));
    sets.insert(sets.end(), std::begin(variantSets), std::end(variantSets));
    for (DS set : sets) {
        SCOPED_TRACE(defaultSetName(set));
        // The limits are judged against the nominal values of the same set, which differ: GridSet1
        // has 230.94 V where the other grid sets have 230 V.
        const float un = required(set, "GRID_VOLTAGE_NOMINAL_F32");
        const float fn = required(set, "DEVICE_FREQUENCY_NOMINAL_F32");
        const float uInnerMax = required(set, "GRIDLIMITUAC_VOLTAGE_INNER_MAX_F32");
        const float uInnerMin = required(set, "GRIDLIMITUAC_VOLTAGE_INNER_MIN_F32");
        // The outer stage lies at least as far from nominal as the inner one; equal limits are
        // allowed.
        EXPECT_GE(required(set, "GRIDLIMITUAC_VOLTAGE_OUTER_MAX_F32"), uInnerMax);
        // Keeps at least five percent above nominal free of tripping. For GridSet3 that is 241.5 V
        // against a limit of 253 V.
        EXPECT_GE(uInnerMax, 1.05f * un);
        // The long-time limit sits above nominal and no higher than the inner limit, which would
        // otherwise be reached first.
        EXPECT_GT(required(set, "GRIDLIMITUACLONGTIME_VOLTAGE_MAX_F32"), un);
        EXPECT_LE(required(set, "GRIDLIMITUACLONGTIME_VOLTAGE_MAX_F32"), uInnerMax);
        // The lower side leaves ten percent, so with 230 V nominal the limit may be 207 V at most.
        EXPECT_LE(uInnerMin, 0.9f * un);
        EXPECT_LE(required(set, "GRIDLIMITUAC_VOLTAGE_OUTER_MIN_F32"), uInnerMin);
        // The further the voltage strays, the sooner the trip: the outer stage may not wait longer
        // than the inner one, above or below nominal.
        EXPECT_LE(required(set, "GRIDLIMITUAC_TIME_OUTER_MAX_F32"),
                  required(set, "GRIDLIMITUAC_TIME_INNER_MAX_F32"));
        EXPECT_LE(required(set, "GRIDLIMITUAC_TIME_OUTER_MIN_F32"),
                  required(set, "GRIDLIMITUAC_TIME_INNER_MIN_F32"));

        // The same nesting for frequency, but without a percentage margin: the inner limits must
        // merely lie strictly on either side of nominal.
        const float fInnerMax = required(set, "GRIDLIMITFAC_FREQUENCY_INNER_MAX_F32");
        const float fInnerMin = required(set, "GRIDLIMITFAC_FREQUENCY_INNER_MIN_F32");
        EXPECT_GE(required(set, "GRIDLIMITFAC_FREQUENCY_OUTER_MAX_F32"), fInnerMax);
        EXPECT_LE(required(set, "GRIDLIMITFAC_FREQUENCY_OUTER_MIN_F32"), fInnerMin);
        EXPECT_GT(fInnerMax, fn);
        EXPECT_LT(fInnerMin, fn);

        // Over-frequency reduction acts between nominal and the trip limit and releases at or
        // below its activation; the reconnection window lies inside the trip window.
        const float pfEnable = required(set, "POVERFREDUCTION_FREQUENCY_ENABLE_F32");
        EXPECT_GT(pfEnable, fn);
        // Strict, so that power reduction starts before the trip limit is reached. In GridSet3 it
        // has to begin below 50.5 Hz.
        EXPECT_LT(pfEnable, fInnerMax);
        EXPECT_LE(required(set, "POVERFREDUCTION_FREQUENCY_DISABLE_F32"), pfEnable);
        EXPECT_LT(required(set, "POVERFINCREASING_FREQUENCY_ENABLE_F32"), fn);
        // Strict on all four sides, so a voltage or frequency that still allows reconnection is
        // never already at a trip limit.
        EXPECT_LT(required(set, "RECONNECTUAC_VOLTAGE_INNER_MAX_F32"), uInnerMax);
        EXPECT_GT(required(set, "RECONNECTUAC_VOLTAGE_INNER_MIN_F32"), uInnerMin);
        EXPECT_LT(required(set, "RECONNECTFAC_FREQUENCY_INNER_MAX_F32"), fInnerMax);
        EXPECT_GT(required(set, "RECONNECTFAC_FREQUENCY_INNER_MIN_F32"), fInnerMin);
    }
}

TEST(DefaultSets, DcSideLimitsLeaveRoomForTheLinkVoltageTheBridgeNeeds) {
    // A 400 V grid needs about 2 x 325 V across the split link; the strings must keep switching
    // there, and the PV tracking window must end below the point where boosting stops.
    const float requiredLink = 2.0f * 1.4142135f * 230.0f;
    for (DS set : variantSets) {
        SCOPED_TRACE(defaultSetName(set));
        // The effective switch-off point is the threshold plus its offset, both from the set;
        // changing either one moves it.
        const float switchOff = required(set, "DCLINK_VOLTAGE_BOOSTTURNOFF_F32") +
                                required(set, "DCLINK_VOLTAGE_BOOSTTURNOFFOFFSET_F32");
        const float linkMin = required(set, "POWERMANAGER_VOLTAGE_LINKMIN_F32");
        // With requiredLink at about 650.5 V, the minimum link voltage must exceed about 585.5 V
        // and the switch-off point about 750.5 V.
        EXPECT_GT(linkMin, 0.9f * requiredLink);
        EXPECT_GT(switchOff, requiredLink + 100.0f);
        // Boosting has to end before the PV input reaches its hardware limit.
        EXPECT_LT(switchOff, required(set, "PV_VOLTAGE_HARDWARE_MAX_F32"));
        const float mppMin = required(set, "PV_VOLTAGE_MPPMIN_01_F32");
        const float mppMax = required(set, "PV_VOLTAGE_MPPMAX_01_F32");
        EXPECT_LT(mppMin, mppMax);
        // Measured against the bare threshold without the offset, unlike the battery check below,
        // which uses the sum.
        EXPECT_LT(mppMax, required(set, "DCLINK_VOLTAGE_BOOSTTURNOFF_F32"));
        const float batMin = required(set, "BAT_VOLTAGE_HARDWARE_MIN_F32");
        const float batMax = required(set, "BAT_VOLTAGE_HARDWARE_MAX_01_F32");
        EXPECT_LT(batMin, batMax);
        // The highest battery voltage must still lie in the range where boosting is active.
        EXPECT_LT(batMax, switchOff);
    }
}

} // namespace
