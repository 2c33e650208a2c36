/*
 * Turns one entry of a parameter set into a typed value. loadParameters picks the reader for T
 * through readTyped and, only on success, stores the result and sets the loaded mark.
 * missingParameterId goes by that mark, so its answer is meaningful after loading. For the integer
 * types, valueAsFloat undoes the decimal scaling that the reader applied.
 */
#pragma once

#include "config/DataTypeBase.h"
#include "config/FileBinaryParameter.h"

#include <cmath>
#include <type_traits>

// One typed parameter (bool, float, int or unsigned short) that loads itself from a parameter set
// with decimal scaling and truncation toward zero.
template <typename T>
class DataType final : public DataTypeBase<T> {
    // The last branch of readTyped takes whatever type is left to be bool, so a further type needs
    // its own branch there.
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, int> ||
                      std::is_same_v<T, unsigned short>,
                  "typed parameters are bool, float, int or unsigned short");

public:
    DataType(std::uint32_t chid, T initial, std::uint8_t access = accessInternal,
             std::int8_t exponent = 0)
        : DataTypeBase<T>(chid, initial, access, exponent) {}

    int loadParameters(FileBinaryParameter& file) override {
        if (this->id == 0) {
            return ObjectConfigurable::loadNothing;
        }
        // The access class matters only in protected mode, where internal parameters are refused.
        const bool permitted = !file.protectedMode() || this->accessClass != accessInternal;
        // Reading into a local keeps the earlier value in place when the read fails.
        T read{};
        const int result = readTyped(file, permitted, read);
        if (result == fileOk) {
            this->value = read;
            this->loaded = 1;
            this->configState = 1;
            return ObjectConfigurable::loadTaken;
        }
        return result == fileRefused ? ObjectConfigurable::loadRefused
                                     : ObjectConfigurable::loadNothing;
    }

    std::uint32_t missingParameterId() const override {
        // Classes 2 to 4 may be absent from a set without being reported as missing.
        const bool optional = this->accessClass >= 2 && this->accessClass <= 4;
        return (this->loaded == 0 && !optional) ? this->id : 0;
    }
    std::uint32_t parameterId() const override { return this->id; }
    std::uint32_t settableParameterId() const override {
        const bool settable = this->accessClass == accessSettable ||
                              this->accessClass == accessOptional;
        return settable ? this->id : 0;
    }
    float valueAsFloat() const override {
        if constexpr (std::is_same_v<T, bool>) {
            return this->value ? 1.0f : 0.0f;
        } else {
            // For an int with exponent -2, a stored 1.5 is held as 150 and comes back here as 150
            // * 0.01 = 1.5.
            return static_cast<float>(this->value) *
                   std::pow(10.0f, static_cast<float>(this->decimalExponent));
        }
    }

private:
    int readTyped(FileBinaryParameter& file, bool permitted, T& out) const {
        if constexpr (std::is_same_v<T, float>) {
            return file.readFloat(this->id, out, permitted);
        } else if constexpr (std::is_same_v<T, int>) {
            std::int32_t read = 0;
            const int result = file.readInt32(this->id, this->decimalExponent, read, permitted);
            // After a failed read this writes 0, which loadParameters discards.
            out = read;
            return result;
        } else if constexpr (std::is_same_v<T, unsigned short>) {
            return file.readUInt16(this->id, this->decimalExponent, out, permitted);
        } else {
            return file.readBool(this->id, this->decimalExponent, out, permitted);
        }
    }
};
