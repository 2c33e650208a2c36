#include "sim/engine/DeviceAnalysis.h"

#include "config/ConfigActivePower.h"
#include "config/ConfigNominalPower.h"
#include "config/ConfigReactivePower.h"
#include "config/DataType.h"
#include "config/DefaultSets.h"
#include "config/ExternalConfiguration.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "framework/ObjectConfigurable.h"
#include "host/Device.h"

#include <cxxabi.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace {

// The device's fields, by slot.
std::string slotName(std::size_t slot) {
    struct Range {
        std::size_t first;
        std::size_t count;
        const char* name;
    };
    static const Range ranges[] = {
        {Device::slotOperatingMode, 1, "operatingMode"},
        {Device::slotNominalPower, 1, "nominalPower"},
        {Device::slotActivePowerConfig, 1, "activePowerConfig"},
        {Device::slotReactivePowerConfig, 1, "reactivePowerConfig"},
        {Device::slotReservedObject, 1, "reservedObject"},
        {Device::slotAuxiliaryModule, 1, "auxiliaryModule"},
        {Device::slotGridSupport, 1, "gridSupport"},
        {Device::slotPowerFlowManager, 1, "powerFlowManager"},
        {Device::slotAcBridge, 1, "acBridge"},
        {Device::slotStringMeasurements, 5, "stringMeasurements"},
        {Device::slotSolarStrings, 4, "solarStrings"},
        {Device::slotBatteryString, 1, "batteryString"},
        {Device::slotDcLinkMeasurement, 1, "dcLinkMeasurement"},
        {Device::slotGridSync, 1, "gridSync"},
        {Device::slotCurrentController, 1, "currentController"},
        {Device::slotPwmLegs, 3, "pwmLegs"},
        {Device::slotApparentCurrentMax, 1, "apparentCurrentMax"},
        {Device::slotStringPowerMax, 5, "stringPowerMax"},
        {Device::slotStringCurrentMax, 5, "stringCurrentMax"},
        {Device::slotAcFilterCapacity, 1, "acFilterCapacity"},
        {Device::slotAcFilterCapacityRelayOpen, 1, "acFilterCapacityRelayOpen"},
        {Device::slotBoosterless, 1, "boosterless"},
    };
    for (const Range& range : ranges) {
        if (slot >= range.first && slot < range.first + range.count) {
            return range.count == 1
                       ? std::string(range.name)
                       : std::string(range.name) + "[" + std::to_string(slot - range.first) + "]";
        }
    }
    return "slot " + std::to_string(slot);
}

