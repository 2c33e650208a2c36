#include "sim/engine/HostEngine.h"

#include "host/UserSettings.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

struct BuiltInType {
    const char* name;
    DTypeId id;
    int size; // [byte]
};

constexpr BuiltInType builtInTypes[] = {
    {"double", SS_DOUBLE, 8}, {"single", SS_SINGLE, 4}, {"int8", SS_INT8, 1},
    {"uint8", SS_UINT8, 1},   {"int16", SS_INT16, 2},   {"uint16", SS_UINT16, 2},
    {"int32", SS_INT32, 4},   {"uint32", SS_UINT32, 4}, {"boolean", SS_BOOLEAN, 1},
};

// Registered types are numbered well clear of the built-ins, so a block that assumes an id
// instead of looking the type up goes wrong visibly.
constexpr DTypeId firstRegisteredTypeId = 21;

// Padding of a bus signal: a block that reads at an offset of its own rather than the host's
// sees this pattern instead of a plausible zero.
constexpr unsigned char busPaddingByte = 0xA5;

constexpr int spreadSlotBytes = 16;
constexpr int spreadSlotOffset = 8;

constexpr const char* hostModelName = "veltrax_host";

int builtInSize(DTypeId id) {
    for (const BuiltInType& type : builtInTypes) {
        if (type.id == id) {
            return type.size;
        }
    }
    return 0;
}

int roundUp(int value, int alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

template <class T> bool storeInteger(void* at, double value) {
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
    if (!(value >= lowest && value <= highest) || std::trunc(value) != value) {
        return false;
    }
    const T converted = static_cast<T>(value);
    std::memcpy(at, &converted, sizeof converted);
    return true;
}

// Stores value as one element of a built-in type; integers must be whole and in range.
bool storeScalar(void* at, DTypeId type, double value) {
    switch (type) {
    case SS_DOUBLE:
        std::memcpy(at, &value, sizeof value);
        return true;
    case SS_SINGLE: {
        const float single = static_cast<float>(value);
        std::memcpy(at, &single, sizeof single);
        return true;
    }
    case SS_INT8:
        return storeInteger<std::int8_t>(at, value);
    case SS_UINT8:
        return storeInteger<std::uint8_t>(at, value);
    case SS_INT16:
        return storeInteger<std::int16_t>(at, value);
    case SS_UINT16:
        return storeInteger<std::uint16_t>(at, value);
    case SS_INT32:
        return storeInteger<std::int32_t>(at, value);
    case SS_UINT32:
        return storeInteger<std::uint32_t>(at, value);
    case SS_BOOLEAN:
        return (value == 0.0 || value == 1.0) && storeInteger<std::uint8_t>(at, value);
    default:
        return false;
    }
}

std::string portName(const char* kind, int port) {
    return std::string(kind) + " port " + std::to_string(port + 1);
}

template <class T> T* firstOrNull(std::vector<T>& values) {
    return values.empty() ? nullptr : values.data();
}

} // namespace

// The host's bus object for the settings record: the block's own element table, in bus order.
const std::vector<HostEngine::BusElementDefinition>& HostEngine::userSettingsBusElements() {
    static const std::vector<BusElementDefinition> elements = [] {
        std::vector<BusElementDefinition> definitions;
        for (const SettingElement& element : userSettingsElements) {
            definitions.push_back(
                {element.name, element.type == SettingType::int32 ? SS_INT32 : SS_DOUBLE});
        }
        return definitions;
    }();
    return elements;
}

HostEngine::HostEngine() {
    services_.context = this;
    services_.callFunction = &HostEngine::callFunction;
    registerBusType(userSettingsBusName, userSettingsBusElements(), BusLayout::Spread);
}

HostEngine::~HostEngine() {
    unload();
}

// --- Library ---------------------------------------------------------------------------------

