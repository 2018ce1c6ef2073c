// Sound files and scratch folders for the tests: signals written and read
// with libsndfile, one vector of samples per channel.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace process_test {

struct Sound {
    int32_t sampleRate = 44100;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<std::vector<float>> channels;

    int64_t frames() const { return channels.empty() ? 0 : static_cast<int64_t>(channels.front().size()); }
};

// Noise and a sine sweep, at most 0.9 in magnitude, different for each seed.
std::vector<float> testSignal(int64_t frames, uint32_t seed);

// Throws std::runtime_error when libsndfile refuses.
void writeSound(const std::filesystem::path& file, const Sound& sound);
Sound readSound(const std::filesystem::path& file);

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in the folder, hidden ones included, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

}  // namespace process_test
