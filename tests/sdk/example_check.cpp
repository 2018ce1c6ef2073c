// example_check: what the sdk.* tests check in the examples' output.
//   example_check sine FILE             writes 1 s of a 0.8 sine (and a little of
//                                       everything else) as 44.1 kHz mono float WAV
//   example_check halved IN OUT         OUT is IN times 10^(-6.02/20), sample for
//                                       sample, and so at half its peak
//   example_check dark IMAGE COUNT      IMAGE has at least COUNT dark pixels
// Exit status 0 when the check holds, 1 with a message when not, 2 on misuse.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_pixels.h"

namespace {

struct Mono {
    int rate = 0;
    std::vector<float> samples;
};

Mono readMono(const std::string& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) throw std::runtime_error(file + ": " + sf_strerror(nullptr));
    if (info.channels != 1) {
        sf_close(sound);
        throw std::runtime_error(file + ": " + std::to_string(info.channels) + " channels, not 1");
    }
    Mono mono{info.samplerate, std::vector<float>(static_cast<std::size_t>(info.frames))};
    const sf_count_t read = sf_readf_float(sound, mono.samples.data(), info.frames);
    sf_close(sound);
    if (read != info.frames) throw std::runtime_error(file + ": short read");
    return mono;
}

int writeSine(const std::string& file) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> samples(44100);
    // A sine and a slow second one, so every sample differs from its neighbours.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.7 * std::sin(0.031 * static_cast<double>(i)) +
                                        0.1 * std::sin(0.0007 * static_cast<double>(i)));
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!sound) throw std::runtime_error(file + ": " + sf_strerror(nullptr));
    const sf_count_t written = sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
    if (written != static_cast<sf_count_t>(samples.size())) throw std::runtime_error(file + ": short write");
    return 0;
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

int checkHalved(const std::string& inFile, const std::string& outFile) {
    const Mono in = readMono(inFile), out = readMono(outFile);
    if (in.samples.size() != out.samples.size() || in.rate != out.rate) {
        std::fprintf(stderr, "example_check: %zu frames at %d Hz in, %zu at %d Hz out\n", in.samples.size(), in.rate,
                     out.samples.size(), out.rate);
        return 1;
    }
    const double gain = std::pow(10.0, -6.02 / 20.0);
    for (std::size_t i = 0; i < in.samples.size(); ++i) {
        if (std::fabs(out.samples[i] - in.samples[i] * gain) > 1e-6) {
            std::fprintf(stderr, "example_check: frame %zu is %.9g, not %.9g times %.9g\n", i,
                         static_cast<double>(out.samples[i]), gain, static_cast<double>(in.samples[i]));
            return 1;
        }
    }
    const double ratio = peakOf(out.samples) / static_cast<double>(peakOf(in.samples));
    std::printf("peak %.6f in, %.6f out: %.6f of it\n", static_cast<double>(peakOf(in.samples)),
                static_cast<double>(peakOf(out.samples)), ratio);
    return std::fabs(ratio - 0.5) < 5e-4 ? 0 : 1;
}

int checkDark(const std::string& file, int least) {
    const render_test::Surface image = render_test::readPng(file);
    if (!image) throw std::runtime_error(file + ": not a PNG image cairo reads");
    const int width = cairo_image_surface_get_width(image.get()), height = cairo_image_surface_get_height(image.get());
    const int dark = render_test::countDark(image.get(), render_test::Box{0, 0, width, height}).inside;
    std::printf("%s: %dx%d pixels, %d dark\n", file.c_str(), width, height, dark);
    return dark >= least ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "sine" && argc == 3) return writeSine(argv[2]);
        if (command == "halved" && argc == 4) return checkHalved(argv[2], argv[3]);
        if (command == "dark" && argc == 4) return checkDark(argv[2], std::atoi(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "example_check: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: example_check sine FILE | halved IN OUT | dark IMAGE COUNT\n");
    return 2;
}
