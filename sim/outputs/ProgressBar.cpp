#include "sim/outputs/ProgressBar.h"

#include <algorithm>
#include <unistd.h>

namespace {
constexpr auto showAfter = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(100);
constexpr int width = 40;
} // namespace

ProgressBar::ProgressBar(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled), start_(Clock::now()), lastDraw_(start_) {}

ProgressBar ProgressBar::forStderr() {
    return ProgressBar(stderr, ::isatty(STDERR_FILENO) == 1);
}

void ProgressBar::update(double done, double total) {
    if (!enabled_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - start_ < showAfter || (shown_ && now - lastDraw_ < redrawEvery)) {
        return;
    }
    lastDraw_ = now;
    shown_ = true;
    const double fraction = total > 0.0 ? std::clamp(done / total, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[width] = '\0';
    std::fprintf(stream_, "\r[%s] %3d%%  %.3f s of %.3f s", bar, static_cast<int>(fraction * 100.0),
                 done, total);
    std::fflush(stream_);
}

void ProgressBar::finish() {
    if (shown_) {
        std::fprintf(stream_, "\r%*s\r", width + 40, "");
        std::fflush(stream_);
        shown_ = false;
    }
}
