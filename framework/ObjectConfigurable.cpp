/*
 * Sweeps the registry and folds the entries' answers into one result, with base versions for
 * objects that take no parameters. A refusal does not stop a sweep: the remaining entries are
 * still visited.
 */
#include "framework/ObjectConfigurable.h"

#include <limits>

namespace {

// Order does not matter: 1, 0, 2, 1 folds to 2, and 1, 0 stays 1.
int aggregate(int result, int entryResult) {
    if (result == ObjectConfigurable::loadRefused ||
        entryResult == ObjectConfigurable::loadRefused) {
        return ObjectConfigurable::loadRefused;
    }
    return entryResult == ObjectConfigurable::loadTaken ? ObjectConfigurable::loadTaken : result;
}

} // namespace

int ObjectConfigurable::loadParameters(FileBinaryParameter& /*file*/) {
    configState = 1;
    return loadNothing;
}

int ObjectConfigurable::applyParameters() {
    configState = 3;
    return loadNothing;
}

void ObjectConfigurable::resetState() { configState = 0; }

float ObjectConfigurable::valueAsFloat() const { return std::numeric_limits<float>::quiet_NaN(); }

int ObjectConfigurable::loadAll(FileBinaryParameter& file) {
    int result = loadNothing;
    for (std::uint32_t i = 0; i < count(); ++i) {
        result = aggregate(result, entry(i)->loadParameters(file));
    }
    return result;
}

int ObjectConfigurable::applyAll() {
    int result = loadNothing;
    // Backwards, so embedded parameters are applied before the object that holds them. The test
    // precedes the decrement, so the unsigned index ends cleanly at 0 and an empty registry runs
    // no pass.
    for (std::uint32_t i = count(); i-- > 0;) {
        result = aggregate(result, entry(i)->applyParameters());
    }
    return result;
}

void ObjectConfigurable::resetAll() {
    for (std::uint32_t i = 0; i < count(); ++i) {
        entry(i)->resetState();
    }
}
