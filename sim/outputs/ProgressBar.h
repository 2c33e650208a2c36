#pragma once

#include <chrono>
#include <cstdio>

// A progress bar on a terminal for runs that take a while: it appears once a run has taken a
// second of wall time, is redrawn at most ten times a second and is wiped at the end. Disabled,
// it prints nothing.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, bool enabled);
    // For stderr when it is a terminal.
    static ProgressBar forStderr();

    void update(double done, double total); // [s] simulated so far and in all
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};
