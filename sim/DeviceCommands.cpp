#include "sim/DeviceCommands.h"

#include "config/ConfigNominalPower.h"
#include "config/DataType.h"
#include "config/ExternalConfiguration.h"
#include "config/ParameterCatalogue.h"
#include "framework/ObjectConfigurable.h"
#include "host/Device.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DeviceOptions {
    unsigned variant = 0;
    unsigned gridSet = 0;
    std::string config;
};

struct LoadedParameter {
    std::uint32_t chid;
    float value;
};

bool isTypedParameter(const ObjectConfigurable& object) {
    return dynamic_cast<const DataType<float>*>(&object) != nullptr ||
           dynamic_cast<const DataType<int>*>(&object) != nullptr ||
           dynamic_cast<const DataType<unsigned short>*>(&object) != nullptr ||
           dynamic_cast<const DataType<bool>*>(&object) != nullptr;
}

// What the registry holds at the end of the assembly, just before it is cleared.
class RegistrySnapshot final : public AssemblyObserver {
public:
    void beforeRegistryClear() override {
        count = ObjectConfigurable::count();
        overflow = ObjectConfigurable::overflow();
        for (std::uint32_t i = 0; i < count; ++i) {
            const ObjectConfigurable& object = *ObjectConfigurable::entry(i);
            if (isTypedParameter(object)) {
                parameters.push_back({object.parameterId(), object.valueAsFloat()});
            }
        }
    }

    std::uint32_t count = 0;
    bool overflow = false;
    std::vector<LoadedParameter> parameters;
};

// An assembled device that is torn down again when it goes.
class AssembledDevice {
public:
    AssembledDevice() : device_(slots_.data()) {}
    ~AssembledDevice() {
        if (device_.assembled()) {
            device_.teardown();
        }
    }
    AssembledDevice(const AssembledDevice&) = delete;
    AssembledDevice& operator=(const AssembledDevice&) = delete;

    // False with the block's error text on stderr when the configuration text is malformed.
    bool assemble(const DeviceOptions& options, AssemblyObserver& observer) {
        std::vector<ExternalConfigurationEntry> entries;
        std::string message;
        if (parseExternalConfiguration(options.config, entries, message) < 0) {
            std::fprintf(stderr, "External config error\n%s\n", message.c_str());
            return false;
        }
        device_.assemble(
            capacity.data(), capacityOpenRelay.data(), static_cast<std::uint8_t>(options.variant),
            static_cast<std::uint8_t>(options.gridSet), externalConfigurationData(entries),
            externalConfigurationLength(entries), &observer);
        return true;
    }

    const Device& device() const { return device_; }

    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};

private:
    std::array<void*, Device::slotCount> slots_{};
    Device device_;
};

void addDeviceOptions(CLI::App& command, DeviceOptions& options) {
    command.add_option("--variant", options.variant, "Device variant (block parameter 1)")
        ->required()
        ->check(CLI::Range(0u, 255u));
    command.add_option("--grid-set", options.gridSet, "Grid set selector (block parameter 2)")
        ->required()
        ->check(CLI::Range(0u, 255u));
    command.add_option("--config", options.config,
                       "External configuration text (block parameter 3)");
}

int printParameters(const DeviceOptions& options) {
    AssembledDevice assembled;
    RegistrySnapshot snapshot;
    if (!assembled.assemble(options, snapshot)) {
        return exitFailure;
    }
    std::printf("name,chid,value\n");
    for (const LoadedParameter& parameter : snapshot.parameters) {
        std::printf("%s,0x%08X,%.9g\n", catalogueName(parameter.chid), parameter.chid,
                    static_cast<double>(parameter.value));
    }
    return exitOk;
}

// The double that prints as the float's shortest decimal form (1.5e-05, not 1.4999999621e-05).
double shortestDouble(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

int printDevice(const DeviceOptions& options) {
    AssembledDevice assembled;
    RegistrySnapshot snapshot;
    if (!assembled.assemble(options, snapshot)) {
        return exitFailure;
    }
    const ConfigNominalPower& nominal = assembled.device().nominalPower();
    nlohmann::ordered_json report;
    report["capacity_nF"] = assembled.capacity;
    std::vector<double> openRelay;
    for (float farads : assembled.capacityOpenRelay) {
        openRelay.push_back(shortestDouble(farads));
    }
    report["capacity_open_relay_F"] = openRelay;
    report["nominal_active_W"] = shortestDouble(nominal.activePowerNominalValue());
    report["nominal_apparent_W"] = shortestDouble(nominal.apparentPowerNominalValue());
    report["registry_count"] = snapshot.count;
    report["registry_overflow"] = snapshot.overflow;
    std::printf("%s\n", report.dump(2).c_str());
    return exitOk;
}

} // namespace

void addDeviceCommands(CommandContext context) {
    int& status = context.status;
    auto options = std::make_shared<DeviceOptions>();

    CLI::App* params = context.app.add_subcommand(
        "params", "Assemble the device and list every typed parameter as loaded (CSV)");
    addDeviceOptions(*params, *options);
    params->callback([options, &status] { status = printParameters(*options); });

    CLI::App* device = context.app.add_subcommand(
        "device",
        "Assemble the device and print its capacitances, nominal power and registry (JSON)");
    addDeviceOptions(*device, *options);
    device->callback([options, &status] { status = printDevice(*options); });
}
