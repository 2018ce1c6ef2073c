// A file that ovmhost writes, which appears under its name only when it is
// complete, whatever ends the job.
//
//   OutputFile out("out.wav");     // checks the place, opens the file to write
//   out.writeAll(bytes, size);     // or hand out.fd() to an encoder
//   out.commit();                  // only now does out.wav change
//
// What the path names decides how it is written:
// - A regular file, or nothing yet: the output is written into an unnamed
//   file in the target's folder (O_TMPFILE) and linked into place by
//   commit(). Until then an existing file stays as it was, and a job that
//   ends in any way, SIGKILL and crashes included, leaves nothing behind.
//   Where the filesystem has no unnamed files, a hidden named file beside
//   the target stands in; it is removed on every ending that can be caught
//   (removePendingOutputs, for signal handlers). A replaced file keeps its
//   permission bits, and its owner and group where this process may set
//   them.
// - A symbolic link is followed, and its target is what gets replaced.
// - A character device, FIFO or socket is written in place, as a stream,
//   and never replaced: /dev/null works, and a FIFO's reader gets the
//   bytes as they are written. What was streamed cannot be taken back.
// - A directory or a block device is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ovmhost {

// A place that cannot be written, or a write that failed. The message names
// the file and the reason, and says what became of the output.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

class OutputFile {
public:
    enum class Kind {
        Replace,  // a regular file (or none yet), replaced as a whole at commit()
        Stream,   // a device, FIFO or socket, written in place
    };

    // Resolves `path` and opens the output. Throws OutputError for a
    // directory, a block device, a missing folder, a file or folder this
    // process may not write, a socket that takes no connection, or a chain
    // of links that does not end.
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Kind kind() const noexcept { return kind_; }
    bool isStream() const noexcept { return kind_ == Kind::Stream; }
    // Whether the output can be sought in (every Replace output, and
    // devices such as /dev/null).
    bool seekable() const noexcept { return seekable_; }
    // The descriptor to write to, open for reading and writing where the
    // kind allows. Owned by this object.
    int fd() const noexcept { return fd_; }
    // The path as it was given, for messages.
    const std::filesystem::path& path() const noexcept { return path_; }
    // What gets written: the path with every link followed.
    const std::filesystem::path& target() const noexcept { return target_; }

    // Writes all of `size` bytes, through short writes and interruptions.
    // Throws OutputError naming the file and the reason.
    void writeAll(const void* data, std::size_t size);

    // Puts the complete output in place: links the unnamed file under the
    // target's name (replacing a file there) or renames the named stand-in
    // over it. For a stream it only checks that the stream took everything.
    // Throws OutputError, and the target is then as it was. Once only.
    void commit();

    // The message for a failure while writing: "cannot write "<path>":
    // <reason>; " and what became of the output.
    std::string failure(const std::string& reason) const;

private:
    void openReplacement();
    void openStream(mode_t type);
    void linkIntoPlace();

    std::filesystem::path path_;
    std::filesystem::path target_;
    std::filesystem::path folder_;
    Kind kind_ = Kind::Replace;
    bool seekable_ = false;
    bool replacing_ = false;  // a file is already at the target
    uid_t owner_ = 0;         // the replaced file's owner, group and mode
    gid_t group_ = 0;
    mode_t mode_ = 0;
    int fd_ = -1;
    int folderFd_ = -1;
    std::string standIn_;  // the named stand-in's name in the folder, if one is used
    int standInSlot_ = -1;
    bool committed_ = false;
};

// Removes the named stand-ins of every output not yet committed. Safe to
// call from a signal handler; the unnamed files need no removal.
void removePendingOutputs() noexcept;

// The system's text for errno value `error`, e.g. "No space left on device".
std::string systemReason(int error);

}  // namespace ovmhost
