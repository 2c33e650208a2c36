// The functions an FMI 3.0 FMU exports, for co-simulation over FmuInstance, as the FMI 2.0 ones
// are (FmiEntryPoints.cpp): one instance per process, the same variables and value references,
// value reference 0 the independent variable time. FMI 3.0's five statuses are FMI 2.0's first
// five, in the same order, so the instance's statuses pass over by value.
#include "sim/engine/FirmwareLease.h"
#include "sim/fmu/Fmi3.h"
#include "sim/fmu/FmuInstance.h"

#include <string>

namespace {

struct Component3 {
    FirmwareLease lease; // released last, when the instance is gone
    std::string name;
    fmi3InstanceEnvironment environment = nullptr;
    fmi3LogMessageCallback logMessage = nullptr;
    std::unique_ptr<FmuInstance> instance{};
};

void log(fmi3LogMessageCallback logMessage, fmi3InstanceEnvironment environment,
         fmi2Status status, const std::string& text) {
    if (logMessage != nullptr) {
        logMessage(environment, static_cast<fmi3Status>(status), FmuInstance::categoryOf(status),
                   text.c_str());
    }
}

fmi3Status status3(fmi2Status status) {
    return status == fmi2Pending ? fmi3Error : static_cast<fmi3Status>(status);
}

template <class Call> fmi3Status guarded(fmi3Instance c, Call call) {
    if (c == nullptr) {
        return fmi3Error;
    }
    auto* self = static_cast<Component3*>(c);
    try {
        return status3(call(*self->instance));
    } catch (const std::exception& e) {
        log(self->logMessage, self->environment, fmi2Fatal,
            std::string("internal error: ") + e.what());
    } catch (...) {
        log(self->logMessage, self->environment, fmi2Fatal, "internal error");
    }
    return fmi3Fatal;
}

fmi3Status unsupported(fmi3Instance c, const char* function) {
    return guarded(c, [function](FmuInstance& i) {
        return i.refuse(std::string(function) +
                        ": not supported by this FMU (see its model description)");
    });
}

fmi3Instance refusedKind(fmi3String name, fmi3InstanceEnvironment environment,
                         fmi3LogMessageCallback logMessage) {
    log(logMessage, environment, fmi2Error,
        std::string(name != nullptr ? name : "") + ": this FMU is for co-simulation only");
    return nullptr;
}

} // namespace

