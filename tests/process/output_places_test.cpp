// Where ovmhost writes: devices and FIFOs in place, links followed, modes
// kept, and a full disk that fails every command loudly while the file
// that was there stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"

namespace process_test {
namespace {

namespace fs = std::filesystem;

const std::string kTapwell = ulma_test::kTapwellModule;
const std::string kCordwatch = ulma_test::kCordwatchModule;
// Stands in for an output that existed before the run. Where a run must fail, the file is compared
// with this text byte for byte, so a truncated or partly rewritten file shows up as well as a
// replaced one.
constexpr const char* kOldContent = "the file that was here before";

// A file that cannot be opened reads as an empty string, so an output that was deleted fails the
// comparison with kOldContent instead of throwing.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows symlinks, so for a link this is the mode of its target. The mask 07777 keeps the
// permission, set-id and sticky bits and drops the file type, which lets the result be compared
// with a plain octal mode such as 0640.
mode_t modeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// A folder holding in.wav, 20000 frames of mono float noise.
struct Folder {
    // Must stay declared before input: members are initialised in declaration order, and input's
    // path is built from this folder.
    ScratchFolder scratch;
    fs::path input = scratch / "in.wav";
    Sound sound;

    Folder() {
        sound.channels.push_back(testSignal(20000, 9));
        writeSound(input, sound);
    }
    // The list starts with the command name, not the program, as ovmhost() expects it; tests that
    // loop over commands use element 0 to say which one failed.
    std::vector<std::string> process(const fs::path& output) const {
        return {"process", kTapwell, "--plugin", kLowpass, input.string(), output.string()};
    }
};

TEST(OutputPlaces, DevNullIsWrittenInPlaceByEveryCommand) {
    const Folder folder;
    for (const auto& arguments :
         {folder.process("/dev/null"),
          std::vector<std::string>{"response", kTapwell, "--plugin", kLowpass, "-o", "/dev/null", "--csv", "/dev/null"},
          std::vector<std::string>{"render", kCordwatch, "--plugin", "Orvo Cordwatch", "-o", "/dev/null"}}) {
        const auto run = ovmhost(arguments);
        EXPECT_EQ(run.exitStatus, 0) << arguments[0] << ": " << run.err;
        // Checked after each run, so a failure names the command at fault. Writing a new file and
        // renaming it over the path would leave a regular file here, which S_ISCHR detects.
        struct stat status {};
        ASSERT_EQ(::stat("/dev/null", &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << arguments[0] << " replaced /dev/null";
    }
}

TEST(OutputPlaces, AFullDeviceFailsAndSaysTheStreamIsIncomplete) {
    const Folder folder;
    // Every write to /dev/full fails with ENOSPC. A device is written in place and has no old
    // content to keep, so the expected message speaks of an incomplete stream, not of an unchanged
    // file.
    const auto run = ovmhost(folder.process("/dev/full"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("cannot write \"/dev/full\": No space left on device; what was streamed so far is incomplete"),
              std::string::npos)
        << run.err;
}

// The bytes a FIFO carries, read on a thread while ovmhost writes them.
class FifoReader {
public:
    // The FIFO is made before the thread starts, so it exists for both the reader and an ovmhost
    // launched after the constructor. Opening a FIFO for reading blocks until a writer opens it,
    // hence the separate thread. The path is captured by value because callers pass a temporary;
    // the object itself is captured by pointer and must outlive the thread.
    explicit FifoReader(const fs::path& fifo) {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        thread_ = std::thread([this, fifo] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            char buffer[65536];
            // read returns 0 once the last writer has closed the FIFO, which ends the loop, as
            // does an error. If the open failed, fd is negative and nothing is read.
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes_.append(buffer, n);
            if (fd >= 0) ::close(fd);
        });
    }
    // Waits for the end of the stream, and only then touches bytes_, which the thread appends to
    // without a lock. Call it exactly once, before the object is destroyed: destroying a
    // std::thread that is still joinable terminates the whole test program.
    std::string finish() {
        thread_.join();
        return bytes_;
    }

private:
    std::thread thread_;
    std::string bytes_;
};

TEST(OutputPlaces, AFifoIsStreamedInAStreamableContainer) {
    const Folder folder;
    // The same job written to a regular file gives the reference for the streamed result.
    ASSERT_EQ(ovmhost(folder.process(folder.scratch / "file.au")).exitStatus, 0);
    FifoReader reader(folder.scratch / "stream.au");
    const auto run = ovmhost(folder.process(folder.scratch / "stream.au"));
    // Joined before the exit status is asserted, because a failing ASSERT returns from the test
    // and would destroy the reader with its thread still running.
    const std::string streamed = reader.finish();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // readSound opens it by path.
    std::ofstream(folder.scratch / "streamed.au", std::ios::binary) << streamed;
    const Sound viaFifo = readSound(folder.scratch / "streamed.au");
    const Sound viaFile = readSound(folder.scratch / "file.au");
    ASSERT_EQ(viaFifo.channels.size(), 1u);
    // Compares decoded samples, not file bytes, so the headers of the two files are free to
    // differ.
    EXPECT_EQ(viaFifo.channels, viaFile.channels);
    struct stat status {};
    ASSERT_EQ(::stat((folder.scratch / "stream.au").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
}

TEST(OutputPlaces, AFifoIsRefusedForAContainerThatMustSeek) {
    const Folder folder;
    FifoReader reader(folder.scratch / "stream.wav");
    const auto run = ovmhost(folder.process(folder.scratch / "stream.wav"));
    // No byte may reach the reader: the refusal has to come before any header or audio is written.
    EXPECT_EQ(reader.finish(), "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("WAV (Microsoft) needs an output it can seek in"), std::string::npos) << run.err;
}

TEST(OutputPlaces, ASymlinkIsFollowedAndItsTargetReplacedKeepingItsMode) {
    const Folder folder;
    fs::create_directory(folder.scratch / "sub");
    const fs::path target = folder.scratch / "sub" / "real.wav";
    std::ofstream(target) << kOldContent;
    ::chmod(target.c_str(), 0640);
    // The link text is relative and resolves against the folder holding the link, not the working
    // directory, so ovmhost has to resolve it the same way to find the target.
    fs::create_symlink("sub/real.wav", folder.scratch / "link.wav");

    const auto run = ovmhost(folder.process(folder.scratch / "link.wav"));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder.scratch / "link.wav"));
    EXPECT_EQ(fs::read_symlink(folder.scratch / "link.wav"), "sub/real.wav");
    EXPECT_EQ(readSound(target).frames(), 20000);
    EXPECT_EQ(modeOf(target), 0640u);
    // A temporary file left beside the link would appear in this list.
    EXPECT_EQ(folder.scratch.entries(), (std::vector<std::string>{"in.wav", "link.wav", "sub"}));
}

TEST(OutputPlaces, ADanglingSymlinkGetsItsTargetCreated) {
    const Folder folder;
    // The link exists but its target does not, so the output has to be created at the place the
    // link names, with the link itself kept.
    fs::create_symlink(folder.scratch / "made.wav", folder.scratch / "link.wav");
    ASSERT_EQ(ovmhost(folder.process(folder.scratch / "link.wav")).exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(folder.scratch / "link.wav"));
    EXPECT_EQ(readSound(folder.scratch / "made.wav").frames(), 20000);
}

TEST(OutputPlaces, AReplacedFileKeepsItsModeAndANewOneGetsTheUsualOne) {
    const Folder folder;
    // 0604 is not what a new file gets under a common umask (022 gives 0644), so the check below
    // cannot pass merely because a fresh file took the old one's place.
    const fs::path existing = folder.scratch / "existing.wav";
    std::ofstream(existing) << kOldContent;
    ::chmod(existing.c_str(), 0604);
    ASSERT_EQ(ovmhost(folder.process(existing)).exitStatus, 0);
    EXPECT_EQ(modeOf(existing), 0604u);

    // umask can only be read by setting it, so it is set to 0 and put straight back, before
    // ovmhost starts and inherits it. With a mask of 022 the new file is expected to have 0666 &
    // ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(ovmhost(folder.process(folder.scratch / "new.wav")).exitStatus, 0);
    EXPECT_EQ(modeOf(folder.scratch / "new.wav"), 0666u & ~mask);
}

struct FullDiskCase {
    const char* name;
    std::vector<std::string> arguments;  // {in}, {out} and {dir} stand for paths in the folder
    const char* output;                  // the file that must stay as it was
    long limit;                          // bytes any file may grow to
};

std::ostream& operator<<(std::ostream& out, const FullDiskCase& c) { return out << c.name; }

// Replaces the first {in} and the first {dir} in each argument and passes the others through
// unchanged. With the folder at /tmp/x, "{dir}/out/plot.png" becomes "/tmp/x/out/plot.png". The
// loop copies each argument, so the shared test parameter is not modified.
std::vector<std::string> substituted(const std::vector<std::string>& arguments, const Folder& folder) {
    std::vector<std::string> out;
    for (std::string argument : arguments) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", folder.input.string()},
                                         {"{dir}", folder.scratch.path().string()}}) {
            const auto at = argument.find(key);
            if (at != std::string::npos) argument.replace(at, key.size(), value);
        }
        out.push_back(argument);
    }
    return out;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// A file-size limit fails the writes as a full disk does: each command
// exits non-zero, names the file and the reason, and leaves the old file.
TEST_P(FullDisk, FailsLoudlyAndLeavesTheOldFile) {
    const FullDiskCase& c = GetParam();
    const Folder folder;
    // The output gets a folder of its own, so the listing at the end need not allow for in.wav.
    fs::create_directory(folder.scratch / "out");
    const fs::path output = folder.scratch / "out" / c.output;
    std::ofstream(output) << kOldContent;

    std::vector<std::string> command{ulma_test::kOvmhost};
    for (const std::string& argument : substituted(c.arguments, folder)) command.push_back(argument);
    const auto run = ulma_test::runProcess(command, {.fileSizeLimit = c.limit});
    // Passing a file-size limit raises SIGXFSZ, which by default ends the process. A normal exit
    // shows that ovmhost got the failed write as an error (EFBIG, "File too large") and could
    // report it.
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("cannot write \"" + output.string() +
                           "\": File too large; nothing was written, the existing file is unchanged"),
              std::string::npos)
        << run.err;
    // Standard output must not claim success for a file that was never replaced.
    EXPECT_EQ(run.out.find("wrote " + output.string()), std::string::npos) << run.out;
    EXPECT_EQ(contents(output), kOldContent);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.scratch / "out")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{c.output});
}