std::string className(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

// A typed parameter seen through its value type.
struct Typed {
    const char* type = nullptr;
    std::uint32_t id = 0;
    std::uint8_t access = 0;
    std::int8_t exponent = 0;
};

template <typename T> bool as(const ObjectConfigurable& object, const char* name, Typed& out) {
    if (const auto* typed = dynamic_cast<const DataType<T>*>(&object)) {
        out = {name, typed->id, typed->accessClass, typed->decimalExponent};
        return true;
    }
    return false;
}

std::optional<Typed> typedOf(const ObjectConfigurable& object) {
    Typed typed;
    if (as<float>(object, "float", typed) || as<int>(object, "int", typed) ||
        as<unsigned short>(object, "u16", typed) || as<bool>(object, "bool", typed)) {
        return typed;
    }
    return std::nullopt;
}

// The parameter's own value (before decimal scaling), as a double.
double rawValue(const ObjectConfigurable& object) {
    if (const auto* p = dynamic_cast<const DataType<float>*>(&object)) {
        return double{p->value};
    }
    if (const auto* p = dynamic_cast<const DataType<int>*>(&object)) {
        return p->value;
    }
    if (const auto* p = dynamic_cast<const DataType<unsigned short>*>(&object)) {
        return p->value;
    }
    if (const auto* p = dynamic_cast<const DataType<bool>*>(&object)) {
        return p->value ? 1.0 : 0.0;
    }
    return 0.0;
}

// Sets the value to one of two different values, chosen by `which` (0 or 1), so that a later
// write shows on at least one of two devices changed each way, whatever value it writes.
void perturb(ObjectConfigurable& object, int which) {
    if (auto* real = dynamic_cast<DataType<float>*>(&object)) {
        const float v = real->value;
        const float factor = which == 0 ? 2.0f : 3.0f;
        if (v == 0.0f || !std::isfinite(v)) {
            real->value = factor - 1.0f;
        } else {
            real->value = std::fabs(v) > 1e30f ? v / factor : v * factor;
        }
    } else if (auto* integer = dynamic_cast<DataType<int>*>(&object)) {
        integer->value ^= which == 0 ? 1 : 2;
    } else if (auto* word = dynamic_cast<DataType<unsigned short>*>(&object)) {
        word->value = static_cast<unsigned short>(word->value ^ (which == 0 ? 1u : 2u));
    } else if (auto* flag = dynamic_cast<DataType<bool>*>(&object)) {
        flag->value = which == 1;
    }
}

// What a load from `file` would put into the parameter: the same typed reads it makes itself.
std::optional<double> delivered(FileBinaryParameter& file, const ObjectConfigurable& object) {
    const std::optional<Typed> typed = typedOf(object);
    if (!typed || typed->id == 0) {
        return std::nullopt;
    }
    const bool permitted = !file.protectedMode() || typed->access != accessInternal;
    int result = fileIdNotFound;
    double value = 0.0;
    if (std::strcmp(typed->type, "float") == 0) {
        float read = 0.0f;
        result = file.readFloat(typed->id, read, permitted);
        value = read;
    } else if (std::strcmp(typed->type, "int") == 0) {
        std::int32_t read = 0;
        result = file.readInt32(typed->id, typed->exponent, read, permitted);
        value = read;
    } else if (std::strcmp(typed->type, "u16") == 0) {
        std::uint16_t read = 0;
        result = file.readUInt16(typed->id, typed->exponent, read, permitted);
        value = read;
    } else {
        bool read = false;
        result = file.readBool(typed->id, typed->exponent, read, permitted);
        value = read ? 1.0 : 0.0;
    }
    return result == fileOk ? std::optional<double>(value) : std::nullopt;
}

// A configuration group's container, by the slot that holds the group.
ValueContainer* groupContainer(void* const* slots, std::size_t slot) {
    if (slots[slot] == nullptr) {
        return nullptr;
    }
    switch (slot) {
    case Device::slotNominalPower:
        return &static_cast<ConfigNominalPower*>(slots[slot])->container();
    case Device::slotActivePowerConfig:
        return &static_cast<ConfigActivePower*>(slots[slot])->container();
    case Device::slotReactivePowerConfig:
        return &static_cast<ConfigReactivePower*>(slots[slot])->container();
    default:
        return nullptr;
    }
}

constexpr std::size_t groupSlots[] = {Device::slotNominalPower, Device::slotActivePowerConfig,
                                      Device::slotReactivePowerConfig};

// One set's own entries (without its base chain): whether it holds the identifier.
bool setHolds(const std::uint8_t* image, std::uint32_t chid) {
    std::uint32_t payload = 0;
    std::memcpy(&payload, image + setHeaderPayloadLengthOffset, sizeof payload);
    for (std::uint32_t at = 0; at + setEntrySize <= payload; at += setEntrySize) {
        std::uint32_t entry = 0;
        std::memcpy(&entry, image + setHeaderSize + at, sizeof entry);
        if (entry == chid) {
            return true;
        }
    }
    return false;
}

std::optional<DefaultSet> defaultSetAt(const std::uint8_t* image) {
    for (std::size_t i = 0; i < defaultSetCount; ++i) {
        const auto set = static_cast<DefaultSet>(i);
        if (defaultSetImage(set) == image) {
            return set;
        }
    }
    return std::nullopt;
}

// One load pass as the observer saw it.
struct Pass {
    const std::uint8_t* image = nullptr;
    std::optional<DefaultSet> set; // a built-in set; else the fixed set or the configuration text
    bool external = false;
};

struct Delivery {
    std::size_t pass;
    double value;
};

// Enters the registry before any object of the device, so that every load sweep reaches it
// first: it notes each pass and what the pass's set holds for each registered parameter.
class LoadRecorder final : public ObjectConfigurable, public AssemblyObserver {
public:
    LoadRecorder(void* const* slots, const std::uint8_t* externalData)
        : slots_(slots), external_(externalData) {}

    int loadParameters(FileBinaryParameter& file) override {
        Pass pass;
        pass.image = file.rawData();
        pass.set = defaultSetAt(pass.image);
        pass.external = pass.image == external_ && external_ != nullptr;
        const std::size_t index = passes.size();
        passes.push_back(pass);
        const std::uint32_t count = ObjectConfigurable::count();
        if (objects.empty()) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (ObjectConfigurable::entry(i) != this) {
                    objects.push_back(ObjectConfigurable::entry(i));
                }
            }
            typedDeliveries.resize(objects.size());
        }
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (const std::optional<double> value = delivered(file, *objects[i])) {
                typedDeliveries[i] = Delivery{index, *value};
            }
        }
        // The configuration groups load their items only from the built-in sets.
        if (pass.set) {
            for (std::size_t slot : groupSlots) {
                const ValueContainer* container = groupContainer(slots_, slot);
                for (std::uint32_t i = 0; container != nullptr && i < container->count(); ++i) {
                    const ValueItem& item = *container->item(i);
                    const bool permitted =
                        !file.protectedMode() || item.descriptor.accessClass != accessInternal;
                    float value = 0.0f;
                    if (file.readFloat(item.descriptor.id, value, permitted) == fileOk) {
                        itemDeliveries[{slot, i}] = Delivery{index, value};
                    }
                }
            }
        }
        return loadNothing;
    }

    void beforeRegistryClear() override {
        registryCount = ObjectConfigurable::count() - 1; // less the recorder itself
        registryOverflow = ObjectConfigurable::overflow();
        assembled.clear();
        for (ObjectConfigurable* object : objects) {
            assembled.push_back(rawValue(*object));
        }
    }

    std::vector<Pass> passes;
    std::vector<ObjectConfigurable*> objects; // the registry after the recorder
    std::vector<std::optional<Delivery>> typedDeliveries;
    std::map<std::pair<std::size_t, std::uint32_t>, Delivery> itemDeliveries;
    std::vector<double> assembled; // each object's raw value at the end of the assembly
    std::uint32_t registryCount = 0;
    bool registryOverflow = false;

