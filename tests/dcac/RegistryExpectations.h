/*
 * A test describes each parameter as an ExpectedParameter row and passes it with the registry
 * entry to expectParameter(), which turns the row's Kind into a C++ type for expectTyped().
 */
#pragma once

#include "config/DataType.h"
#include "framework/ObjectConfigurable.h"

#include <gtest/gtest.h>

#include <cstdint>

// Checks registry entries against the expected typed parameters: CHID, type, default, access
// class and decimal exponent.
namespace registry_test {

enum class Kind { real, integer, u16, flag };

struct ExpectedParameter {
    const char* label;
    std::uint32_t chid; // as the catalogue lists it; 0 = no identifier
    Kind kind;
    float defaultValue;
    std::uint8_t accessClass = 0;
    std::int8_t exponent = 0;
};

template <typename T>
void expectTyped(const ObjectConfigurable* entry, const ExpectedParameter& e) {
    const auto* p = dynamic_cast<const DataType<T>*>(entry);
    // A failed assertion leaves only this function, which keeps the null pointer from being used
    // below while the caller goes on to its next row.
    ASSERT_NE(p, nullptr) << e.label << ": wrong type";
    EXPECT_EQ(p->id, e.chid) << e.label;
    EXPECT_EQ(static_cast<float>(p->defaultValue), e.defaultValue) << e.label;
    // The current value has to equal the default too, so the check fits only before a parameter
    // set is loaded.
    EXPECT_EQ(static_cast<float>(p->value), e.defaultValue) << e.label;
    EXPECT_EQ(p->accessClass, e.accessClass) << e.label;
    EXPECT_EQ(p->decimalExponent, e.exponent) << e.label;
}

inline void expectParameter(const ObjectConfigurable* entry, const ExpectedParameter& e) {
    ASSERT_NE(entry, nullptr) << e.label;
    switch (e.kind) {
    case Kind::real:
        expectTyped<float>(entry, e);
        break;
    case Kind::integer:
        expectTyped<int>(entry, e);
        break;
    case Kind::u16:
        expectTyped<unsigned short>(entry, e);
        break;
    case Kind::flag:
        expectTyped<bool>(entry, e);
        break;
    }
}

} // namespace registry_test