// Each limit has to lie below the size of the output it is meant to stop: in the Process case
// 20000 float frames take 80000 bytes against 32 << 10 = 32768. ResponseCsv sends its image to
// /dev/null, so only the CSV can hit the limit. Demo is given a folder and picks its own file
// names, so its case names the file expected to fail.
INSTANTIATE_TEST_SUITE_P(
    Commands, FullDisk,
    ::testing::Values(
        FullDiskCase{"Process", {"process", kTapwell, "--plugin", kLowpass, "{in}", "{dir}/out/out.wav"}, "out.wav",
                     32 << 10},
        FullDiskCase{"ResponseImage",
                     {"response", kTapwell, "--plugin", kLowpass, "-o", "{dir}/out/plot.png"}, "plot.png", 16 << 10},
        FullDiskCase{"ResponseCsv",
                     {"response", kTapwell, "--plugin", kLowpass, "-o", "/dev/null", "--csv", "{dir}/out/plot.csv"},
                     "plot.csv", 16 << 10},
        FullDiskCase{"Render", {"render", kCordwatch, "--plugin", "Orvo Cordwatch", "-o", "{dir}/out/view.png"},
                     "view.png", 1 << 10},
        FullDiskCase{"Demo", {"demo", "-o", "{dir}/out"}, "test_signal.wav", 64 << 10}),
    [](const auto& info) { return info.param.name; });