private:
    void* const* slots_;
    const std::uint8_t* external_;
};

// Collects the registry at the end of an assembly.
class RegistryCollector final : public AssemblyObserver {
public:
    void beforeRegistryClear() override {
        for (std::uint32_t i = 0; i < ObjectConfigurable::count(); ++i) {
            objects.push_back(ObjectConfigurable::entry(i));
        }
    }
    std::vector<ObjectConfigurable*> objects;
};

class AssembledDevice {
public:
    AssembledDevice() : device(slots.data()) {}
    ~AssembledDevice() {
        if (device.assembled()) {
            device.teardown();
        }
    }
    AssembledDevice(const AssembledDevice&) = delete;
    AssembledDevice& operator=(const AssembledDevice&) = delete;

    void assemble(const DeviceRequest& request,
                  const std::vector<ExternalConfigurationEntry>& entries,
                  AssemblyObserver& observer) {
        device.assemble(capacity.data(), capacityOpenRelay.data(), request.variant,
                        request.gridSet, externalConfigurationData(entries),
                        externalConfigurationLength(entries), &observer);
    }

    std::array<void*, Device::slotCount> slots{};
    Device device;
    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};
};

// The block (slot) whose object holds `address`; the periphery has no slot of its own.
std::string blockOf(const AssembledDevice& assembled, const void* address) {
    const auto* at = static_cast<const unsigned char*>(address);
    auto inside = [at](const void* object) {
        const auto* begin = static_cast<const unsigned char*>(object);
        return object != nullptr && at >= begin &&
               at < begin + malloc_usable_size(const_cast<void*>(object));
    };
    for (std::size_t slot = 0; slot < Device::slotCount; ++slot) {
        if (inside(assembled.slots[slot])) {
            return slotName(slot);
        }
    }
    if (assembled.device.assembled() &&
        inside(&assembled.device.currentController().periphery())) {
        return "periphery";
    }
    return "device";
}

std::string passName(const Pass& pass, std::uint32_t chid) {
    if (pass.external) {
        return "configuration text";
    }
    if (!pass.set) {
        return "fixed set";
    }
    // Name the set in the chain that holds the entry: the set itself or one of its bases.
    const std::uint8_t* image = pass.image;
    for (int depth = 0; image != nullptr && depth < 8; ++depth) {
        if (setHolds(image, chid)) {
            const std::optional<DefaultSet> owner = defaultSetAt(image);
            if (!owner || image == pass.image) {
                break;
            }
            return std::string(defaultSetName(*owner)) + " (base of " +
                   defaultSetName(*pass.set) + ")";
        }
        const std::uint8_t* base = nullptr;
        std::memcpy(&base, image + setHeaderBaseOffset, sizeof base);
        image = base;
    }
    return defaultSetName(*pass.set);
}

