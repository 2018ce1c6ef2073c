// A whole sound written to a file at once, as every output of ovmhost is:
// complete under its name or not there at all, with every write checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ovmhost {

// Writes `interleaved` (frames times channels samples) in libsndfile's
// `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT). Throws ProcessError or
// OutputError naming the file and the reason.
void writeSoundFile(const std::filesystem::path& file, int format, int32_t sampleRate, int32_t channels,
                    const std::vector<float>& interleaved);

}  // namespace ovmhost
