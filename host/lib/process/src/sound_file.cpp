#include "sound_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

SoundFile::SoundFile(SNDFILE* file, const SF_INFO& info, std::filesystem::path name) noexcept
    : file_(file), info_(info), name_(std::move(name)) {}

SoundFile SoundFile::openForReading(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error))
        throw ProcessError("cannot read " + inQuotes(file) + ": it is a directory");
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (!handle) {
        const bool exists = std::filesystem::exists(file, error);
        throw ProcessError("cannot read " + inQuotes(file) + ": " +
                           (exists ? std::string(sf_strerror(nullptr)) : std::string("no such file")));
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(handle);
        throw ProcessError("cannot read " + inQuotes(file) + ": it declares " + std::to_string(info.channels) +
                           " channels at " + std::to_string(info.samplerate) + " Hz");
    }
    return SoundFile(handle, info, file);
}

SoundFile SoundFile::openForWriting(int fd, const SF_INFO& format, const std::filesystem::path& shownName) {
    SF_INFO info = format;
    info.frames = 0;
    SNDFILE* handle = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    // A float file's peak chunk would cost a pass over every sample written;
    // it is optional, and nothing here reads it.
    if (handle) sf_command(handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!handle) {
        ::close(fd);
        throw ProcessError("cannot write " + inQuotes(shownName) + ": " + sf_strerror(nullptr));
    }
    // Samples beyond full scale are clipped rather than wrapped when the
    // format stores integers.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return SoundFile(handle, info, shownName);
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), info_(other.info_), name_(std::move(other.name_)) {}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
    if (this != &other) {
        if (file_) sf_close(file_);
        file_ = std::exchange(other.file_, nullptr);
        info_ = other.info_;
        name_ = std::move(other.name_);
    }
    return *this;
}

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
}

sf_count_t SoundFile::read(float* frames, sf_count_t count) {
    const sf_count_t got = sf_readf_float(file_, frames, count);
    if (got < count && sf_error(file_) != SF_ERR_NO_ERROR)
        throw ProcessError("cannot read " + inQuotes(name_) + ": " + sf_strerror(file_));
    return got < 0 ? 0 : got;
}

void SoundFile::write(const float* frames, sf_count_t count) {
    if (count <= 0) return;
    const sf_count_t put = sf_writef_float(file_, frames, count);
    if (put != count) {
        const int error = errno;
        const std::string reason = sf_error(file_) != SF_ERR_NO_ERROR ? sf_strerror(file_) : errnoText(error);
        throw ProcessError("cannot write " + inQuotes(name_) + ": " + reason);
    }
}

void SoundFile::close() {
    if (!file_) return;
    const int result = sf_close(std::exchange(file_, nullptr));
    if (result != 0) throw ProcessError("cannot write " + inQuotes(name_) + ": " + sf_error_number(result));
}

bool canWriteFormat(const SF_INFO& format) noexcept {
    SF_INFO info = format;
    info.frames = 0;
    return sf_format_check(&info) != 0;
}

std::string formatName(int format) {
    std::string text;
    for (const int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
        SF_FORMAT_INFO info{};
        info.format = part;
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
            if (!text.empty()) text += ", ";
            text += info.name;
        }
    }
    return text.empty() ? "format 0x" + std::to_string(format) : text;
}

}  // namespace ovmhost