std::string sourceOf(const LoadRecorder& recorder, const std::optional<Delivery>& delivery,
                     std::uint32_t chid, double assembledValue) {
    if (!delivery) {
        return "default";
    }
    const std::string name = passName(recorder.passes[delivery->pass], chid);
    if (delivery->value != assembledValue) {
        return "device (adjusted after " + name + ")";
    }
    return name;
}

// The host element or block parameter through which a configuration group's item can be chosen.
std::string howToChooseItem(std::string_view name, std::string_view group) {
    static const std::map<std::string_view, std::string_view> hostWritten = {
        {"POWERREDUCTION_PERCENT_F32", "settings.activePowerLimit (x 100)"},
        {"POWERMANAGER_POWERACTIVE_ACTIVE_SCHEDULED_F32", "battery.scheduled_power"},
        {"REACTIVEPOWER_MODE_U16", "settings.reactivePowerMode"},
        {"COSPHICONST_MODE_INDUCTIVE_U16", "the sign of settings.cosPhiSetpoint"},
        {"COSPHICONST_COSPHI_SETPOINT_F32", "settings.cosPhiSetpoint"},
        {"QABSCONST_POWERREACTIVE_SETPOINT_F32", "settings.reactivePowerAbsSetpoint"},
        {"QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32", "settings.reactivePowerRelSetpoint"},
        {"COSPHICONST_TIME_TIMECONST_F32", "settings.reactivePowerTimeConstant"},
        {"QABSCONST_TIME_TIMECONST_F32", "settings.reactivePowerTimeConstant"},
        {"QRELCONST_TIME_TIMECONST_F32", "settings.reactivePowerTimeConstant"},
    };
    if (const auto found = hostWritten.find(name); found != hostWritten.end()) {
        return "give " + std::string(found->second) + " instead";
    }
    return group == "nominalPower" ? "choose it with block.variant" : "choose it with block.grid_set";
}

// A configuration group is no registry entry: its items load from the built-in sets only.
std::string groupItemEntry(const ParameterRow& item) {
    char value[32];
    std::snprintf(value, sizeof value, "%.6g", item.value);
    return "configuration entry " + item.name + ": an item of the configuration group " +
           item.object + " (" + item.block +
           "), which takes its items from the built-in parameter sets only, never from the "
           "configuration text, so this entry has no effect (" + value + " from " + item.source +
           " stays); " + howToChooseItem(item.name, item.block);
}

void findUnusedEntries(const LoadRecorder& recorder,
                       const std::vector<ExternalConfigurationEntry>& entries,
                       const std::vector<ParameterRow>& parameters,
                       std::vector<std::string>& unused) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const std::uint32_t chid = entries[e].chid;
        const char* name = catalogueName(chid);
        // Taken: an object read it in the configuration text's pass (the last one).
        bool taken = false;
        for (std::size_t i = 0; i < recorder.objects.size(); ++i) {
            const std::optional<Typed> typed = typedOf(*recorder.objects[i]);
            const std::optional<Delivery>& delivery = recorder.typedDeliveries[i];
            taken = taken || (typed && typed->id == chid && delivery &&
                              recorder.passes[delivery->pass].external);
        }
        if (!taken) {
            const auto item = std::find_if(parameters.begin(), parameters.end(),
                                           [chid](const ParameterRow& row) {
                                               return row.type == "item" && row.chid == chid;
                                           });
            unused.push_back(item != parameters.end()
                                 ? groupItemEntry(*item)
                                 : std::string("configuration entry ") + name +
                                       ": no object of this device takes it");
            continue;
        }
        // The set reader takes the first entry of an identifier; a repeated one is never read.
        for (std::size_t earlier = 0; earlier < e; ++earlier) {
            if (entries[earlier].chid == chid) {
                unused.push_back(std::string("configuration entry ") + name +
                                 " given again: the first entry for a parameter is the one "
                                 "taken, this one has no effect");
                break;
            }
        }
    }
}

} // namespace

