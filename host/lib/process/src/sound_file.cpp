/*
 * Reads and writes sound files through libsndfile, which is loaded on first use and called through
 * the function table soundLibrary() returns. A SoundFile owns one open handle: openForReading()
 * checks the header before any samples are read, and openForWriting() encodes into an OutputFile.
 * Writing runs in a fixed order, as writeSoundFile() shows: check the format, open, write, close,
 * then commit the output. outputFormatFor() chooses the format beforehand, taking the container
 * from the file's extension and the encoding nearest to the input's.
 */
#include "sound_file.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ovmhost/file_job.h"
#include "ovmhost/output_file.h"
#include "ovmhost/process_error.h"
#include "ovmhost/sound_log.h"
#include "ovmhost/sound_writer.h"

namespace ovmhost {

namespace {

// libsndfile's log of how it read a header, one line per field.
std::string headerLog(SNDFILE* file) {
    // Not cleared: libsndfile writes the log as a string and answers its
    // length, and only the pages it writes are touched.
    constexpr int kSize = 16384;
    const std::unique_ptr<char[]> log(new char[kSize]);
    const int n = soundLibrary().command(file, SFC_GET_LOG_INFO, log.get(), kSize);
    // The clamp keeps a negative or too large answer from reaching outside the buffer.
    return std::string(log.get(), static_cast<std::size_t>(std::clamp(n, 0, kSize - 1)));
}

// libsndfile's text without its "Error : " prefix, as the end of a sentence.
std::string plainText(const char* text) {
    std::string plain = text ? text : "unknown failure";
    for (const char* prefix : {"Error : ", "Internal error : "})
        if (plain.rfind(prefix, 0) == 0) plain.erase(0, std::strlen(prefix));
    while (!plain.empty() && (plain.back() == '.' || plain.back() == ' ')) plain.pop_back();
    // Lowered because the text follows a colon: "Error : Bad thing." comes out as "bad thing".
    if (!plain.empty()) plain[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(plain[0])));
    return plain;
}

// Why libsndfile did not open `file` for reading, in the reader's words.
std::string openFailure(int error, int savedErrno) {
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "it is not a sound file in a format libsndfile reads";
    // If errno was not set, EIO stands in, since strerror(0) would report success.
    case SF_ERR_SYSTEM: return std::strerror(savedErrno ? savedErrno : EIO);
    case SF_ERR_MALFORMED_FILE: return "its header is damaged";
    case SF_ERR_UNSUPPORTED_ENCODING: return "its samples are in an encoding libsndfile cannot decode";
    default: break;
    }
    // A header with a rate or channel count libsndfile cannot hold ends
    // here; its log still says what the header gave.
    const std::string log = headerLog(nullptr);
    const auto rate = loggedNumber(log, "Sample rate");
    const auto channels = loggedNumber(log, "Channels");
    if (rate && (*rate < 1 || *rate > kMaxSampleRate))
        return "its header gives a sample rate of " + std::to_string(*rate) + " Hz; a sound file's rate must be 1 to " +
               std::to_string(kMaxSampleRate) + " Hz";
    if (channels && *channels < 1)
        return "its header gives " + std::to_string(*channels) + " channels";
    return plainText(soundLibrary().errorNumberText(error));
}

// "<file> ends after N frames; its header claims M" when the header's data
// size is larger than what the file holds.
std::optional<std::string> truncationOf(SNDFILE* handle, const SF_INFO& info, const std::filesystem::path& file) {
    const std::string log = headerLog(handle);
    const auto size = loggedDataSize(log);
    if (!size) return std::nullopt;
    const double claimed = size->claimed;
    const double found = size->found;
    // Sizes that agree mean a whole file. Requiring found to be above zero also protects the
    // division below.
    if (!(claimed > found) || found <= 0 || info.frames <= 0) return std::nullopt;
    // The frame count is scaled by the ratio of the sizes: 1000 frames with 8000 claimed and 4000
    // found gives 2000.
    const auto claimedFrames = static_cast<long long>(std::llround(static_cast<double>(info.frames) * claimed / found));
    return inQuotes(file) + " ends after " + std::to_string(info.frames) + " frames; its header claims " +
           std::to_string(claimedFrames) + " (the file is cut short; its frames are processed)";
}

}  // namespace

