// runIsolated, the child process of info, render and response: it answers
// what the body answered as soon as the body has returned and the child's
// streams are out, without waiting for the child's exit; a body that
// crashes is still reported.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "commands.h"
#include "sound_files.h"

namespace cli_test {
namespace {

using ovmhost::ChildActivity;

// This process's standard output into `file` while it lives.
class CapturedOutput {
public:
    explicit CapturedOutput(const std::string& file) {
        std::cout.flush();
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~CapturedOutput() {
        std::cout.flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

TEST(IsolatedBody, AnswersWhatTheBodyAnsweredWithWhatItPrinted) {
    process_test::ScratchFolder folder;
    for (const int answer : {0, 3}) {
        const std::string file = (folder / ("out" + std::to_string(answer))).string();
        int status = -1;
        {
            const CapturedOutput captured(file);
            status = ovmhost::cli::runIsolated("test", "module.ovm", [answer](ChildActivity&) {
                std::cout << "from the child " << answer;  // no end of line: still in the buffer
                return answer;
            });
        }
        EXPECT_EQ(status, answer);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "from the child " + std::to_string(answer));
    }
}

TEST(IsolatedBody, ABodyThatCrashesIsAFailure) {
    const int status = ovmhost::cli::runIsolated("test", "module.ovm", [](ChildActivity& activity) {
        activity.set("crashing on purpose");
        std::raise(SIGSEGV);
        return 0;
    });
    EXPECT_EQ(status, ovmhost::cli::kExitFailure);
}

}  // namespace
}  // namespace cli_test