std::optional<DeviceAnalysis> analyseDevice(const DeviceRequest& request, std::string& error) {
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    if (parseExternalConfiguration(request.config, entries, message) < 0) {
        error = "External config error\n" + message;
        return std::nullopt;
    }
    DeviceAnalysis analysis;
    AssembledDevice assembled;
    LoadRecorder recorder(assembled.slots.data(),
                          entries.empty() ? nullptr : externalConfigurationData(entries));
    assembled.assemble(request, entries, recorder);

    // What the start path writes: on two more devices whose parameters were all set beforehand
    // to one of two other values, every parameter the start path writes shows on at least one a
    // value other than the one it was set to.
    std::vector<bool> writtenAtStart(recorder.objects.size(), false);
    if (request.start) {
        for (int which = 0; which < 2; ++which) {
            AssembledDevice probe;
            RegistryCollector collector;
            probe.assemble(request, entries, collector);
            std::vector<double> set;
            for (ObjectConfigurable* object : collector.objects) {
                perturb(*object, which);
                set.push_back(rawValue(*object));
            }
            probe.device.onStart(*request.start);
            for (std::size_t i = 0; i < collector.objects.size() && i < writtenAtStart.size();
                 ++i) {
                writtenAtStart[i] =
                    writtenAtStart[i] || rawValue(*collector.objects[i]) != set[i];
            }
        }
        assembled.device.onStart(*request.start);
    }

    for (std::size_t i = 0; i < recorder.objects.size(); ++i) {
        const ObjectConfigurable& object = *recorder.objects[i];
        const std::optional<Typed> typed = typedOf(object);
        if (!typed) {
            continue;
        }
        ParameterRow row;
        row.chid = typed->id;
        row.name = catalogueName(typed->id);
        row.type = typed->type;
        row.block = blockOf(assembled, dynamic_cast<const void*>(&object));
        // The configurable object it is part of: the nearest one before it in the registry,
        // within the same block; a parameter on its own is its own object.
        row.object = className(typeid(object));
        for (std::size_t j = i; j-- > 0;) {
            const ObjectConfigurable& owner = *recorder.objects[j];
            if (typedOf(owner)) {
                continue;
            }
            if (blockOf(assembled, dynamic_cast<const void*>(&owner)) == row.block) {
                row.object = className(typeid(owner));
            }
            break;
        }
        row.value = object.valueAsFloat();
        row.source = writtenAtStart[i] ? "host setting at start"
                                       : sourceOf(recorder, recorder.typedDeliveries[i], row.chid,
                                                  recorder.assembled[i]);
        analysis.parameters.push_back(std::move(row));
    }
    for (std::size_t slot : groupSlots) {
        const ValueContainer* container = groupContainer(assembled.slots.data(), slot);
        for (std::uint32_t i = 0; container != nullptr && i < container->count(); ++i) {
            const ValueItem& item = *container->item(i);
            ParameterRow row;
            row.chid = item.descriptor.id;
            row.name = catalogueName(item.descriptor.id);
            row.type = "item";
            row.block = slotName(slot);
            row.object = slot == Device::slotNominalPower        ? "ConfigNominalPower"
                         : slot == Device::slotActivePowerConfig ? "ConfigActivePower"
                                                                 : "ConfigReactivePower";
            row.value = double{item.value};
            const auto found = recorder.itemDeliveries.find({slot, i});
            row.source = sourceOf(recorder,
                                  found == recorder.itemDeliveries.end()
                                      ? std::nullopt
                                      : std::optional<Delivery>(found->second),
                                  row.chid, row.value);
            analysis.parameters.push_back(std::move(row));
        }
    }

    findUnusedEntries(recorder, entries, analysis.parameters, analysis.unusedEntries);
    for (const Pass& pass : recorder.passes) {
        if (pass.set) {
            const std::string name = defaultSetName(*pass.set);
            analysis.variantSetLoaded = analysis.variantSetLoaded || name.rfind("VariantSet", 0) == 0;
            analysis.gridSetLoaded = analysis.gridSetLoaded || name.rfind("GridSet", 0) == 0;
        }
    }
    analysis.registryCount = recorder.registryCount;
    analysis.registryOverflow = recorder.registryOverflow;
    analysis.capacity = assembled.capacity;
    analysis.capacityOpenRelay = assembled.capacityOpenRelay;
    const ConfigNominalPower& nominal = assembled.device.nominalPower();
    analysis.nominalActivePower = nominal.activePowerNominalValue();
    analysis.nominalApparentPower = nominal.apparentPowerNominalValue();
    return analysis;
}