bool HostEngine::load(const std::string& libraryPath) {
    unload();
    error_.reset();
    dlerror();
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        fail("Cannot load block library '" + libraryPath + "': " + (reason ? reason : "unknown"));
        return false;
    }
    void* gateway = dlsym(handle, "mexFunction");
    void* version = dlsym(handle, "mexfilerequiredapiversion");
    if (gateway == nullptr || version == nullptr) {
        dlclose(handle);
        fail("'" + libraryPath + "' is not a MEX file: it does not export " +
             (gateway == nullptr ? "mexFunction" : "mexfilerequiredapiversion"));
        return false;
    }
    unsigned builtBy = 0;
    unsigned apiVersion = 0;
    reinterpret_cast<SfcnApiVersionFunction>(version)(&builtBy, &apiVersion);
    if (apiVersion != SFCN_TARGET_API_VERSION) {
        dlclose(handle);
        fail("'" + libraryPath + "' requires MEX API version " + std::to_string(apiVersion) +
             ", this host provides " + std::to_string(SFCN_TARGET_API_VERSION));
        return false;
    }
    library_ = handle;
    gateway_ = reinterpret_cast<SfcnMexFunction>(gateway);
    libraryPath_ = libraryPath;
    state_ = State::Loaded;
    return true;
}

void HostEngine::unload() {
    terminate();
    // The record and the names point into the library: drop them before it goes.
    sim_.reset();
    blockName_.clear();
    dworkNames_.clear();
    inputs_.clear();
    outputs_.clear();
    dworks_.clear();
    rwork_.clear();
    iwork_.clear();
    pwork_.clear();
    if (library_ != nullptr) {
        dlclose(library_);
    }
    library_ = nullptr;
    gateway_ = nullptr;
    libraryPath_.clear();
    state_ = State::Unloaded;
}

// --- Set-up ----------------------------------------------------------------------------------

void HostEngine::setParameter(std::size_t index, MxArrayPtr array) {
    while (parameters_.size() <= index) {
        parameters_.emplace_back(mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxREAL));
    }
    parameters_[index] = std::move(array);
}

void HostEngine::setUint8Parameter(std::size_t index, const std::vector<std::uint8_t>& values) {
    MxArrayPtr array(mxCreateNumericMatrix(1, values.size(), mxUINT8_CLASS, mxREAL));
    if (!values.empty()) {
        std::memcpy(mxGetData(array.get()), values.data(), values.size());
    }
    setParameter(index, std::move(array));
}

void HostEngine::setInt8Parameter(std::size_t index, const std::vector<std::int8_t>& values) {
    MxArrayPtr array(mxCreateNumericMatrix(1, values.size(), mxINT8_CLASS, mxREAL));
    if (!values.empty()) {
        std::memcpy(mxGetData(array.get()), values.data(), values.size());
    }
    setParameter(index, std::move(array));
}

void HostEngine::setDoubleParameter(std::size_t index, const std::vector<double>& values) {
    MxArrayPtr array(mxCreateNumericMatrix(1, values.size(), mxDOUBLE_CLASS, mxREAL));
    if (!values.empty()) {
        std::memcpy(mxGetData(array.get()), values.data(), values.size() * sizeof(double));
    }
    setParameter(index, std::move(array));
}

void HostEngine::setStringParameter(std::size_t index, std::string_view utf8) {
    setParameter(index, MxArrayPtr(mxCreateStringFromNChars(utf8.data(), utf8.size())));
}

void HostEngine::clearParameters() {
    parameters_.clear();
}

bool HostEngine::registerBusType(std::string_view name, std::vector<BusElementDefinition> elements,
                                 BusLayout layout) {
    const bool builtInOnly = std::all_of(elements.begin(), elements.end(),
                                         [](const auto& e) { return builtInSize(e.dataType) > 0; });
    if (elements.empty() || !builtInOnly) {
        return false;
    }
    removeBusType(name);
    busTypes_.push_back({std::string(name), std::move(elements), layout});
    if (state_ != State::Initialized && state_ != State::Running) {
        buildDataTypes();
    }
    return true;
}

void HostEngine::removeBusType(std::string_view name) {
    std::erase_if(busTypes_, [&](const BusType& bus) { return bus.name == name; });
    if (state_ != State::Initialized && state_ != State::Running) {
        buildDataTypes();
    }
}

