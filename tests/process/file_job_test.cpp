// A file job stopped half-way, in the host library: cancelled between
// chunks, or its writer failing, while the reader and writer threads are
// both at work (or, for a short input, on the job's own thread). Either way
// run() throws, the threads stop, and neither the output nor its temporary
// file is left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "ovmhost/file_job.h"
#include "ovmhost/process_error.h"
#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

// Mono input long enough for several chunks of 131072 frames.
constexpr int64_t kFrames = 5 * 131072 + 777;

ovmhost::FileJob job(const ScratchFolder& folder) {
    ovmhost::FileJob j;
    j.moduleFile = ulma_test::kTapwellModule;
    j.pluginId = kLowpass;
    j.inputs = {folder / "in.wav"};
    j.outputs = {folder / "out.wav"};
    return j;
}

void writeInput(const ScratchFolder& folder, int channels, int64_t frames = kFrames) {
    Sound input;
    for (int c = 0; c < channels; ++c) input.channels.push_back(testSignal(frames / channels, 3u + c));
    writeSound(folder / "in.wav", input);
}

struct CancelCase {
    const char* name;
    int channels;
    int afterChunks;  // progress reports before the flag is set
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c) { return out << c.name; }

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, StopsTheJobAndLeavesNoOutput) {
    const CancelCase& c = GetParam();
    ScratchFolder folder;
    writeInput(folder, c.channels);
    std::atomic<bool> cancel{false};
    int reports = 0;
    const auto progress = [&](int64_t) {
        if (++reports == c.afterChunks) cancel.store(true);
    };
    {
        // The temporary file goes with the processor.
        ovmhost::FileProcessor processor(job(folder));
        try {
            processor.run(progress, &cancel);
            ADD_FAILURE() << "the job ran to its end";
        } catch (const ovmhost::ProcessError& error) {
            EXPECT_STREQ(error.what(), "interrupted");
        }
    }
    EXPECT_EQ(reports, c.afterChunks);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Points, Cancel,
                         ::testing::Values(CancelCase{"FirstChunk", 1, 1}, CancelCase{"ThirdChunk", 1, 3},
                                           CancelCase{"LastChunk", 1, 6}, CancelCase{"StereoSecondChunk", 2, 2}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// Caps the size of files this process writes, so that writing fails with
// EFBIG instead of raising SIGXFSZ; both come back at the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

struct WriteFailureCase {
    const char* name;
    int channels;
    int64_t frames;
    rlim_t limit;  // bytes the output may hold
};

std::ostream& operator<<(std::ostream& out, const WriteFailureCase& c) { return out << c.name; }

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A long input is written by the writer thread; a short one, in one chunk,
// on the thread that runs the job.
TEST_P(WriteFailure, StopsTheJobAndLeavesNoOutput) {
    const WriteFailureCase& c = GetParam();
    ScratchFolder folder;
    writeInput(folder, c.channels, c.frames);
    {
        ovmhost::FileProcessor processor(job(folder));
        FileSizeLimit limit(c.limit);
        try {
            processor.run();
            ADD_FAILURE() << "the job ran to its end";
        } catch (const ovmhost::ProcessError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("cannot write \"" + (folder / "out.wav").string() + "\": ", 0), 0u)
                << error.what();
        }
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

// Room for the header and part of the first chunk (or of the whole short
// input).
INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailure,
                         ::testing::Values(WriteFailureCase{"Long", 1, kFrames, 256 * 1024},
                                           WriteFailureCase{"LongStereo", 2, kFrames, 256 * 1024},
                                           WriteFailureCase{"Short", 1, 4410, 4096},
                                           WriteFailureCase{"ShortStereo", 2, 4410, 4096}),
                         [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace process_test
