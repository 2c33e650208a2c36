#include "config/ParameterSetIndex.h"

#include "config/DefaultSets.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

std::uint32_t payloadLength(const std::uint8_t* image) {
    std::uint32_t length = 0;
    std::memcpy(&length, image + setHeaderPayloadLengthOffset, sizeof length);
    return length;
}

// Every identifier of the catalogue, every one stored in a set or its bases (catalogued or not),
// and a few no set holds.
std::vector<std::uint32_t> identifiersToAsk() {
    std::set<std::uint32_t> ids = {0u, 1u, 0xFFFFFFFFu, makeChid(1190, typeCodeF32)};
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        ids.insert(parameterCatalogue[i].chid);
    }
    for (std::size_t s = 0; s < defaultSetCount; ++s) {
        const std::uint8_t* image = defaultSetImage(static_cast<DefaultSet>(s));
        for (std::uint32_t at = 0; at + setEntrySize <= payloadLength(image); at += setEntrySize) {
            std::uint32_t id = 0;
            std::memcpy(&id, image + setHeaderSize + at, sizeof id);
            ids.insert(id);
        }
    }
    return {ids.begin(), ids.end()};
}

// A reader of a built-in set as the device builds it (through the index) answers every lookup as
// the entry-by-entry scan of its chain does: the same result, the same value to the bit, for
// permitted and refused reads, the float read and the converted ones.
TEST(ParameterSetIndex, ABuiltInSetAnswersAsTheScanOfItsChain) {
    const std::vector<std::uint32_t> ids = identifiersToAsk();
    for (std::size_t s = 0; s < defaultSetCount; ++s) {
        const auto set = static_cast<DefaultSet>(s);
        SCOPED_TRACE(defaultSetName(set));
        const std::uint8_t* image = defaultSetImage(set);
        ASSERT_NE(ParameterSetIndex::of(image), nullptr);
        FileBinaryParameter indexed(image, -1, true);
        // With its length given the reader scans: only a reader of length -1 is indexed.
        FileBinaryParameter scanned(
            image, setHeaderSize + static_cast<std::int32_t>(payloadLength(image)), true);
        for (const std::uint32_t id : ids) {
            for (const bool permitted : {true, false}) {
                float a = -1.0f;
                float b = -1.0f;
                ASSERT_EQ(indexed.readFloat(id, a, permitted), scanned.readFloat(id, b, permitted))
                    << std::hex << id;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
                    << std::hex << id;
                std::uint16_t ua = 7;
                std::uint16_t ub = 7;
                ASSERT_EQ(indexed.readUInt16(id, -1, ua, permitted),
                          scanned.readUInt16(id, -1, ub, permitted));
                ASSERT_EQ(ua, ub) << std::hex << id;
                bool ba = false;
                bool bb = false;
                ASSERT_EQ(indexed.readBool(id, 0, ba, permitted),
                          scanned.readBool(id, 0, bb, permitted));
                ASSERT_EQ(ba, bb) << std::hex << id;
            }
        }
        EXPECT_EQ(indexed.rawData(), image) << "the reader stays at its home set";
    }
}

TEST(ParameterSetIndex, OnlyBuiltInSetsHaveOne) {
    std::vector<std::uint8_t> copy(defaultSetImage(DefaultSet::GridSet1),
                                   defaultSetImage(DefaultSet::GridSet1) + setHeaderSize + 8);
    EXPECT_EQ(ParameterSetIndex::of(copy.data()), nullptr);
    EXPECT_EQ(ParameterSetIndex::of(nullptr), nullptr);
    EXPECT_EQ(ParameterSetIndex::of(defaultSetImage(DefaultSet::GridSet1)),
              ParameterSetIndex::of(defaultSetImage(DefaultSet::GridSet1)))
        << "built once, kept for the process";
}

// A reader switched to another buffer scans that one; the lookup takes it back home, where the
// index answers again.
TEST(ParameterSetIndex, AReaderAttachedElsewhereScansThatBuffer) {
    const std::uint8_t* home = defaultSetImage(DefaultSet::GridSet1);
    const std::uint32_t id = lookupParameterId("GRID_VOLTAGE_NOMINAL_F32");
    std::vector<std::uint8_t> other(home, home + setHeaderSize + payloadLength(home));
    for (std::size_t at = setHeaderSize; at + setEntrySize <= other.size(); at += setEntrySize) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, other.data() + at, sizeof stored);
        if (stored == id) {
            const float changed = 123.5f;
            std::memcpy(other.data() + at + sizeof stored, &changed, sizeof changed);
        }
    }
    FileBinaryParameter reader(home, -1, true);
    float found = 0.0f;
    ASSERT_EQ(reader.readFloat(id, found, true), fileOk);
    EXPECT_EQ(found, 230.94f);
    ASSERT_EQ(reader.attach(other.data(), -1), fileOk);
    ASSERT_EQ(reader.readFloat(id, found, true), fileOk);
    EXPECT_EQ(found, 123.5f);
    EXPECT_EQ(reader.rawData(), home);
    ASSERT_EQ(reader.readFloat(id, found, true), fileOk);
    EXPECT_EQ(found, 230.94f);
}

} // namespace
