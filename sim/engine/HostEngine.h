#pragma once

#include "sfcn_gateway.h"
#include "simstruc.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The simulation host's side of a block: loads an S-function shared library, hands it its
// parameters, the host's data types (the "UserSettingsBus" bus among them) and the port and work
// storage, and drives its callbacks as the host does. The run is single-tasking at the fastest
// sample time: at every base step the block's outputs, then its update, with the hits of every
// rate computed from the step counter. Ports, elements and sample times are indexed from 0.
//
// Lifecycle: load -> initialize (sizes, sample times, storage) -> start -> step ... ->
// terminate; initialize may follow terminate for another run of the same loaded block. A text
// set by the block through its error status, or a host-side failure, ends the run: the call
// returns false and error() holds the text until the next initialize or load.
class HostEngine {
public:
    enum class BusLayout {
        Natural, // each element at the next offset aligned to its size, as a C struct
        // Each element in its own 16-byte slot, at offset 8 of the slot (element i at 16 i + 8):
        // every element lies past where a packed or a naturally aligned struct puts it.
        Spread,
    };

    // What the host's "rtwenvironmentmode" function answers when the block asks.
    enum class EnvironmentAnswer {
        NotSimulationTarget, // the scalar 0
        SimulationTarget,    // the scalar 1
        Fails,               // the call fails
        NoValue,             // the call succeeds but returns an empty array
    };

    struct BusElementDefinition {
        std::string name;
        DTypeId dataType;
    };

    static constexpr std::string_view userSettingsBusName = "UserSettingsBus";
    static const std::vector<BusElementDefinition>& userSettingsBusElements();

    // Registers "UserSettingsBus" with the spread layout.
    HostEngine();
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // --- Library -------------------------------------------------------------------------
    bool load(const std::string& libraryPath);
    void unload();
    bool loaded() const { return library_ != nullptr; }
    const std::optional<std::string>& error() const { return error_; }

    // --- Set-up for the next initialize ---------------------------------------------------
    // Parameter i is the block's parameter i + 1; the count handed over is one past the highest
    // index set (gaps are empty double arrays).
    void setUint8Parameter(std::size_t index, const std::vector<std::uint8_t>& values);
    void setInt8Parameter(std::size_t index, const std::vector<std::int8_t>& values);
    void setDoubleParameter(std::size_t index, const std::vector<double>& values);
    // A character array of the whole text, NUL characters included.
    void setStringParameter(std::size_t index, std::string_view utf8);
    void clearParameters();
    std::size_t parameterCount() const { return parameters_.size(); }

    // A bus type of the host, replacing one of the same name. Elements are of built-in types
    // (no nested buses); false, and nothing registered, otherwise or for an empty bus.
    bool registerBusType(std::string_view name, std::vector<BusElementDefinition> elements,
                         BusLayout layout = BusLayout::Spread);
    void removeBusType(std::string_view name);

    // Whether the host claims to generate code (simulation mode and ssRTWGenIsCodeGen).
    void setCodeGeneration(bool generating) { codeGeneration_ = generating; }
    void setEnvironmentAnswer(EnvironmentAnswer answer) { environmentAnswer_ = answer; }
    int environmentQueries() const { return environmentQueries_; }

    // --- Run -----------------------------------------------------------------------------
    bool initialize();
    bool start();
    // One base step: outputs, then update, at the current step's time and hits. A loop that
    // runs its plant between the two calls them one at a time: stepOutputs() (again at the same
    // step it only repeats the outputs), then stepUpdate(), which ends the step (it runs the
    // outputs first when they were not yet written in this step).
    bool step();
    bool stepOutputs();
    bool stepUpdate();
    bool run(std::uint64_t steps);
    // The block's update in the constant-rate task (tid CONSTANT_TID), without advancing.
    bool updateConstantTask();
    void terminate();
    bool running() const { return state_ == State::Running; }

    // Steps completed since start, and the time of the next step [s].
    std::uint64_t stepCount() const { return step_; }
    double time() const { return static_cast<double>(step_) * basePeriod_; }

    // --- The block as initialised ----------------------------------------------------------
    const std::string& blockName() const { return blockName_; }
    unsigned definedMethods() const;
    int expectedParameterCount() const;
    int numInputPorts() const;
    int numOutputPorts() const;
    int inputWidth(int port) const;
    int outputWidth(int port) const;
    DTypeId inputDataType(int port) const;
    DTypeId outputDataType(int port) const;
    bool inputBusAsStruct(int port) const;
    int numSampleTimes() const;
    double sampleTime(int index) const;
    double offsetTime(int index) const;
    unsigned options() const;

    // The host's data type table as the block sees it.
    DTypeId dataTypeId(std::string_view name) const;
    int dataTypeSize(DTypeId id) const;
    int busElementOffset(std::string_view busName, int element) const;

    // --- Signals ---------------------------------------------------------------------------
    bool setInput(int port, int element, double value);
    bool setInputs(int port, std::span<const double> values);
    // Writes a bus element of bus input port `port`, converted to the element's type; false for
    // an unknown element or a value the type cannot hold exactly.
    bool setBusElement(int port, std::string_view name, double value);
    bool setBusElement(int port, std::string_view name, std::int32_t value);
    bool setBusElementAt(int port, int element, double value);
    bool setBusElementAt(int port, int element, std::int32_t value);
    // The storage of a port that carries doubles, so that a caller that reads or writes it in
    // every step needs no lookup per call: valid from initialize until the next initialize or
    // unload (the engine neither moves nor writes it in between), empty for any other port.
    std::span<double> inputStorage(int port);
    std::span<const double> output(int port) const;
    const void* outputSignal(int port) const;