// A real full filesystem: a small tmpfs, where this process may mount one.
TEST(OutputPlaces, ANearlyFullFilesystemFailsAndLeavesTheOldFile) {
    const Folder folder;
    const fs::path small = folder.scratch / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "skipped: cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    // Declared after folder and therefore destroyed first, so the tmpfs is detached before the
    // scratch folder goes, also when an ASSERT returns early. MNT_DETACH lets the unmount succeed
    // even if something still has the mount in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // 20000 float frames fit in 256 KiB twice over; 200000 do not.
    const fs::path output = small / "out.wav";
    const auto fits = ovmhost({"process", kTapwell, "--plugin", kLowpass, folder.input.string(), output.string()});
    ASSERT_EQ(fits.exitStatus, 0) << fits.err;
    Sound longer;
    longer.channels.push_back(testSignal(200000, 4));
    // The long input lies outside the tmpfs, so only ovmhost's output meets the size limit: about
    // 800000 bytes against 256 KiB = 262144, part of which the first output already fills.
    writeSound(folder.scratch / "long.wav", longer);
    const auto full = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder.scratch / "long.wav").string(),
                               output.string()});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_NE(full.err.find("No space left on device; nothing was written, the existing file is unchanged"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(readSound(output).frames(), 20000) << "the complete first output is still there";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out.wav"});
}

// Both formats are libsndfile codes, a container type ORed with a sample encoding.
struct ContainerCase {
    const char* name;
    int inputFormat;
    const char* output;
    int expectedFormat;
};

std::ostream& operator<<(std::ostream& out, const ContainerCase& c) { return out << c.name; }

class Container : public ::testing::TestWithParam<ContainerCase> {};

// As sox users expect: the extension picks the container, the encoding
// stays the input's where the container holds it, else the nearest.
TEST_P(Container, FollowsTheOutputsExtension) {
    const ContainerCase& c = GetParam();
    ScratchFolder folder;
    Sound input;
    input.format = c.inputFormat;
    input.channels.push_back(testSignal(3000, 2));
    writeSound(folder / "in.wav", input);
    const auto run = ovmhost({"process", kTapwell, "--plugin", kLowpass, (folder / "in.wav").string(),
                              (folder / c.output).string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Sound output = readSound(folder / c.output);
    // The masks keep the container and the encoding and drop the remaining bits, such as byte
    // order, which the cases do not specify.
    EXPECT_EQ(output.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expectedFormat)
        << std::hex << output.format;
    EXPECT_EQ(output.frames(), 3000);
}

// FLAC stores integer samples only, so float input is expected as 24 bit while 16-bit input stays
// as it is. "OUT.WAV" shows that the extension's case does not matter, and "out" that a name
// without one falls back to the input's container.
INSTANTIATE_TEST_SUITE_P(
    Extensions, Container,
    ::testing::Values(
        ContainerCase{"FloatToFlacIs24Bit", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        ContainerCase{"Pcm16ToFlacStays16Bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac",
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ContainerCase{"FloatToAiffStaysFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aiff",
                      SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        ContainerCase{"FloatToAuStaysFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
        ContainerCase{"Pcm24ToOggIsVorbis", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        ContainerCase{"UpperCaseExtension", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "OUT.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        ContainerCase{"NoExtensionKeepsTheInputs", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out",
                      SF_FORMAT_WAV | SF_FORMAT_PCM_24}),
    [](const auto& info) { return info.param.name; });

TEST(Container, AnUnknownExtensionIsRefusedListingTheKnownOnes) {
    const Folder folder;
    const auto run = ovmhost(folder.process(folder.scratch / "out.wvx"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("the extension \".wvx\" names no sound format libsndfile writes; known: "), std::string::npos)
        << run.err;
    // The leading ", " ties each name to the start of a list entry, so "au" cannot be matched
    // inside another word.
    for (const char* known : {"aiff", "au", "flac", "ogg", "wav"})
        EXPECT_NE(run.err.find(std::string(", ") + known), std::string::npos) << known;
    EXPECT_EQ(folder.scratch.entries(), std::vector<std::string>{"in.wav"});
}

}  // namespace
}  // namespace process_test
