/*
 * Makes repeatable test signals, moves them between per-channel vectors and the interleaved frames
 * libsndfile works in, and gives a test a folder of its own to keep the files in. Writing and
 * reading go through one temporary interleaved buffer, and both close the file before they check
 * the frame count, so a short transfer throws without leaving the handle open.
 */
#include "sound_files.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <numbers>
#include <random>
#include <stdexcept>

namespace process_test {

std::vector<float> testSignal(int64_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
    std::vector<float> x(static_cast<std::size_t>(frames));
    const double span = std::max<int64_t>(frames, 1);
    for (int64_t t = 0; t < frames; ++t) {
        // A sweep from 20 Hz to 20 kHz at 44.1 kHz, over the whole signal.
        const double phase = 2.0 * std::numbers::pi * (20.0 * t + 0.5 * (20000.0 - 20.0) * t * t / span) / 44100.0;
        // The noise stays within 0.4 and the sine within 0.5. The generator starts from the seed,
        // so a seed gives the same signal again.
        x[static_cast<std::size_t>(t)] = noise(random) + static_cast<float>(0.5 * std::sin(phase));
    }
    return x;
}

void writeSound(const std::filesystem::path& file, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.sampleRate;
    info.channels = static_cast<int>(sound.channels.size());
    info.format = sound.format;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!handle) throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
    // Sized from the first channel, so the others must be as long. With two channels, frame 3 of
    // channel 1 lands at index 7.
    std::vector<float> frames(static_cast<std::size_t>(sound.frames()) * sound.channels.size());
    for (std::size_t c = 0; c < sound.channels.size(); ++c)
        for (std::size_t t = 0; t < sound.channels[c].size(); ++t) frames[t * sound.channels.size() + c] = sound.channels[c][t];
    const sf_count_t written = sf_writef_float(handle, frames.data(), sound.frames());
    sf_close(handle);
    if (written != sound.frames()) throw std::runtime_error("short write to " + file.string());
}

Sound readSound(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror(nullptr) tells why the last open failed.
    if (!handle) throw std::runtime_error("cannot read " + file.string() + ": " + sf_strerror(nullptr));
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(handle, frames.data(), info.frames);
    sf_close(handle);
    if (got != info.frames) throw std::runtime_error("short read from " + file.string());
    Sound sound;
    sound.sampleRate = info.samplerate;
    sound.format = info.format;
    sound.channels.assign(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(got)));
    for (std::size_t t = 0; t < static_cast<std::size_t>(got); ++t)
        for (std::size_t c = 0; c < sound.channels.size(); ++c) sound.channels[c][t] = frames[t * sound.channels.size() + c];
    return sound;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovmhost-process-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change, and the
    // pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> ScratchFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace process_test
