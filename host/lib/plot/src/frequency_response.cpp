/*
 * Measures how a plug-in answers a single impulse, turns the samples into a spectrum, and looks up
 * or writes the result. The impulse runs through a ProcessEngine block by block, and two Fourier
 * transforms of the collected samples then give magnitude, phase and group delay for each bin. The
 * lookups and CSV writers work on those finished bins and rely on parallel vectors of equal
 * length, with frequencies in ascending order. Each writer builds its whole text in memory before
 * writing and committing it.
 */
#include "ovmhost/frequency_response.h"

#include <fftw3.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"
#include "ovmhost/output_file.h"

namespace ovmhost {

ImpulseResponse measureImpulseResponse(const LoadedModule& module, const PluginInfo& plugin,
                                       const std::vector<ControlValue>& controls, float sampleRate, int32_t length,
                                       int32_t blockSize) {
    // Two frames give bins 0 and 1, the fewest that crossingFrequency can search between.
    if (length < 2) throw ProcessError("the response length must be at least 2 frames");
    EngineSetup setup;
    setup.sampleRate = sampleRate;
    setup.blockSize = blockSize;
    setup.channels = 1;
    setup.controls = controls;
    ProcessEngine engine(module, plugin, setup);

    ImpulseResponse response;
    response.sampleRate = sampleRate;
    response.samples.resize(static_cast<std::size_t>(length));
    // The last block may be short: 1000 frames in blocks of 256 run as 256, 256, 256 and 232.
    for (int32_t at = 0; at < length; at += blockSize) {
        const int32_t frames = std::min(blockSize, length - at);
        float* in = engine.input(0);
        std::fill(in, in + frames, 0.0f);
        // Must follow the fill, which would otherwise erase the impulse. Later blocks stay silent.
        if (at == 0) in[0] = 1.0f;
        engine.process(frames);
        // Tested after the first block only, so that a buffer the plug-in did not write is not
        // taken for its response.
        if (at == 0 && engine.outputUntouched()) throw untouchedOutput(plugin, engine.outputPin());
        std::copy(engine.output(0), engine.output(0) + frames, response.samples.begin() + at);
    }
    // Asked for after the last block, so a report made during processing can still count.
    if (const auto latency = engine.latency()) {
        response.latency = *latency;
        response.latencyReported = true;
    }
    return response;
}

FrequencyResponse frequencyResponse(const ImpulseResponse& impulse) {
    const int n = static_cast<int>(impulse.samples.size());
    // Real input has a mirrored spectrum, so only the first half is computed: 1024 samples give
    // 513 bins, and 5 samples give 3.
    const int bins = n / 2 + 1;
    // Memory from fftw_malloc has to go back through fftw_free, not delete[].
    struct Free {
        void operator()(void* p) const noexcept { fftw_free(p); }
    };
    std::unique_ptr<double[], Free> h(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<double[], Free> nh(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex[], Free> spectrum(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    std::unique_ptr<fftw_complex[], Free> ramped(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    if (!h || !nh || !spectrum || !ramped) throw std::bad_alloc();
    for (int i = 0; i < n; ++i) {
        h[i] = impulse.samples[static_cast<std::size_t>(i)];
        nh[i] = i * h[i];
    }
    // FFTW_ESTIMATE plans without measuring and leaves the input alone.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, h.get(), spectrum.get(), FFTW_ESTIMATE);
    fftw_execute(plan);
    // A plan may run on other arrays if their size, alignment and out-of-place layout match those
    // it was made for; both pairs come from fftw_malloc with equal sizes.
    fftw_execute_dft_r2c(plan, nh.get(), ramped.get());
    fftw_destroy_plan(plan);

    FrequencyResponse response;
    response.sampleRate = impulse.sampleRate;
    response.latency = impulse.latency;
    response.frequency.resize(bins);
    response.magnitudeDb.resize(bins);
    response.phaseDegrees.resize(bins);
    response.groupDelay.resize(bins);
    double peak = 0.0;
    // The peak needs a pass of its own, because the group delay test below compares each bin with
    // the largest of all.
    for (int k = 0; k < bins; ++k) peak = std::max(peak, std::abs(std::complex(spectrum[k][0], spectrum[k][1])));
    for (int k = 0; k < bins; ++k) {
        const std::complex<double> H(spectrum[k][0], spectrum[k][1]);
        const std::complex<double> R(ramped[k][0], ramped[k][1]);
        const double omega = 2.0 * std::numbers::pi * k / n;
        const double magnitude = std::abs(H);
        // At 48000 Hz with 1024 samples the bins lie 46.875 Hz apart.
        response.frequency[k] = static_cast<double>(impulse.sampleRate) * k / n;
        response.magnitudeDb[k] = magnitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(magnitude)) : kFloorDb;
        // Advancing by the latency multiplies by e^{j omega latency}.
        const std::complex<double> advanced = H * std::polar(1.0, omega * impulse.latency);
        // std::arg wraps, so the phase can jump between -180 and 180. For a pure delay of 3
        // samples with a reported latency of 3, the phase is 0 while the group delay, taken from
        // the unadvanced H, is 3.
        response.phaseDegrees[k] = std::arg(advanced) * 180.0 / std::numbers::pi;
        // The group delay of a sampled response is Re(DFT(n h) / DFT(h)),
        // meaningless where |H| has all but vanished.
        response.groupDelay[k] = magnitude > peak * 1e-6 ? (R / H).real() : std::nan("");
    }
    return response;
}

std::optional<double> crossingFrequency(const FrequencyResponse& response, double levelDb) {
    const auto& m = response.magnitudeDb;
    for (std::size_t k = 1; k < m.size(); ++k) {
        const double a = m[k - 1] - levelDb;
        const double b = m[k] - levelDb;
        // Decides an exact hit on bin 0; a hit on a later bin is already caught as b == 0 one step
        // earlier. It also keeps a nonzero below, so a - b cannot be 0.
        if (a == 0.0) return response.frequency[k - 1];
        if ((a < 0.0) != (b < 0.0) || b == 0.0) {
            // With -5 dB at 1000 Hz, -8 dB at 1100 Hz and a level of -6, a is 1 and b is -2, so t
            // is 1/3 and the result about 1033.3 Hz.
            const double t = a / (a - b);
            return response.frequency[k - 1] + t * (response.frequency[k] - response.frequency[k - 1]);
        }
    }
    return std::nullopt;
}

// Frequencies outside the bins take the value of the nearest end bin, and an empty response gives
// kFloorDb.
double magnitudeAt(const FrequencyResponse& response, double hertz) {
    const auto& f = response.frequency;
    if (f.empty()) return kFloorDb;
    if (hertz <= f.front()) return response.magnitudeDb.front();
    if (hertz >= f.back()) return response.magnitudeDb.back();
    // Finds the first bin strictly above hertz. The two checks before it keep k between 1 and the
    // last index, so both k - 1 and k exist. A frequency exactly on a bin gives t = 0 and that
    // bin's own level.
    const auto upper = std::upper_bound(f.begin(), f.end(), hertz);
    const std::size_t k = static_cast<std::size_t>(upper - f.begin());
    const double t = (hertz - f[k - 1]) / (f[k] - f[k - 1]);
    return response.magnitudeDb[k - 1] + t * (response.magnitudeDb[k] - response.magnitudeDb[k - 1]);
}

void writeResponseCsv(const FrequencyResponse& response, OutputFile& file) {
    std::string text = "frequency_hz,magnitude_db,phase_deg\n";
    char line[96];
    for (std::size_t k = 0; k < response.frequency.size(); ++k) {
        const int n = std::snprintf(line, sizeof line, "%.12g,%.10g,%.10g\n", response.frequency[k],
                                    response.magnitudeDb[k], response.phaseDegrees[k]);
        // snprintf returns the length it wanted, which can exceed the buffer, or a negative value
        // on error; the clamp keeps the append within the 95 characters that can be there.
        text.append(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    }
    file.writeAll(text.data(), text.size());
    file.commit();
}

namespace {

// Quotes inside a quoted field are doubled, so a"b becomes "a""b"; line breaks stay as they are
// within the quotes.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

void writeComparisonCsv(const std::vector<const FrequencyResponse*>& responses, const std::vector<std::string>& names,
                        OutputFile& file) {
    // Also guards the front() call below, which needs at least one response.
    if (responses.empty() || responses.size() != names.size())
        throw ProcessError("a comparison needs one name for each of its responses");
    const FrequencyResponse& first = *responses.front();
    // An exact comparison works because equal sample rates and lengths give identical bin values;
    // vectors of different length differ as well.
    for (const FrequencyResponse* response : responses)
        if (response->frequency != first.frequency)
            throw ProcessError("the compared responses do not share their frequencies");
    std::string text = "frequency_hz";
    for (const std::string& name : names) text += "," + csvField(name);
    text += '\n';
    char cell[48];
    for (std::size_t k = 0; k < first.frequency.size(); ++k) {
        int n = std::snprintf(cell, sizeof cell, "%.12g", first.frequency[k]);
        text.append(cell, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof cell) - 1)));
        for (const FrequencyResponse* response : responses) {
            // The comma leads each cell, so a row has as many columns as the header and no
            // trailing comma.
            n = std::snprintf(cell, sizeof cell, ",%.10g", response->magnitudeDb[k]);
            text.append(cell, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof cell) - 1)));
        }
        text += '\n';
    }
    file.writeAll(text.data(), text.size());
    file.commit();
}

}  // namespace ovmhost
