// libsndfile behind one small class: a sound file open for reading or
// writing, with libsndfile's faults turned into plain messages that name
// the file.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ovmhost {

class OutputFile;

// libsndfile's functions, from the library loaded when a sound file is first
// opened or a format looked up rather than with the program: the commands
// that read no sound (info, list, validate, --version) then map none of it,
// nor the seven codec libraries it brings. Throws ProcessError when
// libsndfile cannot be loaded.
struct SoundLibrary {
    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) openFd;
    decltype(&::sf_open_virtual) openVirtual;
    decltype(&::sf_close) close;
    decltype(&::sf_readf_float) readFloat;
    decltype(&::sf_writef_float) writeFloat;
    decltype(&::sf_command) command;
    decltype(&::sf_error) error;
    decltype(&::sf_strerror) errorText;
    decltype(&::sf_error_number) errorNumberText;
    decltype(&::sf_format_check) formatCheck;
};
const SoundLibrary& soundLibrary();

// The sample rates a sound file may have here: from 1 Hz to 1 MHz.
inline constexpr int kMaxSampleRate = 1000000;

class SoundFile {
public:
    // Throws ProcessError "cannot read "<file>": <reason>" for a file that
    // is missing, not a sound file, damaged, or declares no channels or a
    // sample rate outside 1 to kMaxSampleRate.
    static SoundFile openForReading(const std::filesystem::path& file);
    // Encodes into `output` in `format`. Seekable outputs are written
    // through checked callbacks, so that a failure of any write, the
    // header's at the end included, is seen; streams are written as
    // libsndfile streams them. Throws ProcessError naming the file.
    static SoundFile openForWriting(OutputFile& output, const SF_INFO& format);

    SoundFile(SoundFile&& other) noexcept;
    SoundFile& operator=(SoundFile&& other) noexcept;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile();

    const SF_INFO& info() const noexcept { return info_; }
    // For a file whose header claims more sound than it holds: "<file> ends
    // after N frames; its header claims M", known when it was opened.
    const std::optional<std::string>& truncation() const noexcept { return truncation_; }

    // Interleaved float frames. read answers fewer than asked at the end of
    // the file; both throw ProcessError on a failure.
    sf_count_t read(float* frames, sf_count_t count);
    void write(const float* frames, sf_count_t count);
    // Flushes and closes; throws ProcessError when that or any write
    // before it failed.
    void close();

private:
    struct Output;
    SoundFile() = default;
    [[noreturn]] void failWrite(const std::string& reason);

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::filesystem::path name_;
    std::optional<std::string> truncation_;
    std::unique_ptr<Output> output_;  // writing: where the bytes go
};

// Whether libsndfile can write sound in `format` (major and minor format,
// rate and channels).
bool canWriteFormat(const SF_INFO& format) noexcept;
// "WAV (Microsoft), 32 bit float" for messages.
std::string formatName(int format);
// Whether samples in this format's encoding are stored as floating point,
// so that values beyond full scale survive.
bool isFloatEncoding(int format) noexcept;

// The format a file named `output` is written in, for sound in `input`'s
// format: the container follows the extension (case does not matter; none
// keeps the input's), and the encoding stays the input's where the
// container takes it, else the container's nearest. Throws ProcessError for
// an unknown extension, listing the known ones.
SF_INFO outputFormatFor(const SF_INFO& input, const std::filesystem::path& output);
// The extensions outputFormatFor knows, "aif, aiff, au, ...".
std::string knownExtensions();

}  // namespace ovmhost
