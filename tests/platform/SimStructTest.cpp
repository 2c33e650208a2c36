/*
 * Checks the C interface that blocks and their host share, from both sides. The SimStruct tests
 * play the host: a fixture zeroes the struct and gives it a block name and a type table, then each
 * test makes the calls a block would make and reads back struct fields, return values or the error
 * text left behind. The matrix tests need no fixture and pass UTF-8 text through mxArray objects
 * to check lengths, truncation and return codes.
 */
#include "simstruc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Lets a unique_ptr release arrays through mxDestroyArray, so they are freed even when an ASSERT
// leaves the test early.
struct MxArrayDeleter {
    void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using MxArrayPtr = std::unique_ptr<mxArray, MxArrayDeleter>;

class SimStructTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the assignments below. The tests rely on these zeros for "no error yet"
        // and for entries that a rejected call must leave untouched.
        std::memset(&s, 0, sizeof s);
        s.sfcnName = "Probe";
        s.dataTypes = types;
        s.numDataTypes = 3;
    }

    std::string errorText() const {
        // A std::string must not be built from a null pointer, so "no error" reads as an empty
        // text.
        return ssGetErrorStatus(&s) != nullptr ? ssGetErrorStatus(&s) : "";
    }

    // The offsets leave gaps on purpose: packed elements would sit at 0 and 8, so reading 24 for
    // "b" shows that the offset comes from the table.
    const SfcnBusElement elements[2] = {{"a", SS_DOUBLE, 8}, {"b", SS_INT32, 24}};
    // "TwoBus" has id 30 but sits at index 2, so using an id as an index would fail.
    const SfcnDataType types[3] = {{"double", SS_DOUBLE, 8, 0, nullptr},
                                   {"int32", SS_INT32, 4, 0, nullptr},
                                   {"TwoBus", 30, 32, 2, elements}};
    SimStruct s;
};

// A setter with an index past what the block declared must not write past the host's tables.
TEST_F(SimStructTest, OutOfRangeIndexReportsAnErrorAndWritesNothing) {
    ASSERT_TRUE(ssSetNumInputPorts(&s, 2));
    EXPECT_FALSE(ssSetInputPortWidth(&s, 2, 4));
    EXPECT_EQ(errorText(), "Input port out of range: 2 in block 'Probe'");
    EXPECT_FALSE(ssSetInputPortWidth(&s, -1, 4));
    // Entry 2 is beyond the two declared ports but still inside the array, whose limit is 16, as
    // the message with 17 below shows.
    EXPECT_EQ(s.inputs[2].width, 0);

    EXPECT_FALSE(ssSetNumOutputPorts(&s, SFCN_MAX_PORTS + 1));
    EXPECT_EQ(errorText(), "Too many output ports: 17 in block 'Probe'");
    EXPECT_EQ(ssSetNumDWork(&s, SFCN_MAX_DWORK + 1), 0);
    ssSetNumSampleTimes(&s, 2);
    ssSetSampleTime(&s, 2, 1.0);
    EXPECT_EQ(errorText(), "Sample time out of range: 2 in block 'Probe'");
    EXPECT_EQ(s.sampleTimes[2], 0.0);
}

TEST_F(SimStructTest, DataTypesAndBusElementsComeFromTheHostsTable) {
    EXPECT_EQ(ssGetDataTypeId(&s, "int32"), SS_INT32);
    EXPECT_EQ(ssGetDataTypeId(&s, "TwoBus"), 30);
    EXPECT_EQ(ssGetDataTypeSize(&s, 30), 32);
    EXPECT_EQ(ssGetNumBusElements(&s, 30), 2);
    EXPECT_EQ(ssGetBusElementOffset(&s, 30, 1), 24);
    EXPECT_EQ(ssGetBusElementDataType(&s, 30, 1), SS_INT32);
    EXPECT_STREQ(ssGetBusElementName(&s, 30, 0), "a");
    // Has to precede the failing lookups, since it proves that none of the valid ones left an
    // error.
    EXPECT_EQ(ssGetErrorStatus(&s), nullptr);

    int_T id = 0;
    // Registering an unknown name yields the invalid id without an error, while ssGetDataTypeId
    // below reports the same name as one.
    ssRegisterTypeFromNamedObject(&s, "OtherBus", &id);
    EXPECT_EQ(id, INVALID_DTYPE_ID);
    EXPECT_EQ(ssGetErrorStatus(&s), nullptr);

    EXPECT_EQ(ssGetDataTypeId(&s, "OtherBus"), INVALID_DTYPE_ID);
    EXPECT_EQ(errorText(), "Data type 'OtherBus' used by block 'Probe' is not defined");
    EXPECT_EQ(ssGetNumBusElements(&s, SS_DOUBLE), 0);
    EXPECT_EQ(ssGetBusElementOffset(&s, SS_DOUBLE, 0), -1);
    EXPECT_EQ(ssGetBusElementOffset(&s, 30, 2), -1);
    EXPECT_EQ(errorText(), "Bus element out of range: 2 in block 'Probe'");
    EXPECT_EQ(ssGetDataTypeSize(&s, 99), INVALID_DTYPE_SIZE);
}

