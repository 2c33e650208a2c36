#pragma once

#include "framework/EventRecord.h"

#include <cstdint>

// Gives a functional block an identity and a diagnostic-event interface. A block reports a
// condition on its own Module part: raiseEvent while it holds, clearEvent once it is gone; a
// configuration object handed a Module registers the event first. Nothing in this firmware
// consumes events, so the event operations do nothing here; they stay virtual so that a
// diagnostic sink (or a test) can observe them.
class Module {
public:
    static constexpr std::uint8_t stateConstructed = 254;

    explicit Module(Module* moduleOwner = nullptr) : owner(moduleOwner) {}
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Block-specific hooks. Most blocks do nothing in them; a block may forward them to notify.
    virtual int moduleHook1(int argument, int a, int b) = 0;
    virtual int moduleHook2(int argument, int a, int b) = 0;
    virtual void* moduleHook3() = 0; // an opaque handle; null where the block has none

    virtual bool eventsEnabled() const;
    virtual void raiseEvent(const EventRecord& event);
    virtual void registerEvent(const EventRecord& event);
    virtual void clearEvent(const EventRecord& event);
    virtual void notify(int code, int a, int b);

    const std::uint8_t moduleState = stateConstructed;
    Module* const owner; // no module of this firmware has an owner
};
