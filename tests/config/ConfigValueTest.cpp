/*
 * Exercises a small group of value items from registration to loading. Each item adds itself to a
 * fixed-size container when constructed, and the group loads the container from a parameter set,
 * committing the items it took unless one was refused. Item states, the change counter and the
 * load result together show which of these steps ran.
 */
#include "config/ConfigValue.h"
#include "config/ValueContainerTemplate.h"

#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr ItemDescriptor internalItem{0x010000C4, accessInternal};
constexpr ItemDescriptor optionalItem{0x020000C4, accessOptional};
constexpr ItemDescriptor settableItem{0x030000C4, accessSettable};

// A configuration group of three items, as the nominal power group is built.
class ThreeItemGroup : public ConfigValue {
public:
    // Base classes are constructed before members, so items does not exist yet when ConfigValue
    // receives it. This works as long as the base constructor merely stores the reference.
    ThreeItemGroup() : ConfigValue(items) {}
    int apply() override { return 1; }

    // Declared before the three items because their constructors add themselves to it; their
    // declaration order gives them indexes 0, 1 and 2.
    ValueContainerTemplate<3> items;
    ValueItem first{internalItem, 1.0f, items};
    ValueItem second{optionalItem, 2.0f, items};
    ValueItem third{settableItem, 3.0f, items};
};

FileBinaryParameter open(const std::vector<std::uint8_t>& bytes) {
    return FileBinaryParameter(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
}

TEST(ValueContainerTemplate, RefusesTheItemBeyondItsCapacity) {
    ThreeItemGroup group;
    ValueItem fourth(settableItem, 4.0f, group.items);
    EXPECT_EQ(group.items.count(), 3u);
    EXPECT_EQ(group.items.first(), &group.first);
    EXPECT_EQ(group.items.item(2), &group.third);
    EXPECT_EQ(group.items.item(3), nullptr);
    EXPECT_EQ(group.items.end(), nullptr) << "a full container has no free position";
    EXPECT_FALSE(group.items.add(&fourth));

    const auto bytes = ParameterSetBuilder().add(settableItem.id, 9.0f).entries();
    auto file = open(bytes);
    // The third and fourth items share one identifier, so the entry of 9 does match the fourth. It
    // keeps 4 because loading reaches items through the container, which never took it.
    group.load(file);
    EXPECT_EQ(fourth.value, 4.0f) << "a refused item never loads";
}

TEST(ValueContainerTemplate, EndIsTheFirstFreePosition) {
    ValueContainerTemplate<8> items;
    ValueItem only(internalItem, 0.0f, items);
    EXPECT_EQ(items.count(), 1u);
    // The first free position holds no item yet, so end() gives null here just as for a full
    // container. It cannot be used to tell the two apart.
    EXPECT_EQ(items.end(), nullptr);
    EXPECT_EQ(items.item(1), nullptr);
    EXPECT_EQ(items.item(0), &only);
}

TEST(ConfigValue, LoadCommitsTakenItemsAndKeepsAbsentOnes) {
    ThreeItemGroup group;
    const auto bytes = ParameterSetBuilder().add(optionalItem.id, 20.0f).entries();
    auto file = open(bytes);
    EXPECT_EQ(group.load(file), 1);
    EXPECT_EQ(group.changed, 1u);
    EXPECT_EQ(group.second.value, 20.0f);
    EXPECT_EQ(group.second.itemState, ValueItem::committed);
    EXPECT_EQ(group.first.value, 1.0f);
    EXPECT_EQ(group.first.itemState, ValueItem::notLoaded);
}

TEST(ConfigValue, NothingFoundLoadsNothing) {
    ThreeItemGroup group;
    const auto bytes = ParameterSetBuilder().add(0x7F0000C4, 1.0f).entries();
    auto file = open(bytes);
    EXPECT_EQ(group.load(file), 0);
    EXPECT_EQ(group.changed, 0u);
}

TEST(ConfigValue, RefusedItemMakesTheLoadResultThreeAndSkipsTheCommit) {
    ThreeItemGroup group;
    const auto bytes =
        ParameterSetBuilder().add(internalItem.id, 10.0f).add(settableItem.id, 30.0f).entries();
    auto file = open(bytes);
    // Protected mode refuses the internal item but still lets the settable one through.
    file.setProtectedMode(true);
    // The refused item comes first in the container and the third is still loaded, so a refusal
    // does not stop the walk.
    EXPECT_EQ(group.items.load(file), 2);
    EXPECT_EQ(group.third.value, 30.0f);
    EXPECT_EQ(group.third.itemState, ValueItem::itemLoaded);
    EXPECT_EQ(group.first.value, 1.0f);
    // The container reports a refusal as 2, and the group passes it on as 3.
    EXPECT_EQ(group.load(file), 3);
    EXPECT_EQ(group.third.itemState, ValueItem::itemLoaded) << "no commit after a refusal";
    EXPECT_EQ(group.changed, 0u);
}

TEST(ConfigValue, ReportsItemIdentifiersAndValues) {
    ThreeItemGroup group;
    EXPECT_EQ(group.itemCount(), 3u);
    EXPECT_EQ(group.itemId(0), internalItem.id);
    // Zero answers both an index past the end and, in the next check, an internal item that is not
    // settable. A value has no such spare number, so itemValue gives NaN past the end.
    EXPECT_EQ(group.itemId(3), 0u);
    EXPECT_EQ(group.settableItemId(0), 0u);
    EXPECT_EQ(group.settableItemId(1), optionalItem.id);
    EXPECT_EQ(group.settableItemId(2), settableItem.id);
    EXPECT_EQ(group.settableItemId(7), 0u);
    EXPECT_EQ(group.itemValue(2), 3.0f);
    EXPECT_TRUE(std::isnan(group.itemValue(3)));
}

} // namespace
