/*
 * Supplies the do-nothing event defaults; eventsEnabled still answers true, so an override of
 * raiseEvent alone needs no enabling.
 */
#include "framework/Module.h"

Module::~Module() = default;

bool Module::eventsEnabled() const {
    return true;
}

void Module::raiseEvent(const EventRecord& /*event*/) {}

void Module::registerEvent(const EventRecord& /*event*/) {}

void Module::clearEvent(const EventRecord& /*event*/) {}

void Module::notify(int /*code*/, int /*a*/, int /*b*/) {}