// The table the block sees: the built-in types, then each bus type laid out by its layout.
void HostEngine::buildDataTypes() {
    typeNames_.clear();
    busElements_.clear();
    dataTypes_.clear();
    for (const BuiltInType& type : builtInTypes) {
        dataTypes_.push_back({type.name, type.id, type.size, 0, nullptr});
    }
    busElements_.reserve(busTypes_.size());
    DTypeId nextId = firstRegisteredTypeId;
    for (const BusType& bus : busTypes_) {
        const int count = static_cast<int>(bus.elements.size());
        std::vector<SfcnBusElement> elements;
        int offset = 0;
        int largest = 1;
        for (int i = 0; i < count; ++i) {
            const BusElementDefinition& definition = bus.elements[static_cast<std::size_t>(i)];
            const int size = builtInSize(definition.dataType);
            int at = 0;
            if (bus.layout == BusLayout::Natural) {
                at = roundUp(offset, size);
                offset = at + size;
                largest = std::max(largest, size);
            } else {
                at = spreadSlotBytes * i + spreadSlotOffset;
            }
            elements.push_back(
                {typeNames_.emplace_back(definition.name).c_str(), definition.dataType, at});
        }
        const int busSize =
            bus.layout == BusLayout::Natural ? roundUp(offset, largest) : spreadSlotBytes * count;
        busElements_.push_back(std::move(elements));
        dataTypes_.push_back({typeNames_.emplace_back(bus.name).c_str(), nextId++, busSize, count,
                              busElements_.back().data()});
    }
}

// --- Run -------------------------------------------------------------------------------------

void HostEngine::fail(std::string text) {
    if (!error_) {
        error_ = std::move(text);
    }
}

// Called once the block has set an error status: the run fails with its text.
bool HostEngine::takeBlockError() {
    fail(sim_->errorStatus);
    return false;
}

bool HostEngine::initialize() {
    if (state_ == State::Unloaded) {
        error_.reset();
        fail("No block library is loaded");
        return false;
    }
    terminate();
    error_.reset();
    buildDataTypes();

    parameterPointers_.clear();
    for (const MxArrayPtr& parameter : parameters_) {
        parameterPointers_.push_back(parameter.get());
    }
    sim_ = std::make_unique<SimStruct>();
    std::memset(sim_.get(), 0, sizeof(SimStruct));
    sim_->modelName = hostModelName;
    sim_->path = libraryPath_.c_str();
    sim_->root = sim_.get();
    sim_->simMode = codeGeneration_ ? SS_SIMMODE_RTWGEN : SS_SIMMODE_NORMAL;
    sim_->codeGeneration = codeGeneration_ ? 1 : 0;
    sim_->host = &services_;
    sim_->dataTypes = dataTypes_.data();
    sim_->numDataTypes = static_cast<int_T>(dataTypes_.size());
    sim_->sfcnParamsCount = static_cast<int_T>(parameterPointers_.size());
    sim_->sfcnParams = firstOrNull(parameterPointers_);

    handleArgument_.reset(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
    methodArgument_.reset(mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL));
    tidArgument_.reset(mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL));
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(sim_.get());
    std::memcpy(mxGetData(handleArgument_.get()), &address, sizeof address);
    arguments_ = {handleArgument_.get(), methodArgument_.get(), tidArgument_.get()};
    methodValue_ = static_cast<int32_T*>(mxGetData(methodArgument_.get()));
    tidValue_ = static_cast<int32_T*>(mxGetData(tidArgument_.get()));

    step_ = 0;
    outputsWritten_ = false;
    const bool sizesOk = callBlock(SFCN_METHOD_INITIALIZE_SIZES);
    blockName_ = sim_->sfcnName != nullptr ? sim_->sfcnName : "";
    if (!sizesOk || !checkSizes() || !callBlock(SFCN_METHOD_INITIALIZE_SAMPLE_TIMES) ||
        !checkSampleTimes()) {
        stopAfterFailure(false);
        return false;
    }
    allocateStorage();
    state_ = State::Initialized;
    return true;
}