    // --- Work vectors (the block's state) ------------------------------------------------
    int numDWork() const;
    int dworkIndex(std::string_view name) const; // -1 when absent
    std::string dworkName(int index) const;
    int dworkWidth(int index) const;
    DTypeId dworkDataType(int index) const;
    void* dwork(int index) const;
    std::span<void* const> pwork() const;
    std::span<const int_T> iwork() const;
    void* userData() const;

private:
    enum class State { Unloaded, Loaded, Initialized, Running };

    struct MxArrayDeleter {
        void operator()(mxArray* array) const { mxDestroyArray(array); }
    };
    using MxArrayPtr = std::unique_ptr<mxArray, MxArrayDeleter>;

    struct BusType {
        std::string name;
        std::vector<BusElementDefinition> elements;
        BusLayout layout;
    };

    // 8-byte units, so every signal and work vector is aligned for any element type.
    using Storage = std::vector<std::uint64_t>;

    void fail(std::string text);
    // Runs one callback; false, with the block's text taken over, when it set an error status.
    bool callBlock(SfcnMethod method, int tid = 0) {
        *methodValue_ = static_cast<int32_T>(method);
        *tidValue_ = static_cast<int32_T>(tid);
        gateway_(0, nullptr, SFCN_GATEWAY_NUM_ARGUMENTS, arguments_.data());
        return sim_->errorStatus == nullptr || takeBlockError();
    }
    // The outputs and the update of one step: through the callbacks the gateway left in the
    // SimStruct, or through the gateway for a block that left none.
    bool runOutputs() {
        SimStruct* s = sim_.get();
        if (s->outputsMethod == nullptr) {
            return callBlock(SFCN_METHOD_OUTPUTS);
        }
        s->outputsMethod(s, 0);
        return s->errorStatus == nullptr || takeBlockError();
    }
    bool runUpdate() {
        SimStruct* s = sim_.get();
        if (s->outputsMethod == nullptr) {
            return callBlock(SFCN_METHOD_UPDATE);
        }
        if (s->updateMethod != nullptr) {
            s->updateMethod(s, 0);
        }
        return s->errorStatus == nullptr || takeBlockError();
    }
    bool takeBlockError();
    void buildDataTypes();
    bool checkSizes();
    bool checkSampleTimes();
    bool checkPorts(const SfcnPort* ports, int count, const char* kind);
    void allocateStorage();
    void fillBusInput(int port);
    // The hits of the current step. The fastest rate hits in every step; the slower ones are
    // worked out only at the steps where one of them hits, and cleared in the step after.
    void setHits() {
        if (quietSteps_ != 0) {
            --quietSteps_;
            if (slowerRatesHit_) {
                clearSlowerHits();
            }
        } else {
            setHitsOfEveryRate();
        }
        sim_->t = time();
    }
    void setHitsOfEveryRate();
    void clearSlowerHits();
    void stopAfterFailure(bool startSucceeded);
    void* busElementAddress(int port, int element, DTypeId* type) const;
    int busElementIndex(int port, std::string_view name) const;
    const SfcnDataType* findType(DTypeId id) const;
    void setParameter(std::size_t index, MxArrayPtr array);
    static int callFunction(void* context, int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                            const char* functionName);
    int answerEnvironmentQuery(int nlhs, mxArray* plhs[]);

    void* library_ = nullptr;
    SfcnMexFunction gateway_ = nullptr;
    std::string libraryPath_;
    State state_ = State::Unloaded;
    std::optional<std::string> error_;

    std::vector<MxArrayPtr> parameters_;
    std::vector<const mxArray*> parameterPointers_;
    std::vector<BusType> busTypes_;
    bool codeGeneration_ = false;
    EnvironmentAnswer environmentAnswer_ = EnvironmentAnswer::NotSimulationTarget;
    int environmentQueries_ = 0;

    // The table handed to the block; names live in typeNames_ (stable addresses).
    std::deque<std::string> typeNames_;
    std::vector<std::vector<SfcnBusElement>> busElements_;
    std::vector<SfcnDataType> dataTypes_;

    std::unique_ptr<SimStruct> sim_;
    SfcnHostServices services_{};
    MxArrayPtr handleArgument_;
    MxArrayPtr methodArgument_;
    MxArrayPtr tidArgument_;
    // The three arrays as the gateway takes them, and where the method and the tid go: set up
    // once at initialize, so that a call only writes two numbers.
    std::array<const mxArray*, SFCN_GATEWAY_NUM_ARGUMENTS> arguments_{};
    int32_T* methodValue_ = nullptr;
    int32_T* tidValue_ = nullptr;
    std::string blockName_;
    std::vector<std::string> dworkNames_;

    std::vector<Storage> inputs_;
    std::vector<Storage> outputs_;
    std::vector<Storage> dworks_;
    std::vector<real_T> rwork_;
    std::vector<int_T> iwork_;
    std::vector<void*> pwork_;

    std::vector<std::uint64_t> periodSteps_; // each rate's period in base steps
    std::vector<std::uint64_t> nextHit_;     // the step of each rate's next hit
    std::uint64_t quietSteps_ = 0;           // steps to come in which only the fastest rate hits
    bool slowerRatesHit_ = false;            // in the step before
    double basePeriod_ = 0.0;                // [s]
    std::uint64_t step_ = 0;
    bool outputsWritten_ = false; // in the step under way: its hits are set, its update is due
};