// What the model description says this FMU cannot do: an error in the log.
#define VELTRAX_FMI3_UNSUPPORTED(function, ...)                                               \
    VELTRAX_FMI3_EXPORT fmi3Status function(fmi3Instance instance, __VA_ARGS__) {              \
        return unsupported(instance, #function);                                              \
    }
#define VELTRAX_FMI3_UNSUPPORTED_ALONE(function)                                              \
    VELTRAX_FMI3_EXPORT fmi3Status function(fmi3Instance instance) {                          \
        return unsupported(instance, #function);                                              \
    }

extern "C" {

VELTRAX_FMI3_EXPORT const char* fmi3GetVersion(void) {
    return "3.0";
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean, size_t,
                                                   const fmi3String[]) {
    // Warnings and errors are always logged: they are few and say what the FMU did.
    return instance != nullptr ? fmi3OK : fmi3Error;
}

VELTRAX_FMI3_EXPORT fmi3Instance fmi3InstantiateModelExchange(
    fmi3String name, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
    fmi3InstanceEnvironment environment, fmi3LogMessageCallback logMessage) {
    return refusedKind(name, environment, logMessage);
}

VELTRAX_FMI3_EXPORT fmi3Instance fmi3InstantiateScheduledExecution(
    fmi3String name, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
    fmi3InstanceEnvironment environment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback, fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback) {
    return refusedKind(name, environment, logMessage);
}

VELTRAX_FMI3_EXPORT fmi3Instance fmi3InstantiateCoSimulation(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,
    fmi3Boolean, fmi3Boolean, fmi3Boolean eventModeUsed, fmi3Boolean,
    const fmi3ValueReference[], size_t, fmi3InstanceEnvironment environment,
    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
    auto* created = new Component3{{}, instanceName != nullptr ? instanceName : "", environment,
                                   logMessage};
    if (!created->lease.acquire()) {
        delete created;
        log(logMessage, environment, fmi2Error,
            FmuInstance::secondInstanceRefused);
        return nullptr;
    }
    std::string why;
    if (eventModeUsed) {
        why = "this FMU has no event mode (hasEventMode is false)";
    } else if (resourcePath == nullptr) {
        why = "no resource path given";
    } else {
        try {
            created->instance = FmuInstance::create(
                resourcePath, instantiationToken != nullptr ? instantiationToken : "",
                [created](fmi2Status status, const std::string& text) {
                    log(created->logMessage, created->environment, status, text);
                },
                why);
        } catch (const std::exception& e) {
            why = std::string("internal error: ") + e.what();
        }
    }
    if (!created->instance) {
        log(logMessage, environment, fmi2Error, why);
        delete created;
        return nullptr;
    }
    return created;
}

VELTRAX_FMI3_EXPORT void fmi3FreeInstance(fmi3Instance instance) {
    delete static_cast<Component3*>(instance);
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean,
                                                           fmi3Float64, fmi3Float64 startTime,
                                                           fmi3Boolean stopTimeDefined,
                                                           fmi3Float64 stopTime) {
    return guarded(instance, [&](FmuInstance& i) {
        const fmi2Status status = i.setupExperiment(
            startTime, stopTimeDefined ? std::optional<double>(stopTime) : std::nullopt);
        return status == fmi2OK ? i.enterInitialization() : status;
    });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    return guarded(instance, [](FmuInstance& i) { return i.exitInitialization(); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
    // Without event mode the FMU is in step mode from the end of initialization on.
    return guarded(instance, [](FmuInstance&) { return fmi2OK; });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3Terminate(fmi3Instance instance) {
    return guarded(instance, [](FmuInstance& i) { return i.terminate(); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3Reset(fmi3Instance instance) {
    return guarded(instance, [](FmuInstance& i) { return i.reset(); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3GetFloat64(fmi3Instance instance,
                                              const fmi3ValueReference vr[], size_t nvr,
                                              fmi3Float64 values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.getReal(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3SetFloat64(fmi3Instance instance,
                                              const fmi3ValueReference vr[], size_t nvr,
                                              const fmi3Float64 values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.setReal(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3GetInt32(fmi3Instance instance, const fmi3ValueReference vr[],
                                            size_t nvr, fmi3Int32 values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.getInteger(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3SetInt32(fmi3Instance instance, const fmi3ValueReference vr[],
                                            size_t nvr, const fmi3Int32 values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.setInteger(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3GetString(fmi3Instance instance,
                                             const fmi3ValueReference vr[], size_t nvr,
                                             fmi3String values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.getString(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3SetString(fmi3Instance instance,
                                             const fmi3ValueReference vr[], size_t nvr,
                                             const fmi3String values[], size_t) {
    return guarded(instance, [&](FmuInstance& i) { return i.setString(vr, nvr, values); });
}

VELTRAX_FMI3_EXPORT fmi3Status fmi3DoStep(fmi3Instance instance,
                                          fmi3Float64 currentCommunicationPoint,
                                          fmi3Float64 communicationStepSize, fmi3Boolean,
                                          fmi3Boolean* eventHandlingNeeded,
                                          fmi3Boolean* terminateSimulation,
                                          fmi3Boolean* earlyReturn,
                                          fmi3Float64* lastSuccessfulTime) {
    return guarded(instance, [&](FmuInstance& i) {
        const fmi2Status status = i.doStep(currentCommunicationPoint, communicationStepSize);
        if (eventHandlingNeeded != nullptr) {
            *eventHandlingNeeded = false;
        }
        if (terminateSimulation != nullptr) {
            *terminateSimulation = status == fmi2Error || status == fmi2Fatal;
        }
        if (earlyReturn != nullptr) {
            *earlyReturn = false;
        }
        if (lastSuccessfulTime != nullptr) {
            *lastSuccessfulTime = i.time();
        }
        return status;
    });
}

VELTRAX_FMI3_UNSUPPORTED_ALONE(fmi3EnterEventMode)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetFloat32, const fmi3ValueReference[], size_t, fmi3Float32[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetInt8, const fmi3ValueReference[], size_t, fmi3Int8[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetUInt8, const fmi3ValueReference[], size_t, fmi3UInt8[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetInt16, const fmi3ValueReference[], size_t, fmi3Int16[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetUInt16, const fmi3ValueReference[], size_t, fmi3UInt16[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetUInt32, const fmi3ValueReference[], size_t, fmi3UInt32[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetInt64, const fmi3ValueReference[], size_t, fmi3Int64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetUInt64, const fmi3ValueReference[], size_t, fmi3UInt64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetBoolean, const fmi3ValueReference[], size_t, fmi3Boolean[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetBinary, const fmi3ValueReference[], size_t, size_t[], fmi3Binary[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetClock, const fmi3ValueReference[], size_t, fmi3Clock[])
VELTRAX_FMI3_UNSUPPORTED(fmi3SetFloat32, const fmi3ValueReference[], size_t, const fmi3Float32[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetInt8, const fmi3ValueReference[], size_t, const fmi3Int8[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetUInt8, const fmi3ValueReference[], size_t, const fmi3UInt8[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetInt16, const fmi3ValueReference[], size_t, const fmi3Int16[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetUInt16, const fmi3ValueReference[], size_t, const fmi3UInt16[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetUInt32, const fmi3ValueReference[], size_t, const fmi3UInt32[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetInt64, const fmi3ValueReference[], size_t, const fmi3Int64[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetUInt64, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetBoolean, const fmi3ValueReference[], size_t, const fmi3Boolean[],
                         size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetBinary, const fmi3ValueReference[], size_t, const size_t[],
                         const fmi3Binary[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetClock, const fmi3ValueReference[], size_t, const fmi3Clock[])
VELTRAX_FMI3_UNSUPPORTED(fmi3GetNumberOfVariableDependencies, fmi3ValueReference, size_t*)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetVariableDependencies, fmi3ValueReference, size_t[],
                         fmi3ValueReference[], size_t[], fmi3DependencyKind[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetFMUState, fmi3FMUState*)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetFMUState, fmi3FMUState)
VELTRAX_FMI3_UNSUPPORTED(fmi3FreeFMUState, fmi3FMUState*)
VELTRAX_FMI3_UNSUPPORTED(fmi3SerializedFMUStateSize, fmi3FMUState, size_t*)
VELTRAX_FMI3_UNSUPPORTED(fmi3SerializeFMUState, fmi3FMUState, fmi3Byte[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3DeserializeFMUState, const fmi3Byte[], size_t, fmi3FMUState*)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetDirectionalDerivative, const fmi3ValueReference[], size_t,
                         const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                         fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetAdjointDerivative, const fmi3ValueReference[], size_t,
                         const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                         fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED_ALONE(fmi3EnterConfigurationMode)
VELTRAX_FMI3_UNSUPPORTED_ALONE(fmi3ExitConfigurationMode)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetIntervalDecimal, const fmi3ValueReference[], size_t, fmi3Float64[],
                         fmi3IntervalQualifier[])
VELTRAX_FMI3_UNSUPPORTED(fmi3GetIntervalFraction, const fmi3ValueReference[], size_t,
                         fmi3UInt64[], fmi3UInt64[], fmi3IntervalQualifier[])
VELTRAX_FMI3_UNSUPPORTED(fmi3GetShiftDecimal, const fmi3ValueReference[], size_t, fmi3Float64[])
VELTRAX_FMI3_UNSUPPORTED(fmi3GetShiftFraction, const fmi3ValueReference[], size_t, fmi3UInt64[],
                         fmi3UInt64[])
VELTRAX_FMI3_UNSUPPORTED(fmi3SetIntervalDecimal, const fmi3ValueReference[], size_t,
                         const fmi3Float64[])
VELTRAX_FMI3_UNSUPPORTED(fmi3SetIntervalFraction, const fmi3ValueReference[], size_t,
                         const fmi3UInt64[], const fmi3UInt64[])
VELTRAX_FMI3_UNSUPPORTED(fmi3SetShiftDecimal, const fmi3ValueReference[], size_t,
                         const fmi3Float64[])
VELTRAX_FMI3_UNSUPPORTED(fmi3SetShiftFraction, const fmi3ValueReference[], size_t,
                         const fmi3UInt64[], const fmi3UInt64[])
VELTRAX_FMI3_UNSUPPORTED_ALONE(fmi3EvaluateDiscreteStates)
VELTRAX_FMI3_UNSUPPORTED(fmi3UpdateDiscreteStates, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                         fmi3Boolean*, fmi3Boolean*, fmi3Float64*)
VELTRAX_FMI3_UNSUPPORTED_ALONE(fmi3EnterContinuousTimeMode)
VELTRAX_FMI3_UNSUPPORTED(fmi3CompletedIntegratorStep, fmi3Boolean, fmi3Boolean*, fmi3Boolean*)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetTime, fmi3Float64)
VELTRAX_FMI3_UNSUPPORTED(fmi3SetContinuousStates, const fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetContinuousStateDerivatives, fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetEventIndicators, fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetContinuousStates, fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetNominalsOfContinuousStates, fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetNumberOfEventIndicators, size_t*)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetNumberOfContinuousStates, size_t*)
VELTRAX_FMI3_UNSUPPORTED(fmi3GetOutputDerivatives, const fmi3ValueReference[], size_t,
                         const fmi3Int32[], fmi3Float64[], size_t)
VELTRAX_FMI3_UNSUPPORTED(fmi3ActivateModelPartition, fmi3ValueReference, fmi3Float64)
}
