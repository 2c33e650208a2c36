// The functions an FMI 2.0 co-simulation FMU exports, over FmuInstance. One instance per process
// (see FirmwareLease): the firmware keeps process-wide state beside each block's objects, so a
// second block alive in the same process would share it.
#include "sim/engine/FirmwareLease.h"
#include "sim/fmu/Fmi2.h"
#include "sim/fmu/FmuInstance.h"

#include <dlfcn.h>

#include <charconv>
#include <cstring>
#include <string>

namespace {

struct Component {
    FirmwareLease lease; // released last, when the instance is gone
    std::string name;
    fmi2CallbackFunctions callbacks; // a copy: the importer's struct need not outlive the call
    const fmi2CallbackFunctions* functions = &callbacks;
    std::unique_ptr<FmuInstance> instance{};
};

void log(const fmi2CallbackFunctions* functions, const std::string& name, fmi2Status status,
         const std::string& text) {
    if (functions == nullptr || functions->logger == nullptr) {
        return;
    }
    // The message is a format: the text goes in as an argument, so a '%' in it is no directive.
    functions->logger(functions->componentEnvironment, name.c_str(), status,
                      FmuInstance::categoryOf(status), "%s", text.c_str());
}

// The resources folder from the importer's URI: file:///path, file://localhost/path or
// file:/path, with %XX escapes; else the folder beside this binary's binaries/linux64.
std::filesystem::path resourcesFolder(fmi2String location) {
    if (location != nullptr) {
        std::string uri = location;
        std::string path;
        if (uri.rfind("file://localhost/", 0) == 0) {
            path = uri.substr(16);
        } else if (uri.rfind("file:///", 0) == 0) {
            path = uri.substr(7);
        } else if (uri.rfind("file:/", 0) == 0) {
            path = uri.substr(5);
        }
        if (!path.empty()) {
            std::string decoded;
            for (std::size_t i = 0; i < path.size(); ++i) {
                unsigned code = 0;
                if (path[i] == '%' && i + 2 < path.size() &&
                    std::from_chars(path.data() + i + 1, path.data() + i + 3, code, 16).ptr ==
                        path.data() + i + 3) {
                    decoded += static_cast<char>(code);
                    i += 2;
                } else {
                    decoded += path[i];
                }
            }
            return decoded;
        }
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fmi2Instantiate), &info) != 0 &&
        info.dli_fname != nullptr) {
        return std::filesystem::path(info.dli_fname).parent_path() / ".." / ".." / "resources";
    }
    return {};
}

Component* component(fmi2Component c) {
    return static_cast<Component*>(c);
}

// Runs a call on the instance; no exception leaves the FMU: one that would is the instance's
// fatal error, logged.
template <class Call> fmi2Status guarded(fmi2Component c, Call call) {
    if (c == nullptr) {
        return fmi2Error;
    }
    Component* self = component(c);
    try {
        return call(*self->instance);
    } catch (const std::exception& e) {
        log(self->functions, self->name, fmi2Fatal, std::string("internal error: ") + e.what());
    } catch (...) {
        log(self->functions, self->name, fmi2Fatal, "internal error");
    }
    return fmi2Fatal;
}

// What the model description says this FMU cannot do.
fmi2Status unsupported(fmi2Component c, const char* function) {
    if (c == nullptr) {
        return fmi2Error;
    }
    return component(c)->instance->refuse(std::string(function) +
                                          ": not supported by this FMU (see its model description)");
}

} // namespace

extern "C" {

const char* fmi2GetTypesPlatform(void) {
    return "default";
}

const char* fmi2GetVersion(void) {
    return "2.0";
}

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t, const fmi2String[]) {
    // Warnings and errors are always logged: they are few and say what the FMU did.
    return c != nullptr ? fmi2OK : fmi2Error;
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean) {
    const std::string name = instanceName != nullptr ? instanceName : "";
    if (fmuType != fmi2CoSimulation) {
        log(functions, name, fmi2Error, "this FMU is for co-simulation only");
        return nullptr;
    }
    auto* created =
        new Component{{}, name, functions != nullptr ? *functions : fmi2CallbackFunctions{}};
    if (!created->lease.acquire()) {
        delete created;
        log(functions, name, fmi2Error,
            FmuInstance::secondInstanceRefused);
        return nullptr;
    }
    std::string why;
    try {
        created->instance = FmuInstance::create(
            resourcesFolder(fmuResourceLocation), fmuGUID != nullptr ? fmuGUID : "",
            [created](fmi2Status status, const std::string& text) {
                log(created->functions, created->name, status, text);
            },
            why);
    } catch (const std::exception& e) {
        why = std::string("internal error: ") + e.what();
    }
    if (!created->instance) {
        log(functions, name, fmi2Error, why);
        delete created;
        return nullptr;
    }
    return created;
}

