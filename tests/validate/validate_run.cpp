/*
 * Runs ovmhost validate as a child process and turns its printed report into Verdict records that
 * tests can compare. runValidate reads the output line by line and tells the kinds of line apart
 * by their indentation, keeping the last title seen as the object of the verdicts that follow.
 * Detail lines belong to the latest verdict, so the order of the lines matters. shellSplit takes a
 * printed replay command apart again, so that it can be passed back to runValidate.
 */
#include "validate_run.h"

namespace validate_test {

namespace {

using ulma_test::lines;

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

const Verdict* ValidateRun::find(const std::string& check) const {
    for (const Verdict& verdict : verdicts)
        if (verdict.check == check) return &verdict;
    return nullptr;
}

ValidateRun runValidate(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{ulma_test::kOvmhost, "validate"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ValidateRun run;
    run.process = ulma_test::runProcess(command);
    std::string object;
    for (const std::string& line : lines(run.process.out)) {
        if (line.empty() || startsWith(line, "ovmhost validate:")) continue;
        if (line.find(" passed, ") != std::string::npos && line.find(" crashed") != std::string::npos) {
            run.summary = line;
            continue;
        }
        if (line[0] != ' ') {
            object = line;
            continue;
        }
        // Detail lines are indented to column 11, where the check's name starts in a verdict line.
        // This test must come before the verdict parsing, which would misread them.
        static const std::string indent(11, ' ');
        if (startsWith(line, indent)) {
            if (run.verdicts.empty()) continue;
            Verdict& last = run.verdicts.back();
            const std::string text = line.substr(indent.size());
            // The first detail line that is not a replay becomes the message; later ones are
            // dropped.
            if (startsWith(text, "replay: ")) last.replay = text.substr(8);
            else if (last.message.empty()) last.message = text;
            continue;
        }
        // "  failed   audio-buffer-end  (0.012 s)"
        const std::size_t nameStart = line.find_first_not_of(' ', 2 + 8);
        // In the example above the name starts at 11 and ends before the two blanks and the
        // bracket, giving "audio-buffer-end"; the outcome runs from 2 to the next blank, giving
        // "failed".
        const std::size_t nameEnd = line.find("  (", nameStart);
        Verdict verdict;
        verdict.object = object;
        verdict.outcome = line.substr(2, line.find(' ', 2) - 2);
        verdict.check = line.substr(nameStart, nameEnd - nameStart);
        run.verdicts.push_back(verdict);
    }
    return run;
}

std::string fixture(const std::string& name) { return std::string(ULMA_VALIDATE_FIXTURE_DIR) + "/" + name + ".ovm"; }

std::vector<std::string> shellSplit(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            i = end;
            // Set even for '', so that an empty quoted word is kept.
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace validate_test
