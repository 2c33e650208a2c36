#pragma once

#include "framework/Object.h"

#include <cstdint>

class FileBinaryParameter;

// Base of every object that takes parameters. Constructing one enters it into the process-wide
// registry, before any member of the derived class exists, so an object precedes its embedded
// typed parameters in the registry. The device configures the firmware by sweeping the registry.
class ObjectConfigurable : public Object<ObjectConfigurable, 1500> {
public:
    // Load results: nothing taken, at least one value taken, a present value was refused.
    enum LoadResult : int { loadNothing = 0, loadTaken = 1, loadRefused = 2 };

    ObjectConfigurable() { enter(this); }
    virtual ~ObjectConfigurable() { leave(this); }
    ObjectConfigurable(const ObjectConfigurable&) = delete;
    ObjectConfigurable& operator=(const ObjectConfigurable&) = delete;

    virtual int loadParameters(FileBinaryParameter& file);
    virtual int applyParameters();
    virtual void resetState();
    virtual std::uint32_t missingParameterId() const { return 0; }
    virtual std::uint32_t parameterId() const { return 0; }
    virtual std::uint32_t settableParameterId() const { return 0; }
    virtual float valueAsFloat() const;

    // The sweeps: load in registration order, apply from the last registered to the first,
    // reset in registration order. Results aggregate as: 2 sticks, else 1 if any entry gave 1.
    static int loadAll(FileBinaryParameter& file);
    static int applyAll();
    static void resetAll();

    // For tests that need a registry with room again after provoking an overflow.
    static void clearOverflow() { resetOverflow(); }

    std::uint32_t configState = 0; // 0 reset, 1 loaded, 3 applied
};
