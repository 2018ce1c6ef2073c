// The man page written at build time: every command of ovmhost --help (and
// every command of theirs) has its section, with its options, and the exit
// statuses and the version are there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ovmhost_run.h"

#ifdef ULMA_TEST_MAN_PAGE

namespace {

std::string readText(const char* file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names under "Subcommands:" in a --help.
std::vector<std::string> subcommands(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Subcommands:") {
            inside = true;
        } else if (inside && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (inside) {
            break;
        }
    }
    return names;
}

TEST(ManPage, HasASectionForEveryCommand) {
    const std::string page = readText(ULMA_TEST_MAN_PAGE);
    ASSERT_NE(page.find(".TH OVMHOST \"1\""), std::string::npos) << page.substr(0, 400);
    const std::vector<std::string> commands = subcommands(process_test::ovmhost({"--help"}).out);
    ASSERT_EQ(commands.size(), 8u) << "info, list, process, response, render, patch, demo, validate";
    std::vector<std::string> sections;
    for (const std::string& command : commands) {
        sections.push_back(command);
        for (const std::string& inner : subcommands(process_test::ovmhost({command, "--help"}).out))
            sections.push_back(command + " " + inner);
    }
    EXPECT_EQ(sections.size(), 11u) << "patch has run, check and render";
    for (const std::string& section : sections)
        EXPECT_NE(page.find(".SS \"ovmhost " + section + "\""), std::string::npos) << "no section for " << section;
    // Options as help2man and the sections write them, minus signs escaped.
    for (const char* option : {"\\-\\-version", "\\-\\-compare", "\\-\\-json", "\\-q,\\-\\-quiet", "\\-\\-ids"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    EXPECT_NE(page.find(".SH \"EXIT STATUS\""), std::string::npos);
    EXPECT_NE(page.find("\\fB130\\fR\ninterrupted"), std::string::npos);
    EXPECT_NE(page.find(".SH ENVIRONMENT"), std::string::npos);
    EXPECT_NE(page.find("OVM_PATH"), std::string::npos);
    EXPECT_NE(page.find("framework version 30800"), std::string::npos);
}

}  // namespace

#endif
