// Writes the responses the Microsoft-ABI test host compares the filters'
// output with: its impulse through the reference lowpass and highpass,
// built by mingw-w64 like the DLL, so with the same sin and cos.
//   reference_responses OUTPUT
#include <cstdio>
#include <vector>

#include "module_library.h"
#include "scenario.h"
#include "sinc_reference.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_responses OUTPUT\n");
        return 2;
    }
    std::vector<float> impulse(msvc_host::kFrames, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> responses;
    for (const bool highpass : {false, true}) {
        const process_test::SincDesign design{msvc_host::kTaps, msvc_host::kPitchKhz, msvc_host::kSampleRate, highpass};
        const std::vector<float> y =
            process_test::convolveRaw(process_test::sincKernel(design), impulse, msvc_host::kFrames);
        responses.insert(responses.end(), y.begin(), y.end());
    }
    std::FILE* out = std::fopen(ulma_test::programPath(argv[1]).c_str(), "wb");
    if (!out || std::fwrite(responses.data(), sizeof(float), responses.size(), out) != responses.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "reference_responses: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