// The table is filled once, on the first call, even if several threads make it together. If
// loading throws, the static stays unset and the next call tries again.
const SoundLibrary& soundLibrary() {
    static const SoundLibrary library = [] {
        // Found as the loader would find it at start-up, and bound as it
        // would be, function by function on first call: binding all of it
        // and its codecs at once costs more than a short job.
        void* handle = ::dlopen("libsndfile.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            throw ProcessError(std::string("cannot load libsndfile: ") + (why ? why : "unknown loader error"));
        }
        // A missing function is reported here by name, while loading, rather than showing up later
        // as a call through a null pointer.
        const auto find = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function) throw ProcessError(std::string("libsndfile.so.1 lacks ") + name);
        };
        // Kept loaded for the program's life.
        SoundLibrary found{};
        find(found.open, "sf_open");
        find(found.openFd, "sf_open_fd");
        find(found.openVirtual, "sf_open_virtual");
        find(found.close, "sf_close");
        find(found.readFloat, "sf_readf_float");
        find(found.writeFloat, "sf_writef_float");
        find(found.command, "sf_command");
        find(found.error, "sf_error");
        find(found.errorText, "sf_strerror");
        find(found.errorNumberText, "sf_error_number");
        find(found.formatCheck, "sf_format_check");
        return found;
    }();
    return library;
}

// Where an encoder's bytes go: the output's descriptor, behind libsndfile's
// virtual I/O for a seekable output, so that every write is checked.
struct SoundFile::Output {
    OutputFile* file = nullptr;
    int error = 0;  // the first failed write's errno

    // libsndfile hands the callbacks back the Output pointer given on opening. A failed fstat is
    // answered as length 0.
    static sf_count_t length(void* self) {
        struct stat status {};
        return ::fstat(static_cast<Output*>(self)->file->fd(), &status) == 0 ? status.st_size : 0;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        return ::lseek(static_cast<Output*>(self)->file->fd(), offset, whence);
    }
    static sf_count_t read(void* data, sf_count_t count, void* self) {
        for (;;) {
            const ssize_t got = ::read(static_cast<Output*>(self)->file->fd(), data, static_cast<std::size_t>(count));
            // A read broken off by a signal is repeated; any other failure is answered as 0 bytes,
            // as at the end of the file.
            if (got >= 0 || errno != EINTR) return got < 0 ? 0 : got;
        }
    }
    // Carries on after partial writes and signals until everything is out or a write fails. The
    // short count tells libsndfile of the failure, and error keeps the cause for SoundFile to
    // report.
    static sf_count_t write(const void* data, sf_count_t count, void* self) {
        auto& out = *static_cast<Output*>(self);
        const char* bytes = static_cast<const char*>(data);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t put = ::write(out.file->fd(), bytes + done, static_cast<std::size_t>(count - done));
            if (put < 0 && errno == EINTR) continue;
            // A write that takes 0 bytes sets no errno, so it is treated as EIO; repeating it
            // could loop without end.
            if (put <= 0) {
                // Only the first failure is kept, so later ones cannot hide the cause.
                if (!out.error) out.error = put < 0 ? errno : EIO;
                break;
            }
            done += put;
        }
        return done;
    }
    static sf_count_t tell(void* self) { return ::lseek(static_cast<Output*>(self)->file->fd(), 0, SEEK_CUR); }
};

