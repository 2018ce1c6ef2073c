// Patch files for the tests: JSON text with the modules' and folders'
// places filled in, written into a scratch folder, and ovmhost patch run on
// them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"
#include "sound_files.h"
#include "ulma_test/fixture_paths.h"

namespace patch_test {

using process_test::ScratchFolder;

// {tapwell}, {cordwatch}, {mixer}, {faulty} and {dir} (the folder) in
// `text` replaced by their paths.
inline std::string filled(std::string text, const std::filesystem::path& folder) {
    const std::pair<std::string, std::string> names[] = {
        {"{tapwell}", ulma_test::kTapwellModule},       {"{cordwatch}", ulma_test::kCordwatchModule},
        {"{mixer}", ulma_test::kMixerPluginModule},     {"{faulty}", ulma_test::kFaultyPluginModule},
        {"{dir}", folder.string()},                     {"{modules}", std::filesystem::path(ulma_test::kTapwellModule).parent_path().string()}};
    for (const auto& [placeholder, value] : names)
        for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
    return text;
}

inline std::filesystem::path writePatch(const ScratchFolder& folder, const std::string& name, const std::string& text) {
    const std::filesystem::path file = folder / name;
    std::ofstream(file) << filled(text, folder.path());
    return file;
}

// ovmhost patch COMMAND FILE ARGUMENTS...
inline ulma_test::ProcessResult patch(const std::string& command, const std::filesystem::path& file,
                                      const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> all{"patch", command, file.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return process_test::ovmhost(all);
}

}  // namespace patch_test
