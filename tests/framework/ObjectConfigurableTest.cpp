/*
 * Checks the static registry through which configurable objects are loaded, applied and reset
 * together. Constructing an object enters it and destroying it takes it out, while the static
 * sweeps call the entered objects and combine their results into one. Load and reset follow the
 * order of construction and apply runs against it. The registry is shared by all tests in the
 * process, so the fixture empties it before and after each one.
 */
#include "framework/ObjectConfigurable.h"

#include "config/FileBinaryParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records the order of the sweep calls and answers with fixed results.
class Probe : public ObjectConfigurable {
public:
    Probe(std::string probeName, std::vector<std::string>& journal, int loadResult = 0,
          int applyResult = 0)
        : name(std::move(probeName)), journal_(journal), loadResult_(loadResult),
          applyResult_(applyResult) {}

    int loadParameters(FileBinaryParameter&) override {
        journal_.push_back("load " + name);
        return loadResult_;
    }
    int applyParameters() override {
        journal_.push_back("apply " + name);
        return applyResult_;
    }
    void resetState() override { journal_.push_back("reset " + name); }

    std::string name;

private:
    // Held by reference, so the vector must outlive the probe. The fixture owns it, and the probes
    // are local to the test bodies.
    std::vector<std::string>& journal_;
    int loadResult_;
    int applyResult_;
};

class RegistryTest : public ::testing::Test {
protected:
    // The overflow flag is cleared by its own call, so that the test that fills the registry
    // cannot affect the start of a later one.
    void SetUp() override {
        ObjectConfigurable::clear();
        ObjectConfigurable::clearOverflow();
    }
    void TearDown() override { ObjectConfigurable::clear(); }

    FileBinaryParameter emptySet{nullptr, 0, false};
    std::vector<std::string> journal;
};

TEST_F(RegistryTest, SweepsRunLoadAndResetForwardAndApplyBackward) {
    Probe a("A", journal);
    Probe b("B", journal);
    ObjectConfigurable::loadAll(emptySet);
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    EXPECT_EQ(journal, (std::vector<std::string>{"load A", "load B", "apply B", "apply A",
                                                 "reset A", "reset B"}));
}

// The base class moves configState from 0 to 1 on load, to 3 on apply and back to 0 on reset, yet
// adds nothing to the sweep results.
TEST_F(RegistryTest, BaseBehaviourSetsConfigStateAndCountsAsNothing) {
    ObjectConfigurable plain;
    EXPECT_EQ(plain.configState, 0u);
    EXPECT_EQ(ObjectConfigurable::loadAll(emptySet), 0);
    EXPECT_EQ(plain.configState, 1u);
    EXPECT_EQ(ObjectConfigurable::applyAll(), 0);
    EXPECT_EQ(plain.configState, 3u);
    ObjectConfigurable::resetAll();
    EXPECT_EQ(plain.configState, 0u);
    EXPECT_EQ(plain.missingParameterId(), 0u);
    EXPECT_EQ(plain.parameterId(), 0u);
    EXPECT_EQ(plain.settableParameterId(), 0u);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(plain.valueAsFloat()));
}

// Results of the probes in order of construction, and the combined result. A 2 outranks a 1
// wherever it stands, a 1 outranks 0, and an empty registry gives 0.
struct AggregationCase {
    std::vector<int> results;
    int expected;
};

class SweepAggregation : public RegistryTest,
                         public ::testing::WithParamInterface<AggregationCase> {};

TEST_P(SweepAggregation, RefusalSticksAndATakenValueCounts) {
    // The registry refers to objects by address, so they are allocated singly and stay in place
    // when the vector grows.
    std::vector<std::unique_ptr<Probe>> probes;
    for (int result : GetParam().results) {
        probes.push_back(std::make_unique<Probe>("p", journal, result, result));
    }
    EXPECT_EQ(ObjectConfigurable::loadAll(emptySet), GetParam().expected);
    // Apply visits the same probes in reverse, so each list of results is also combined backwards.
    EXPECT_EQ(ObjectConfigurable::applyAll(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Results, SweepAggregation,
                         ::testing::Values(AggregationCase{{}, 0}, AggregationCase{{0, 0}, 0},
                                           AggregationCase{{0, 1, 0}, 1},
                                           AggregationCase{{2, 1}, 2}, AggregationCase{{1, 2}, 2},
                                           AggregationCase{{1, 2, 1, 0}, 2}));

TEST_F(RegistryTest, FullRegistryRefusesFurtherObjectsAndSetsOverflow) {
    std::vector<std::unique_ptr<ObjectConfigurable>> objects;
    for (std::size_t i = 0; i < ObjectConfigurable::capacity; ++i) {
        objects.push_back(std::make_unique<ObjectConfigurable>());
    }
    EXPECT_EQ(ObjectConfigurable::count(), 1500u);
    // Exactly full is not yet an overflow; the flag is set by the first object that finds no room.
    EXPECT_FALSE(ObjectConfigurable::overflow());

    Probe late("late", journal);
    EXPECT_TRUE(ObjectConfigurable::overflow());
    EXPECT_EQ(ObjectConfigurable::count(), 1500u);
    ObjectConfigurable::loadAll(emptySet);
    ObjectConfigurable::applyAll();
    ObjectConfigurable::resetAll();
    EXPECT_TRUE(journal.empty()) << "an unregistered object takes part in no sweep";
    // The registered objects did go through the sweeps, and the reset that came last left them at
    // 0.
    EXPECT_EQ(objects.front()->configState, 0u);
}

TEST_F(RegistryTest, ClearEmptiesTheRegistryAndANewObjectStartsAtEntryZero) {
    Probe a("A", journal);
    // The probe outlives its entry, so its destructor later runs for an object that is no longer
    // registered.
    ObjectConfigurable::clear();
    EXPECT_EQ(ObjectConfigurable::count(), 0u);
    ObjectConfigurable::loadAll(emptySet);
    EXPECT_TRUE(journal.empty());
    Probe b("B", journal);
    EXPECT_EQ(ObjectConfigurable::entry(0), &b);
}

TEST_F(RegistryTest, DestroyedObjectLeavesTheRegistryInOrder) {
    Probe a("A", journal);
    auto b = std::make_unique<Probe>("B", journal);
    Probe c("C", journal);
    // Destroying the middle object must close the gap and keep A before C. An entry left behind
    // would make the sweep call through a dangling pointer.
    b.reset();
    ObjectConfigurable::loadAll(emptySet);
    EXPECT_EQ(journal, (std::vector<std::string>{"load A", "load C"}));
}

} // namespace