bool HostEngine::checkSizes() {
    const SimStruct& s = *sim_;
    const std::string block = "block '" + blockName_ + "'";
    if (s.numSFcnParams != s.sfcnParamsCount) {
        fail("The " + block + " expects " + std::to_string(s.numSFcnParams) + " parameters, but " +
             std::to_string(s.sfcnParamsCount) + " were given");
        return false;
    }
    if (s.numContStates != 0 || s.numDiscStates != 0 || s.numModes != 0 ||
        s.numNonsampledZCs != 0) {
        fail("The " + block + " declares states, modes or zero crossings; this host runs " +
             "blocks that keep their state in work vectors");
        return false;
    }
    if (s.numRWork < 0 || s.numIWork < 0 || s.numPWork < 0) {
        fail("The " + block + " leaves the size of a work vector open");
        return false;
    }
    if (!checkPorts(s.inputs, s.numInputPorts, "input") ||
        !checkPorts(s.outputs, s.numOutputPorts, "output")) {
        return false;
    }
    for (int i = 0; i < s.numDWork; ++i) {
        if (s.dwork[i].width < 1 || findType(s.dwork[i].dataType) == nullptr) {
            fail("Data work vector " + std::to_string(i + 1) + " of the " + block +
                 " has no fixed width or no known data type");
            return false;
        }
    }
    if (s.numSampleTimes < 1) {
        fail("The " + block + " declares no sample time; this host runs discrete rates only");
        return false;
    }
    return true;
}

bool HostEngine::checkPorts(const SfcnPort* ports, int count, const char* kind) {
    for (int p = 0; p < count; ++p) {
        const SfcnPort& port = ports[p];
        const SfcnDataType* type = findType(port.dataType);
        const std::string what = portName(kind, p) + " of the block '" + blockName_ + "'";
        if (port.width < 1) {
            fail("The " + what + " has no fixed width");
            return false;
        }
        if (type == nullptr) {
            fail("The " + what + " has no known data type");
            return false;
        }
        if (port.complexSignal != COMPLEX_NO) {
            fail("The " + what + " is complex; this host carries real signals only");
            return false;
        }
        if (type->numElements > 0 && std::strcmp(kind, "input") == 0 && !port.busAsStruct) {
            fail("The " + what + " is a bus but is not received as a structure");
            return false;
        }
    }
    return true;
}

bool HostEngine::checkSampleTimes() {
    const SimStruct& s = *sim_;
    const std::string block = "the block '" + blockName_ + "'";
    periodSteps_.clear();
    basePeriod_ = s.sampleTimes[0];
    for (int i = 0; i < s.numSampleTimes; ++i) {
        const double period = s.sampleTimes[i];
        const std::string which = "Sample time " + std::to_string(i + 1) + " of " + block;
        if (!(period > 0.0)) {
            fail(which + " is not a discrete period; this host runs discrete rates only");
            return false;
        }
        if (s.offsetTimes[i] != 0.0) {
            fail(which + " has an offset; this host runs rates without offset only");
            return false;
        }
        if (i > 0 && !(period > s.sampleTimes[i - 1])) {
            fail(which + " is not slower than the one before it");
            return false;
        }
        // Hits come from whole numbers of base steps, so time never drifts.
        const double ratio = period / basePeriod_;
        const double steps = std::round(ratio);
        if (std::abs(steps * basePeriod_ - period) > 1e-9 * period) {
            fail(which + " is not a whole multiple of the fastest");
            return false;
        }
        periodSteps_.push_back(static_cast<std::uint64_t>(steps));
    }
    nextHit_.assign(periodSteps_.size(), 0);
    quietSteps_ = 0;
    slowerRatesHit_ = false;
    return true;
}

void HostEngine::allocateStorage() {
    SimStruct& s = *sim_;
    auto bytesOf = [&](int width, DTypeId type) {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(findType(type)->size);
    };
    auto allocate = [](std::vector<Storage>& storage, SfcnPort* ports, int count, auto&& bytes) {
        storage.assign(static_cast<std::size_t>(count), {});
        for (int p = 0; p < count; ++p) {
            Storage& buffer = storage[static_cast<std::size_t>(p)];
            buffer.assign((bytes(ports[p].width, ports[p].dataType) + 7) / 8, 0);
            ports[p].signal = buffer.data();
        }
    };
    allocate(inputs_, s.inputs, s.numInputPorts, bytesOf);
    allocate(outputs_, s.outputs, s.numOutputPorts, bytesOf);
    for (int p = 0; p < s.numInputPorts; ++p) {
        if (findType(s.inputs[p].dataType)->numElements > 0) {
            fillBusInput(p);
        }
    }
    dworks_.assign(static_cast<std::size_t>(s.numDWork), {});
    dworkNames_.clear();
    for (int i = 0; i < s.numDWork; ++i) {
        Storage& buffer = dworks_[static_cast<std::size_t>(i)];
        buffer.assign((bytesOf(s.dwork[i].width, s.dwork[i].dataType) + 7) / 8, 0);
        s.dwork[i].data = buffer.data();
        dworkNames_.emplace_back(s.dwork[i].name != nullptr ? s.dwork[i].name : "");
    }
    rwork_.assign(static_cast<std::size_t>(s.numRWork), 0.0);
    iwork_.assign(static_cast<std::size_t>(s.numIWork), 0);
    pwork_.assign(static_cast<std::size_t>(s.numPWork), nullptr);
    s.rwork = firstOrNull(rwork_);
    s.iwork = firstOrNull(iwork_);
    s.pwork = firstOrNull(pwork_);
}

