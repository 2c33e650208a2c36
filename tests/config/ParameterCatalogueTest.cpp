#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

std::uint16_t typeCodeOfSuffix(const std::string& name) {
    static const std::map<std::string, std::uint16_t> codes = {
        {"U16", typeCodeU16}, {"U32", typeCodeU32}, {"U64", typeCodeU64},
        {"I32", typeCodeI32}, {"F32", typeCodeF32}, {"F64", typeCodeF64}};
    const auto suffix = codes.find(name.substr(name.rfind('_') + 1));
    return suffix == codes.end() ? 0xFFFF : suffix->second;
}

TEST(ParameterCatalogue, TableIsWellFormed) {
    std::set<std::string> names;
    int previousIndex = -1;
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        const CatalogueEntry& entry = parameterCatalogue[i];
        const std::string name = entry.name;
        SCOPED_TRACE(name);
        const std::uint32_t index = chidIndex(entry.chid);
        EXPECT_GT(static_cast<int>(index), previousIndex) << "indices must strictly ascend";
        EXPECT_LE(index, 1189u);
        EXPECT_EQ(chidTypeCode(entry.chid), typeCodeOfSuffix(name));
        EXPECT_EQ(makeChid(index, chidTypeCode(entry.chid)), entry.chid);
        EXPECT_TRUE(names.insert(name).second) << "duplicate name";
        previousIndex = static_cast<int>(index);
    }
    EXPECT_EQ(names.size(), 770u);
    EXPECT_STREQ(parameterCatalogue[parameterCatalogueSize].name, "end");
    EXPECT_EQ(parameterCatalogue[parameterCatalogueSize].chid, 0xFFFFFFFFu);
}

TEST(ParameterCatalogue, ChidLayoutPutsTheLowIndexByteFirst) {
    EXPECT_EQ(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 0x090000C4u);
    EXPECT_EQ(lookupParameterId("PV_MODE_DYNAMICPEAK_02_U16"), 0x67020002u);
    EXPECT_EQ(chidIndex(0x67020002u), 615u);
    EXPECT_EQ(makeChid(615, typeCodeU16), 0x67020002u);
}

TEST(ParameterCatalogue, LookupFindsFirstAndLastEntries) {
    EXPECT_EQ(lookupParameterId("ACBRIDGE_MODE_FORCEDSTARTUP_U16"), 0x00000002u);
    EXPECT_EQ(lookupParameterId("ZUMAPI_MODE_POWER_CHECK_ENABLE_DELAY_U16"),
              makeChid(1189, typeCodeU16));
    EXPECT_EQ(lookupParameterId("STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32"),
              makeChid(57, typeCodeF32));
}

// The lookup searches the names in their sorted order: every name must still find its own
// entry, and a name that sorts next to one (a prefix, one character more) none.
TEST(ParameterCatalogue, EveryNameFindsItsOwnChidAndItsNeighboursNone) {
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        const std::string name = parameterCatalogue[i].name;
        EXPECT_EQ(lookupParameterId(name), parameterCatalogue[i].chid) << name;
        EXPECT_EQ(lookupParameterId(name.substr(0, name.size() - 1)), chidNotFound) << name;
        EXPECT_EQ(lookupParameterId(name + "_"), chidNotFound) << name;
        EXPECT_EQ(lookupParameterId(name + '\0'), chidNotFound) << name;
    }
}

TEST(ParameterCatalogue, LookupMatchesOnlyTheWholeExactName) {
    for (const char* name :
         {"grid_voltage_nominal_f32", "GRID_VOLTAGE_NOMINAL_F32 ", " GRID_VOLTAGE_NOMINAL_F32",
          "GRID_VOLTAGE_NOMINAL", "", "end", "GRID_VOLTAGE_NOMINAL_F32\t"}) {
        EXPECT_EQ(lookupParameterId(name), chidNotFound) << '"' << name << '"';
    }
}

TEST(ParameterCatalogue, NameWithAnEmbeddedNulIsNotFound) {
    using namespace std::string_literals;
    EXPECT_EQ(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32\0X"s), chidNotFound);
}

} // namespace
