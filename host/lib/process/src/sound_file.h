// libsndfile behind one small class: a sound file open for reading or
// writing.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <string>

namespace ovmhost {

class SoundFile {
public:
    // Throws ProcessError "cannot read "<file>": <reason>".
    static SoundFile openForReading(const std::filesystem::path& file);
    // Takes over `fd`. Throws ProcessError naming `shownName`.
    static SoundFile openForWriting(int fd, const SF_INFO& format, const std::filesystem::path& shownName);

    SoundFile(SoundFile&& other) noexcept;
    SoundFile& operator=(SoundFile&& other) noexcept;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile();

    const SF_INFO& info() const noexcept { return info_; }
    // Interleaved float frames. read answers fewer than asked at the end of
    // the file; both throw ProcessError on a failure.
    sf_count_t read(float* frames, sf_count_t count);
    void write(const float* frames, sf_count_t count);
    // Flushes and closes; throws ProcessError when that fails.
    void close();

private:
    SoundFile(SNDFILE* file, const SF_INFO& info, std::filesystem::path name) noexcept;

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::filesystem::path name_;
};

// Whether libsndfile can write sound in `format` (major and minor format,
// rate and channels).
bool canWriteFormat(const SF_INFO& format) noexcept;
// "WAV (Microsoft), 32 bit float" for messages.
std::string formatName(int format);

}  // namespace ovmhost
