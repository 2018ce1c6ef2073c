// The reference kernels over the grid of designs, as this build computes
// them, and the count of taps in which two such files differ:
//   kernel_grid_dump write FILE
//   kernel_grid_dump compare LINUX_FILE WINDOWS_FILE
// A file holds, per design, its cutoff, tap count and rate, the kernel's
// length and its taps, in the machine's byte order. compare fails unless
// both files hold the same designs; it prints how many taps differ.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_grid.h"
#include "module_library.h"
#include "sinc_reference.h"

namespace {

template <class T>
void append(std::string& bytes, const T& value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

template <class T>
bool take(const std::string& bytes, std::size_t& at, T& value) {
    if (bytes.size() - at < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

int write(const char* file) {
    std::string bytes;
    for (const tapwell_test::GridDesign& d : tapwell_test::kernelGrid()) {
        const std::vector<float> k = process_test::sincKernel({d.taps, d.kHz, d.rate, false});
        append(bytes, d.kHz);
        append(bytes, d.taps);
        append(bytes, d.rate);
        append(bytes, static_cast<int32_t>(k.size()));
        for (const float tap : k) append(bytes, tap);
    }
    std::ofstream out(ulma_test::programPath(file), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kernel_grid_dump: cannot write %s\n", file);
        return 1;
    }
    return 0;
}

int compare(const char* linuxFile, const char* windowsFile) {
    const std::string a = ulma_test::fileBytes(linuxFile);
    const std::string b = ulma_test::fileBytes(windowsFile);
    std::size_t at = 0, bt = 0;
    long designs = 0, designsDiffering = 0, taps = 0, tapsDiffering = 0;
    float largest = 0.0f;  // the largest magnitude of a tap that differs, on either side
    while (at < a.size() || bt < b.size()) {
        tapwell_test::GridDesign da{}, db{};
        int32_t na = 0, nb = 0;
        if (!take(a, at, da.kHz) || !take(a, at, da.taps) || !take(a, at, da.rate) || !take(a, at, na) ||
            !take(b, bt, db.kHz) || !take(b, bt, db.taps) || !take(b, bt, db.rate) || !take(b, bt, nb) ||
            std::memcmp(&da, &db, sizeof da) != 0 || na != nb || na <= 0) {
            std::fprintf(stderr, "kernel_grid_dump: the two files do not hold the same designs (at design %ld)\n",
                         designs);
            return 1;
        }
        bool differs = false;
        for (int32_t i = 0; i < na; ++i) {
            float ka = 0, kb = 0;
            if (!take(a, at, ka) || !take(b, bt, kb)) {
                std::fprintf(stderr, "kernel_grid_dump: a file ends inside design %ld\n", designs);
                return 1;
            }
            const auto ua = std::bit_cast<uint32_t>(ka), ub = std::bit_cast<uint32_t>(kb);
            if (ua != ub) {
                ++tapsDiffering;
                differs = true;
                largest = std::max({largest, std::fabs(ka), std::fabs(kb)});
            }
        }
        taps += na;
        ++designs;
        if (differs) ++designsDiffering;
    }
    std::printf("kernel taps that differ between the Linux and the Windows build: %ld of %ld (%.2f%%), "
                "in %ld of %ld designs; the largest of them is %.3g\n",
                tapsDiffering, taps, 100.0 * static_cast<double>(tapsDiffering) / static_cast<double>(taps),
                designsDiffering, designs, static_cast<double>(largest));
    return designs == static_cast<long>(tapwell_test::kernelGrid().size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kernel_grid_dump: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kernel_grid_dump write FILE | kernel_grid_dump compare LINUX_FILE WINDOWS_FILE\n");
    return 2;
}
