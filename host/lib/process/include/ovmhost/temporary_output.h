// An output file that is written under a temporary name beside its final
// one and renamed into place only when complete.
#pragma once

#include <filesystem>

namespace ovmhost {

// A file created next to `target` under a hidden unique name. commit()
// renames it to `target`; otherwise the destructor removes it, so a failed
// job leaves neither a partial output nor a temporary file behind.
class TemporaryOutput {
public:
    // Throws ProcessError "cannot write "<target>": <reason>" when the
    // target is a directory, is not writable, or its folder does not take
    // new files.
    explicit TemporaryOutput(const std::filesystem::path& target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // The open descriptor; release() hands it over to whoever closes it.
    int release() noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }
    const std::filesystem::path& target() const noexcept { return target_; }
    // Gives the file the permissions a newly created file gets and renames
    // it over the target. Throws ProcessError.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace ovmhost
