#include "ovmhost/temporary_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

TemporaryOutput::TemporaryOutput(const std::filesystem::path& target) : target_(target) {
    std::error_code error;
    if (target.empty()) throw ProcessError("no output file given");
    if (std::filesystem::is_directory(target, error))
        throw ProcessError("cannot write " + inQuotes(target) + ": it is a directory");
    if (std::filesystem::exists(target, error) && ::access(target.c_str(), W_OK) != 0)
        throw ProcessError("cannot write " + inQuotes(target) + ": " + errnoText(errno));
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string hidden = target.filename().string();
    hidden.insert(0, 1, '.');
    hidden.append(".ovmhost-XXXXXX");
    const std::string pattern = (folder / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw ProcessError("cannot write " + inQuotes(target) + ": " + errnoText(errno));
    path_ = name.data();
}

TemporaryOutput::~TemporaryOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

int TemporaryOutput::release() noexcept { return std::exchange(fd_, -1); }

void TemporaryOutput::commit() {
    // mkstemp makes the file private; the output gets what any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(path_.c_str(), 0666 & ~mask);
    // Over an existing file, swap the two and remove the old one: as atomic
    // as a rename, but a rename that replaces a file makes ext4 write the new
    // file's data out before it answers.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target_, error)) &&
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        committed_ = true;
        ::unlink(path_.c_str());
        return;
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw ProcessError("cannot write " + inQuotes(target_) + ": " + errnoText(errno));
    committed_ = true;
}

}  // namespace ovmhost