TEST_F(SimStructTest, ConstantTaskHasNoSampleHits) {
    ssSetNumSampleTimes(&s, 2);
    // Set by hand in place of a solver; the hit of task 1 stays zero from the fixture.
    s.sampleHits[0] = 1;
    EXPECT_TRUE(ssIsSampleHit(&s, 0, 0));
    EXPECT_FALSE(ssIsSampleHit(&s, 1, 0));
    EXPECT_FALSE(ssIsSampleHit(&s, 0, CONSTANT_TID));
    EXPECT_FALSE(ssIsSampleHit(&s, 2, 0)); // not a declared rate
}

TEST(MatrixTest, TextSurvivesTheRoundTripThroughACharacterArray) {
    const char* texts[] = {"", "plain", "Grüße €", "\xF0\x9F\x98\x80 outside the BMP"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        MxArrayPtr array(mxCreateString(text));
        ASSERT_TRUE(mxIsChar(array.get()));
        char* back = mxArrayToString(array.get());
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, text);
        mxFree(back);
    }
    // Four bytes of UTF-8 become a surrogate pair: two characters of the array.
    EXPECT_EQ(mxGetNumberOfElements(MxArrayPtr(mxCreateString("\xF0\x9F\x98\x80")).get()), 2u);
}

TEST(MatrixTest, ATextWithNulCharactersCrossesWholeWhenItsLengthTravelsWithIt) {
    // The explicit 7 counts a, NUL, b, three bytes of euro sign and NUL; without it the string
    // would end after "a".
    const std::string text("a\0b\xE2\x82\xAC\0", 7);
    MxArrayPtr array(mxCreateStringFromNChars(text.data(), text.size()));
    ASSERT_EQ(mxGetNumberOfElements(array.get()), 5u) << "a, NUL, b, euro sign, NUL";
    char buffer[16];
    mwSize length = 99;
    EXPECT_EQ(mxGetStringWithLength(array.get(), buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, length), text);
    EXPECT_EQ(buffer[length], '\0') << "terminated all the same";

    // Five bytes leave four for text: "a\0b" takes three, and the euro sign would need three more.
    EXPECT_EQ(mxGetStringWithLength(array.get(), buffer, 5, &length), 1);
    EXPECT_EQ(std::string(buffer, length), std::string("a\0b", 3)) << "whole characters only";
    MxArrayPtr number(mxCreateDoubleScalar(2.5));
    EXPECT_EQ(mxGetStringWithLength(number.get(), buffer, sizeof buffer, &length), 1);
    // The previous call left 3 here, so zero shows that a failed call also writes the length.
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(mxGetNumberOfElements(MxArrayPtr(mxCreateString(text.c_str())).get()), 1u)
        << "a C string ends at its first NUL";
}

TEST(MatrixTest, StringConversionReportsWhatDidNotFit) {
    MxArrayPtr text(mxCreateString("ab€"));
    char buffer[8];
    EXPECT_EQ(mxGetString(text.get(), buffer, 6), 0); // 5 bytes and the terminator
    EXPECT_STREQ(buffer, "ab€");
    EXPECT_EQ(mxGetString(text.get(), buffer, 5), 1); // never half a character
    EXPECT_STREQ(buffer, "ab");
    // A buffer size of zero counts as success, not as truncation.
    EXPECT_EQ(mxGetString(text.get(), buffer, 0), 0);

    MxArrayPtr number(mxCreateDoubleScalar(2.5));
    EXPECT_EQ(mxGetString(number.get(), buffer, sizeof buffer), 1);
    // The buffer was last filled with "ab", so the empty text shows that a failed conversion still
    // terminates it.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(mxArrayToString(number.get()), nullptr);
    EXPECT_EQ(mxGetScalar(number.get()), 2.5);
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX), nullptr);
}

} // namespace
