#pragma once

#include "sim/engine/DeviceAnalysis.h"
#include "sim/engine/FirmwareLease.h"
#include "sim/engine/InverterBlock.h"
#include "sim/loop/Runner.h"
#include "sim/loop/Summary.h"
#include "sim/scenario/Scenario.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The block reported an error: at start, or at a step.
struct BlockFailure {
    std::string text; // the block's error text
    bool atStart = false;
    double time = 0.0; // [s] simulated when it stopped

    // As `veltrax run` says it (without its "veltrax run: " prefix).
    std::string message() const;
};

// A scenario's fault found only once the block runs (an unknown trace signal), or a value given
// to change that the scenario's checks refuse.
struct ScenarioFault {
    std::string text;
};

// Another block runs in this process, or this session is busy in another thread.
struct SessionBusy {
    std::string text;
};

// One run of the inverter block in the loop with the plant, for the Python package: the firmware
// lease, the block loaded by the host engine and the scenario runner, stepped as the caller
// wants. Nothing here runs the block differently from `veltrax run`: every step is the runner's.
class Session {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the block (throws BlockFailure, ScenarioFault or SessionBusy). Then either begin()
    // and steps, sets and gets, or one whole run with its trace (beginTrace()).
    Session(std::shared_ptr<const Scenario> scenario, const std::string& libraryPath);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The run's time 0: the scenario's values at 0 in the plant and the block.
    void begin();
    // n base steps; throws BlockFailure when the block reports an error (then and on every later
    // call). Safe to call without the interpreter lock: `claim` guards against a second thread.
    void step(std::uint64_t n);
    // As step(n), but returns at `deadline` too (between two steps): the steps done.
    std::uint64_t stepUntil(std::uint64_t n, Clock::time_point deadline);

    // The whole scenario from its time 0 with its trace, in parts that each end at a deadline
    // (so that the caller can look for a signal between them): beginTrace(), then traceUntil()
    // until it returns true. One row per trace instant goes into `rows`, column-major,
    // `rowCapacity` rows per column, time first; tracedRows() tells how many so far. A block
    // error ends it (summary().error says which).
    void beginTrace();
    bool traceUntil(double* rows, std::size_t rowCapacity, Clock::time_point deadline);
    std::size_t tracedRows() const { return traced_; }
    static std::size_t traceRows(const Scenario& scenario);

    // Changes scenario values now, given as TOML text with an event's keys (throws ScenarioFault).
    void set(const std::string& text);
    // The current value of a signal, probe or scenario value (grid.voltage) by name.
    using Value = std::variant<double, std::vector<double>, std::string, std::vector<GridHarmonic>>;
    Value get(const std::string& name) const;

    double time() const; // [s] of the next step
    std::uint64_t steps() const { return runner_->stepsDone(); }
    std::span<const TraceColumnInfo> columns() const { return runner_->columns(); }
    const Scenario& scenario() const { return *scenario_; }
    // summary.json as `veltrax run` writes it (for the steps so far, or at the end of a whole run),
    // with the same warnings.
    std::string summaryJson() const;
    // The block's error text once it reported one.
    std::optional<std::string> error() const;

    // Releases the block (its terminate) and the lease; the session is closed afterwards.
    void close();
    bool closed() const { return closed_; }

    // Marks the session busy for one call; throws SessionBusy when it already is, or when closed.
    class Claim {
    public:
        explicit Claim(Session& session);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        Session& session_;
    };

private:
    void throwIfFailed() const;

    std::shared_ptr<const Scenario> scenario_;
    FirmwareLease lease_;
    std::unique_ptr<InverterBlock> block_;
    std::unique_ptr<Runner> runner_;
    std::optional<Summary> final_; // after a whole run
    std::optional<DeviceAnalysis> device_; // what the warnings are judged against
    std::vector<std::string> warnings_;    // before the run, as `veltrax run` gives them
    std::size_t traced_ = 0;
    std::atomic<bool> busy_{false};
    bool closed_ = false;
};
