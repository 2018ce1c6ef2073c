// Paths that name something other than a module file: a FIFO, a socket, a
// device, a directory, directly or through a symlink. The reader, the loader
// and ovmhost info refuse each at once, naming the path and what it is; none
// of them may block (opening a FIFO waits for a writer, dlopen of one too).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "ovmhost/document_section.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "process.h"
#include "temporary_directory.h"
#include "ulma_test/fixture_paths.h"

namespace {

using namespace ovmhost;
namespace fs = std::filesystem;

void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

// The socket is closed again; its name stays in the folder.
void makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

void linkTo(const fs::path& target, const fs::path& path) { fs::create_symlink(target, path); }

struct FileKindCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;  // as the message names it
};

void PrintTo(const FileKindCase& c, std::ostream* out) { *out << c.name; }

const FileKindCase kFileKinds[] = {
    {"Fifo", makeFifo, "a FIFO"},
    {"Socket", makeSocket, "a socket"},
    {"Directory", [](const fs::path& path) { fs::create_directory(path); }, "a directory"},
    {"LinkToFifo",
     [](const fs::path& path) {
         makeFifo(path.string() + ".fifo");
         linkTo(path.string() + ".fifo", path);
     },
     "a FIFO"},
    {"LinkToDevNull", [](const fs::path& path) { linkTo("/dev/null", path); }, "a character device"},
    {"LinkToDevZero", [](const fs::path& path) { linkTo("/dev/zero", path); }, "a character device"},
    {"LinkToDirectory", [](const fs::path& path) { linkTo(ulma_test::kFixtureDir, path); }, "a directory"},
};

class NotAModuleFile : public testing::TestWithParam<FileKindCase> {
protected:
    void SetUp() override {
        path_ = directory_.path() / "Module.ovm";
        GetParam().make(path_);
    }
    void expectRefused(const std::function<void()>& step) const {
        try {
            step();
            ADD_FAILURE() << "accepted";
        } catch (const ModuleError& error) {
            EXPECT_EQ(error.fault(), ModuleFault::Unreadable);
            EXPECT_EQ(error.file(), path_);
            EXPECT_EQ(std::string(error.what()),
                      path_.string() + ": cannot read the file: it is " + GetParam().kind + ", not a module file");
        }
    }

    ulma_test::TemporaryDirectory directory_;
    fs::path path_;
};

TEST_P(NotAModuleFile, IsRefusedByTheDocumentReader) {
    expectRefused([&] { readDocumentSection(path_); });
    expectRefused([&] { loadModuleDocument(path_); });
}

TEST_P(NotAModuleFile, IsRefusedByTheLoader) {
    expectRefused([&] { LoadedModule{path_}; });
}

TEST_P(NotAModuleFile, IsRefusedByOvmhostInfoInOneLine) {
    const ulma_test::ProcessResult result = ulma_test::runProcess({ulma_test::kOvmhost, "info", path_.string()});
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ovmhost info: " + path_.string() + ": cannot read the file: it is " + GetParam().kind +
                              ", not a module file\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAModuleFile, testing::ValuesIn(kFileKinds),
                         [](const testing::TestParamInfo<FileKindCase>& info) { return info.param.name; });

TEST(LinkToAModuleFile, IsReadAndLoadedAsTheModule) {
    const ulma_test::TemporaryDirectory directory;
    const fs::path link = directory.path() / "Linked.ovm";
    linkTo(ulma_test::kProbeGoodModule, link);
    std::ifstream in(ulma_test::kProbeGoodDocument, std::ios::binary);
    EXPECT_EQ(readDocumentSection(link), std::string(std::istreambuf_iterator<char>(in), {}));
    const LoadedModule module(link);
    EXPECT_EQ(module.file(), link);
    EXPECT_EQ(queryBuildInformation(module.factory()).result, 0);
}

}  // namespace