SoundFile SoundFile::openForReading(const std::filesystem::path& file) {
    const std::string prefix = "cannot read " + inQuotes(file) + ": ";
    struct stat status {};
    // Asking the system first gives its own reason, such as a missing file, and lets a directory
    // be named as such before libsndfile tries to open it.
    if (::stat(file.c_str(), &status) != 0) throw ProcessError(prefix + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw ProcessError(prefix + "it is a directory");

    SoundFile sound;
    sound.name_ = file;
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
    errno = 0;
    sound.file_ = soundLibrary().open(file.c_str(), SFM_READ, &sound.info_);
    if (!sound.file_) {
        // Saved at once, as the library calls that follow may change errno.
        const int savedErrno = errno;
        throw ProcessError(prefix + openFailure(soundLibrary().error(nullptr), savedErrno));
    }
    const SF_INFO& info = sound.info_;
    if (info.channels < 1) throw ProcessError(prefix + "it declares " + std::to_string(info.channels) + " channels");
    if (info.samplerate < 1 || info.samplerate > kMaxSampleRate)
        throw ProcessError(prefix + "its header gives a sample rate of " + std::to_string(info.samplerate) +
                           " Hz; a sound file's rate must be 1 to " + std::to_string(kMaxSampleRate) + " Hz");
    // A file cut short is not an error here: the message is only stored, and the frames that exist
    // can still be read.
    sound.truncation_ = truncationOf(sound.file_, info, file);
    return sound;
}

// Only a pointer to output is kept, so it must outlive the SoundFile, including the close, which
// still writes.
SoundFile SoundFile::openForWriting(OutputFile& output, const SF_INFO& format) {
    SoundFile sound;
    sound.name_ = output.path();
    sound.info_ = format;
    sound.info_.frames = 0;
    // Allocated on its own because libsndfile keeps its address; moving the SoundFile moves the
    // pointer and leaves the object where it is.
    sound.output_ = std::make_unique<Output>();
    sound.output_->file = &output;
    if (output.seekable()) {
        static SF_VIRTUAL_IO io{&Output::length, &Output::seek, &Output::read, &Output::write, &Output::tell};
        sound.file_ = soundLibrary().openVirtual(&io, SFM_WRITE, &sound.info_, sound.output_.get());
    } else {
        // libsndfile streams the formats it can into a pipe on its own; it
        // refuses the others.
        sound.file_ = soundLibrary().openFd(output.fd(), SFM_WRITE, &sound.info_, SF_FALSE);
    }
    if (!sound.file_) {
        const int error = soundLibrary().error(nullptr);
        if (error == 28 /* no pipe write */)
            throw ProcessError(output.failure(formatName(format.format & SF_FORMAT_TYPEMASK) +
                                              " needs an output it can seek in; a stream can take AU, FLAC, OGG, "
                                              "RAW and a few more (name it with their extension)"));
        // A failed write while opening comes before libsndfile's own text, as it names the actual
        // cause, such as a full disk.
        if (sound.output_->error) throw ProcessError(output.failure(std::strerror(sound.output_->error)));
        throw ProcessError(output.failure(plainText(soundLibrary().errorText(nullptr))));
    }
    // A float file's peak chunk would cost a pass over every sample written;
    // it is optional, and nothing here reads it.
    soundLibrary().command(sound.file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The host limits every sample before it is encoded; this keeps 32-bit
    // PCM's conversion of exactly full scale from wrapping.
    soundLibrary().command(sound.file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sound;
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      info_(other.info_),
      name_(std::move(other.name_)),
      truncation_(std::move(other.truncation_)),
      output_(std::move(other.output_)) {}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
    if (this != &other) {
        // The old file is closed before output_ is replaced, because closing may still write
        // through the old Output.
        if (file_) soundLibrary().close(file_);
        file_ = std::exchange(other.file_, nullptr);
        info_ = other.info_;
        name_ = std::move(other.name_);
        truncation_ = std::move(other.truncation_);
        output_ = std::move(other.output_);
    }
    return *this;
}

// The handle is closed while output_ still exists, as members are destroyed after this body. The
// result is dropped, so a writer that must know of failures has to call close() first.
SoundFile::~SoundFile() {
    if (file_) soundLibrary().close(file_);
}

// count is in frames, so the buffer must hold count times the channel count. Fewer frames without
// an error mean the end of the file; 0 means nothing is left.
sf_count_t SoundFile::read(float* frames, sf_count_t count) {
    const sf_count_t got = soundLibrary().readFloat(file_, frames, count);
    if (got < count && soundLibrary().error(file_) != SF_ERR_NO_ERROR)
        throw ProcessError("cannot read " + inQuotes(name_) + ": " + plainText(soundLibrary().errorText(file_)));
    return got < 0 ? 0 : got;
}

// Needs a file opened for writing, since a reader has no output_.
void SoundFile::failWrite(const std::string& reason) { throw ProcessError(output_->file->failure(reason)); }

void SoundFile::write(const float* frames, sf_count_t count) {
    if (count <= 0) return;
    errno = 0;
    const sf_count_t put = soundLibrary().writeFloat(file_, frames, count);
    // Looked at before the count, because a failed write recorded by Output gives the exact
    // reason.
    if (output_->error) failWrite(std::strerror(output_->error));
    if (put != count) {
        // Read before libsndfile is asked for its error. A set errno decides the message, then the
        // library's own text, and EIO if neither says anything.
        const int error = errno;
        failWrite(soundLibrary().error(file_) != SF_ERR_NO_ERROR && !error ? plainText(soundLibrary().errorText(file_))
                                                              : std::strerror(error ? error : EIO));
    }
}

void SoundFile::close() {
    // A second call does nothing.
    if (!file_) return;
    errno = 0;
    // The handle is cleared before the result is looked at, so if this throws, the destructor does
    // not close it again.
    const int result = soundLibrary().close(std::exchange(file_, nullptr));
    // The header is rewritten on closing: its writes are checked too.
    if (output_ && output_->error) failWrite(std::strerror(output_->error));
    if (result != 0) failWrite(errno ? std::strerror(errno) : plainText(soundLibrary().errorNumberText(result)));
}

void writeSoundFile(const std::filesystem::path& file, int format, int32_t sampleRate, int32_t channels,
                    const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.format = format;
    info.samplerate = sampleRate;
    info.channels = channels;
    // Checking channels first also protects the division below from zero.
    if (channels < 1 || !canWriteFormat(info))
        throw ProcessError("cannot write " + inQuotes(file) + ": libsndfile does not write " + formatName(format) +
                           " at " + std::to_string(sampleRate) + " Hz with " + std::to_string(channels) + " channels");
    // Declared before sound, so that if something throws, sound is destroyed first and its closing
    // writes still find an open descriptor.
    OutputFile output(file);
    SoundFile sound = SoundFile::openForWriting(output, info);
    // The vector holds samples and write() takes frames: 6 samples in 2 channels are 3 frames. An
    // incomplete last frame is left out.
    sound.write(interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels)));
    sound.close();
    // Reached only after close() has reported no failure, header included.
    output.commit();
}

bool canWriteFormat(const SF_INFO& format) noexcept {
    SF_INFO info = format;
    info.frames = 0;
    try {
        return soundLibrary().formatCheck(&info) != 0;
    } catch (const std::exception&) {
        return false;  // without libsndfile nothing can be written
    }
}

// Names the container and then the encoding from libsndfile's own lists, joined by a comma. A part
// that is 0 is passed over, so a bare container, as outputFormatFor() gives in its error, yields
// one name.
std::string formatName(int format) {
    std::string text;
    for (const int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
        if (!part) continue;
        SF_FORMAT_INFO info{};
        info.format = part;
        if (soundLibrary().command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
            if (!text.empty()) text += ", ";
            text += info.name;
        }
    }
    return text.empty() ? "format 0x" + std::to_string(format) : text;
}

bool isFloatEncoding(int format) noexcept {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

namespace {

struct Container {
    int major = 0;
    int forcedSub = 0;  // an extension that names the encoding too (.opus, .mp3)
};

// Extension (lower case) to container: libsndfile's own list, first entry
// winning (".wav" is Microsoft's WAV), and the names people use beside it.
const std::map<std::string, Container>& containers() {
    // Built once, on first use, since the list comes from the loaded library.
    static const std::map<std::string, Container> table = [] {
        std::map<std::string, Container> byExtension;
        int count = 0;
        soundLibrary().command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            // An entry the library cannot describe, or one without an extension, is passed over.
            if (soundLibrary().command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
            byExtension.emplace(info.extension, Container{info.format, 0});
        }
        const std::pair<const char*, Container> aliases[] = {
            {"aif", {SF_FORMAT_AIFF, 0}},  {"aifc", {SF_FORMAT_AIFF, 0}},
            {"snd", {SF_FORMAT_AU, 0}},    {"ogg", {SF_FORMAT_OGG, 0}},
            {"nist", {SF_FORMAT_NIST, 0}}, {"sph", {SF_FORMAT_NIST, 0}},
            {"opus", {SF_FORMAT_OGG, SF_FORMAT_OPUS}},
            {"mp3", {SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III}},
        };
        // emplace leaves existing keys alone, so an alias counts only where libsndfile's list
        // lacks that extension.
        for (const auto& [extension, container] : aliases) byExtension.emplace(extension, container);
        // An MPEG-1 layer I file is not what ".m1a" users expect to write.
        if (auto found = byExtension.find("m1a"); found != byExtension.end())
            found->second.forcedSub = SF_FORMAT_MPEG_LAYER_III;
        return byExtension;
    }();
    return table;
}

// The encodings to try for sound that came in `sub`, nearest first.
std::vector<int> nearestEncodings(int sub) {
    // The input's own encoding comes first. Later lists may repeat an entry, which costs only
    // another check. For stereo float sound going to FLAC, float and double are refused and 24-bit
    // PCM is the first accepted.
    std::vector<int> order{sub};
    const auto add = [&](std::initializer_list<int> subs) { order.insert(order.end(), subs); };
    switch (sub) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: add({SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16});
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: add({SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}); break;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_DWVW_24: add({SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16}); break;
    case SF_FORMAT_PCM_U8: add({SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16}); break;
    case SF_FORMAT_PCM_S8: add({SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16}); break;
    default: break;
    }
    // Common encodings for any input, tried before the library's full list so that a widely read
    // one is preferred.
    add({SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8,
         SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_ALAC_16, SF_FORMAT_ALAC_24});
    int count = 0;
    soundLibrary().command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    // Everything else libsndfile knows goes last, so a container that takes only an unusual
    // encoding can still be written.
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (soundLibrary().command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0) order.push_back(info.format);
    }
    return order;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string knownOutputExtensions() { return knownExtensions(); }

std::string knownExtensions() {
    std::string text;
    // The map is sorted, so the extensions come out in alphabetical order.
    for (const auto& [extension, container] : containers()) text += (text.empty() ? "" : ", ") + extension;
    return text;
}

// Finds a format libsndfile can write for this name, with the input's rate and channel count
// unchanged. Without an extension the input's container is kept; an unknown extension throws
// instead of falling back.
SF_INFO outputFormatFor(const SF_INFO& input, const std::filesystem::path& output) {
    SF_INFO format{};
    format.samplerate = input.samplerate;
    format.channels = input.channels;
    std::string extension = output.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    int major = input.format & SF_FORMAT_TYPEMASK;
    int forced = 0;
    if (!extension.empty()) {
        // Looked up in lower case, so ".WAV" works like ".wav", while the error shows the
        // extension as it was typed.
        const auto found = containers().find(lowerCase(extension));
        if (found == containers().end())
            throw ProcessError("cannot write " + inQuotes(output) + ": the extension \"." + extension +
                               "\" names no sound format libsndfile writes; known: " + knownExtensions());
        major = found->second.major;
        forced = found->second.forcedSub;
    }
    // The input's byte order where the container lets it choose.
    const int endian = (input.format & SF_FORMAT_TYPEMASK) == major ? input.format & SF_FORMAT_ENDMASK : 0;
    // An extension that fixes the encoding gets just that one; if it cannot hold the rate or
    // channel count, the call fails rather than choosing another.
    const std::vector<int> order = forced ? std::vector<int>{forced} : nearestEncodings(input.format & SF_FORMAT_SUBMASK);
    for (const int sub : order) {
        // Byte order is the inner loop, so a nearer encoding in the container's default order wins
        // over a more distant one in the input's order.
        for (const int byteOrder : {endian, 0}) {
            format.format = major | sub | byteOrder;
            if (canWriteFormat(format)) return format;
        }
    }
    throw ProcessError("cannot write " + inQuotes(output) + " as " + formatName(major) +
                       ": libsndfile writes no encoding of it for " + std::to_string(input.channels) + " channels at " +
                       std::to_string(input.samplerate) + " Hz");
}

}  // namespace ovmhost