// Padding gets the padding pattern, every element starts at zero.
void HostEngine::fillBusInput(int port) {
    const SfcnPort& p = sim_->inputs[port];
    const SfcnDataType* bus = findType(p.dataType);
    auto* base = static_cast<unsigned char*>(p.signal);
    std::memset(base, busPaddingByte, static_cast<std::size_t>(p.width * bus->size));
    for (int b = 0; b < p.width; ++b) {
        for (int e = 0; e < bus->numElements; ++e) {
            const SfcnBusElement& element = bus->elements[e];
            std::memset(base + b * bus->size + element.offset, 0,
                        static_cast<std::size_t>(builtInSize(element.dataType)));
        }
    }
}

bool HostEngine::start() {
    if (state_ != State::Initialized) {
        fail("The block is not initialised");
        return false;
    }
    std::fill(std::begin(sim_->sampleHits), std::end(sim_->sampleHits), 0);
    sim_->t = 0.0;
    if (!callBlock(SFCN_METHOD_START)) {
        stopAfterFailure(false);
        return false;
    }
    state_ = State::Running;
    return true;
}

// A rate hits at every multiple of its period in base steps; the fastest, whose period is the
// base step itself, in every step.
void HostEngine::setHitsOfEveryRate() {
    std::uint64_t nextSlowerHit = std::numeric_limits<std::uint64_t>::max();
    sim_->sampleHits[0] = 1;
    slowerRatesHit_ = false;
    for (std::size_t i = 1; i < periodSteps_.size(); ++i) {
        const bool hit = nextHit_[i] == step_;
        sim_->sampleHits[i] = hit ? 1 : 0;
        if (hit) {
            nextHit_[i] += periodSteps_[i];
        }
        slowerRatesHit_ = slowerRatesHit_ || hit;
        nextSlowerHit = std::min(nextSlowerHit, nextHit_[i]);
    }
    quietSteps_ = periodSteps_.size() > 1 ? nextSlowerHit - step_ - 1 : 0;
}

void HostEngine::clearSlowerHits() {
    std::fill(sim_->sampleHits + 1, sim_->sampleHits + periodSteps_.size(), 0);
    slowerRatesHit_ = false;
}

bool HostEngine::step() {
    return stepOutputs() && stepUpdate();
}

bool HostEngine::stepOutputs() {
    if (state_ != State::Running) {
        fail("The block is not running");
        return false;
    }
    if (!outputsWritten_) {
        setHits();
        outputsWritten_ = true;
    }
    if (!runOutputs()) {
        outputsWritten_ = false;
        stopAfterFailure(true);
        return false;
    }
    return true;
}

bool HostEngine::stepUpdate() {
    // The host runs a step's outputs before its update.
    if (!outputsWritten_ && !stepOutputs()) {
        return false;
    }
    outputsWritten_ = false;
    if (!runUpdate()) {
        stopAfterFailure(true);
        return false;
    }
    ++step_;
    return true;
}

bool HostEngine::run(std::uint64_t steps) {
    for (std::uint64_t i = 0; i < steps; ++i) {
        if (!step()) {
            return false;
        }
    }
    return true;
}

bool HostEngine::updateConstantTask() {
    if (state_ != State::Running) {
        fail("The block is not running");
        return false;
    }
    sim_->t = time();
    if (!callBlock(SFCN_METHOD_UPDATE, CONSTANT_TID)) {
        stopAfterFailure(true);
        return false;
    }
    return true;
}

