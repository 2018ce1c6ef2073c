// The progress of a file job on stderr, for process and patch run.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"

namespace ovmhost::cli {

// A bar on stderr, drawn only when stderr is a terminal, -q was not given
// and the job has run for more than half a second, redrawn at most ten
// times a second.
class ProgressBar {
public:
    ProgressBar(int64_t totalFrames, int32_t sampleRate)
        : enabled_(::isatty(STDERR_FILENO) == 1 && !quietWanted()), total_(totalFrames), rate_(sampleRate),
          start_(std::chrono::steady_clock::now()) {}
    ~ProgressBar() { clear(); }

    void update(int64_t frames) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(500) || now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        shown_ = true;
        const double seconds = rate_ > 0 ? static_cast<double>(frames) / rate_ : 0.0;
        if (total_ > 0) {
            constexpr int kWidth = 40;
            const double share = std::min(1.0, static_cast<double>(frames) / static_cast<double>(total_));
            const int filled = static_cast<int>(share * kWidth);
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(kWidth, '.');
            std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar.c_str(), static_cast<int>(share * 100.0),
                         seconds, static_cast<double>(total_) / rate_);
        } else {
            std::fprintf(stderr, "\r%.1f s processed", seconds);
        }
        std::fflush(stderr);
    }
    void clear() {
        if (!shown_) return;
        shown_ = false;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    int32_t rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace ovmhost::cli