void fmi2FreeInstance(fmi2Component c) {
    if (c == nullptr) {
        return;
    }
    delete component(c);
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime,
                               fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    return guarded(c, [&](FmuInstance& i) {
        return i.setupExperiment(startTime, stopTimeDefined ? std::optional<double>(stopTime)
                                                            : std::nullopt);
    });
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    return guarded(c, [&](FmuInstance& i) { return i.enterInitialization(); });
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    return guarded(c, [&](FmuInstance& i) { return i.exitInitialization(); });
}

fmi2Status fmi2Terminate(fmi2Component c) {
    return guarded(c, [&](FmuInstance& i) { return i.terminate(); });
}

fmi2Status fmi2Reset(fmi2Component c) {
    return guarded(c, [&](FmuInstance& i) { return i.reset(); });
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.getReal(vr, nvr, value); });
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.getInteger(vr, nvr, value); });
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference[], size_t nvr,
                          fmi2Boolean[]) {
    if (c == nullptr) {
        return fmi2Error;
    }
    return nvr == 0 ? fmi2OK : component(c)->instance->refuse("fmi2GetBoolean: no Boolean variables");
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.getString(vr, nvr, value); });
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.setReal(vr, nvr, value); });
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.setInteger(vr, nvr, value); });
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference[], size_t nvr,
                          const fmi2Boolean[]) {
    if (c == nullptr) {
        return fmi2Error;
    }
    return nvr == 0 ? fmi2OK : component(c)->instance->refuse("fmi2SetBoolean: no Boolean variables");
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
    return guarded(c, [&](FmuInstance& i) { return i.setString(vr, nvr, value); });
}

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate*) {
    return unsupported(c, "fmi2GetFMUstate");
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate) {
    return unsupported(c, "fmi2SetFMUstate");
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate*) {
    return unsupported(c, "fmi2FreeFMUstate");
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate, size_t*) {
    return unsupported(c, "fmi2SerializedFMUstateSize");
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate, fmi2Byte[], size_t) {
    return unsupported(c, "fmi2SerializeFMUstate");
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte[], size_t, fmi2FMUstate*) {
    return unsupported(c, "fmi2DeSerializeFMUstate");
}
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference[], size_t,
                                        const fmi2ValueReference[], size_t, const fmi2Real[],
                                        fmi2Real[]) {
    return unsupported(c, "fmi2GetDirectionalDerivative");
}
fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t,
                                       const fmi2Integer[], const fmi2Real[]) {
    return unsupported(c, "fmi2SetRealInputDerivatives");
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t,
                                        const fmi2Integer[], fmi2Real[]) {
    return unsupported(c, "fmi2GetRealOutputDerivatives");
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                      fmi2Real communicationStepSize, fmi2Boolean) {
    return guarded(c, [&](FmuInstance& i) {
        return i.doStep(currentCommunicationPoint, communicationStepSize);
    });
}

fmi2Status fmi2CancelStep(fmi2Component c) {
    // doStep returns only when the step is done: there is never a step to cancel.
    return unsupported(c, "fmi2CancelStep");
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status*) {
    return unsupported(c, "fmi2GetStatus");
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Real* value) {
    if (c != nullptr && kind == fmi2LastSuccessfulTime && value != nullptr) {
        *value = component(c)->instance->time();
        return fmi2OK;
    }
    return unsupported(c, "fmi2GetRealStatus");
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind, fmi2Integer*) {
    return unsupported(c, "fmi2GetIntegerStatus");
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind, fmi2Boolean*) {
    return unsupported(c, "fmi2GetBooleanStatus");
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String*) {
    return unsupported(c, "fmi2GetStringStatus");
}
}