// The host ends the run after a failure; the block's terminate runs once its start succeeded,
// or always when it asked for it.
void HostEngine::stopAfterFailure(bool startSucceeded) {
    if (startSucceeded || (sim_->options & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0) {
        callBlock(SFCN_METHOD_TERMINATE);
    }
    state_ = State::Loaded;
}

void HostEngine::terminate() {
    const bool terminateOnExit = sim_ && (sim_->options & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0;
    if (state_ == State::Running || (state_ == State::Initialized && terminateOnExit)) {
        callBlock(SFCN_METHOD_TERMINATE);
    }
    if (state_ == State::Running || state_ == State::Initialized) {
        state_ = State::Loaded;
    }
}

// --- Host functions the block may call ----------------------------------------------------------

int HostEngine::callFunction(void* context, int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                             const char* functionName) {
    auto* engine = static_cast<HostEngine*>(context);
    for (int i = 0; i < nlhs; ++i) {
        plhs[i] = nullptr;
    }
    // The environment query takes the model name.
    if (functionName == nullptr || std::strcmp(functionName, "rtwenvironmentmode") != 0 ||
        nrhs != 1 || !mxIsChar(prhs[0])) {
        return 1;
    }
    return engine->answerEnvironmentQuery(nlhs, plhs);
}

int HostEngine::answerEnvironmentQuery(int nlhs, mxArray* plhs[]) {
    ++environmentQueries_;
    if (environmentAnswer_ == EnvironmentAnswer::Fails) {
        return 1;
    }
    if (nlhs < 1) {
        return 0;
    }
    switch (environmentAnswer_) {
    case EnvironmentAnswer::NotSimulationTarget:
        plhs[0] = mxCreateDoubleScalar(0.0);
        break;
    case EnvironmentAnswer::SimulationTarget:
        plhs[0] = mxCreateDoubleScalar(1.0);
        break;
    default:
        plhs[0] = mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxREAL);
        break;
    }
    return 0;
}

// --- The block as initialised ------------------------------------------------------------------

const SfcnDataType* HostEngine::findType(DTypeId id) const {
    for (const SfcnDataType& type : dataTypes_) {
        if (type.id == id) {
            return &type;
        }
    }
    return nullptr;
}

unsigned HostEngine::definedMethods() const {
    return sim_ ? sim_->definedMethods : 0;
}
int HostEngine::expectedParameterCount() const {
    return sim_ ? sim_->numSFcnParams : 0;
}
int HostEngine::numInputPorts() const {
    return sim_ ? sim_->numInputPorts : 0;
}
int HostEngine::numOutputPorts() const {
    return sim_ ? sim_->numOutputPorts : 0;
}
int HostEngine::inputWidth(int port) const {
    return sim_ ? ssGetInputPortWidth(sim_.get(), port) : 0;
}
int HostEngine::outputWidth(int port) const {
    return sim_ ? ssGetOutputPortWidth(sim_.get(), port) : 0;
}
DTypeId HostEngine::inputDataType(int port) const {
    return sim_ ? ssGetInputPortDataType(sim_.get(), port) : INVALID_DTYPE_ID;
}
DTypeId HostEngine::outputDataType(int port) const {
    return sim_ ? ssGetOutputPortDataType(sim_.get(), port) : INVALID_DTYPE_ID;
}
bool HostEngine::inputBusAsStruct(int port) const {
    return sim_ && port >= 0 && port < sim_->numInputPorts && sim_->inputs[port].busAsStruct;
}
int HostEngine::numSampleTimes() const {
    return sim_ ? sim_->numSampleTimes : 0;
}
double HostEngine::sampleTime(int index) const {
    return sim_ ? ssGetSampleTime(sim_.get(), index) : 0.0;
}
double HostEngine::offsetTime(int index) const {
    return sim_ ? ssGetOffsetTime(sim_.get(), index) : 0.0;
}
unsigned HostEngine::options() const {
    return sim_ ? sim_->options : 0;
}

DTypeId HostEngine::dataTypeId(std::string_view name) const {
    for (const SfcnDataType& type : dataTypes_) {
        if (name == type.name) {
            return type.id;
        }
    }
    return INVALID_DTYPE_ID;
}

int HostEngine::dataTypeSize(DTypeId id) const {
    const SfcnDataType* type = findType(id);
    return type != nullptr ? type->size : INVALID_DTYPE_SIZE;
}

int HostEngine::busElementOffset(std::string_view busName, int element) const {
    const SfcnDataType* bus = findType(dataTypeId(busName));
    if (bus == nullptr || element < 0 || element >= bus->numElements) {
        return -1;
    }
    return bus->elements[element].offset;
}

// --- Signals -----------------------------------------------------------------------------------

bool HostEngine::setInput(int port, int element, double value) {
    if (!sim_ || inputDataType(port) != SS_DOUBLE || element < 0 || element >= inputWidth(port)) {
        return false;
    }
    static_cast<double*>(sim_->inputs[port].signal)[element] = value;
    return true;
}

bool HostEngine::setInputs(int port, std::span<const double> values) {
    if (!sim_ || inputDataType(port) != SS_DOUBLE ||
        values.size() != static_cast<std::size_t>(inputWidth(port))) {
        return false;
    }
    std::memcpy(sim_->inputs[port].signal, values.data(), values.size_bytes());
    return true;
}

void* HostEngine::busElementAddress(int port, int element, DTypeId* type) const {
    const SfcnDataType* bus = sim_ ? findType(inputDataType(port)) : nullptr;
    if (bus == nullptr || bus->numElements == 0 || element < 0 || element >= bus->numElements) {
        return nullptr;
    }
    *type = bus->elements[element].dataType;
    return static_cast<unsigned char*>(sim_->inputs[port].signal) + bus->elements[element].offset;
}

int HostEngine::busElementIndex(int port, std::string_view name) const {
    const SfcnDataType* bus = sim_ ? findType(inputDataType(port)) : nullptr;
    for (int e = 0; bus != nullptr && e < bus->numElements; ++e) {
        if (name == bus->elements[e].name) {
            return e;
        }
    }
    return -1;
}

bool HostEngine::setBusElementAt(int port, int element, double value) {
    DTypeId type = INVALID_DTYPE_ID;
    void* at = busElementAddress(port, element, &type);
    return at != nullptr && storeScalar(at, type, value);
}

bool HostEngine::setBusElementAt(int port, int element, std::int32_t value) {
    return setBusElementAt(port, element, static_cast<double>(value));
}

bool HostEngine::setBusElement(int port, std::string_view name, double value) {
    return setBusElementAt(port, busElementIndex(port, name), value);
}

bool HostEngine::setBusElement(int port, std::string_view name, std::int32_t value) {
    return setBusElementAt(port, busElementIndex(port, name), static_cast<double>(value));
}

std::span<const double> HostEngine::output(int port) const {
    if (!sim_ || outputDataType(port) != SS_DOUBLE) {
        return {};
    }
    return {static_cast<const double*>(sim_->outputs[port].signal),
            static_cast<std::size_t>(outputWidth(port))};
}

const void* HostEngine::outputSignal(int port) const {
    return sim_ ? ssGetOutputPortSignal(sim_.get(), port) : nullptr;
}

std::span<double> HostEngine::inputStorage(int port) {
    if (!sim_ || inputDataType(port) != SS_DOUBLE) {
        return {};
    }
    return {static_cast<double*>(sim_->inputs[port].signal),
            static_cast<std::size_t>(inputWidth(port))};
}

// --- Work vectors ------------------------------------------------------------------------------

int HostEngine::numDWork() const {
    return sim_ ? sim_->numDWork : 0;
}

int HostEngine::dworkIndex(std::string_view name) const {
    for (std::size_t i = 0; i < dworkNames_.size(); ++i) {
        if (dworkNames_[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string HostEngine::dworkName(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < dworkNames_.size()
               ? dworkNames_[static_cast<std::size_t>(index)]
               : std::string();
}

int HostEngine::dworkWidth(int index) const {
    return sim_ ? ssGetDWorkWidth(sim_.get(), index) : 0;
}
DTypeId HostEngine::dworkDataType(int index) const {
    return sim_ ? ssGetDWorkDataType(sim_.get(), index) : INVALID_DTYPE_ID;
}
void* HostEngine::dwork(int index) const {
    return sim_ ? ssGetDWork(sim_.get(), index) : nullptr;
}
std::span<void* const> HostEngine::pwork() const {
    return pwork_;
}
std::span<const int_T> HostEngine::iwork() const {
    return iwork_;
}
void* HostEngine::userData() const {
    return sim_ ? sim_->userData : nullptr;
}
