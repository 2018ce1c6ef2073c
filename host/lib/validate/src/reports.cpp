/*
 * Turns the results of a validation run into text for a terminal, JSON or JUnit XML. The terminal
 * form is written piece by piece while the run goes on: an object's title, a line for each
 * finished check, then the summary, flushed at every step. The other two take the finished run and
 * return the whole document as a string. Module paths, plug-in ids, messages and warnings can hold
 * arbitrary bytes, so those two pass them through utf8Safe or xmlSafe before they are quoted or
 * put in the tree.
 */
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

#include "ovmhost/quoting.h"
#include "ovmhost/terminal.h"
#include "ovmhost/validation_report.h"

namespace ovmhost::validate {

namespace {

std::string seconds(double value) {
    char text[32];
    // Three decimals, so 0.01234 reads 0.012; snprintf cuts a huge value short instead of
    // overrunning the buffer.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

const char* outcomeColour(Outcome outcome) {
    switch (outcome) {
    case Outcome::Passed: return "32";
    case Outcome::Failed: return "31";
    case Outcome::Skipped: return "33";
    case Outcome::Crashed: return "35";
    }
    // Reached for a number outside the enum, which is possible because the runner casts the
    // outcome from an integer sent by the child. 0 is the ANSI reset, so the text stays plain.
    return "0";
}

// Quotes and escapes, but does not check the encoding: bytes from 0x80 up are copied as they are.
// Text from a module must therefore go through utf8Safe first.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed: 0xC3 would then compare as a negative number and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON forbids bare bytes below 0x20, so 0x01 is written as a six-character escape
            // ending in 0001. 0x7F is escaped too, though JSON would allow it.
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else if (byte >= 0x80) {
                // Names come from module files: bytes that are not ASCII are
                // kept only as part of valid UTF-8, else replaced.
                out += c;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Text valid in XML 1.0 and in UTF-8: control characters other than tab,
// LF and CR, and bytes of broken UTF-8 sequences, become '?'.
std::string xmlSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' ? '?' : static_cast<char>(byte);
            ++i;
            continue;
        }
        const int length = byte >= 0xF0 && byte < 0xF5 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it. Every following byte must have 10 as its top bits: in 0xC3 0xA9, 0xA9 & 0xC0 is
        // 0x80, so the pair is kept.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            // One '?' for one byte, then on from the next: 0xE2 0x82 at the end of the text
            // becomes two of them. The result thus stays as long as the input, which utf8Safe
            // relies on.
            out += '?';
            ++i;
        }
    }
    return out;
}

// Valid UTF-8 for JSON too.
std::string utf8Safe(const std::string& text) {
    // xmlSafe keeps every position, so out[i] can be compared with text[i]. A 0x01 that became '?'
    // is put back and later escaped by jsonString, while a '?' that was in the text is 0x3F there
    // and stays.
    std::string out = xmlSafe(text);
    // xmlSafe replaced the control characters; JSON escapes them, so give
    // them back where they were ASCII.
    for (std::size_t i = 0; i < out.size() && i < text.size(); ++i)
        if (out[i] == '?' && static_cast<unsigned char>(text[i]) < 0x20) out[i] = text[i];
    return out;
}

}  // namespace

// The qualified name is needed: a plain colourWanted would find this function itself and recurse.
bool colourWanted(int fd) { return ovmhost::colourWanted(fd); }

std::string TerminalReport::paint(const char* code, const std::string& text) const {
    return painted(colour_, code, text);
}

void TerminalReport::objectStarted(const ObjectResults& object) {
    out_ << '\n' << paint("1", object.title()) << '\n';
    // Flushed so that the title is visible while the first check is still running.
    out_.flush();
}

void TerminalReport::checkFinished(const ObjectResults&, const CheckResult& result) {
    std::string outcome = toString(result.outcome);
    // Padded to eight columns before painting, because the colour codes would otherwise count
    // towards the width and the names would not line up.
    outcome.resize(8, ' ');
    out_ << "  " << paint(outcomeColour(result.outcome), outcome) << ' ' << result.check->name << "  ("
         << seconds(result.seconds) << " s)\n";
    // Eleven spaces: two of margin, eight of outcome and one more, which puts the text under the
    // check's name.
    if (!result.message.empty()) out_ << "           " << result.message << '\n';
    for (const std::string& warning : result.warnings) out_ << "           " << paint("33", "warning: ") << warning << '\n';
    if (result.outcome == Outcome::Failed || result.outcome == Outcome::Crashed)
        out_ << "           replay: " << result.replay << '\n';
    out_.flush();
}

void TerminalReport::finish(const ValidationRun& run) {
    const std::string line = run.summary.line();
    out_ << '\n' << paint(run.summary.clean() ? "32" : "31", line) << '\n';
    out_.flush();
}

std::string jsonReport(const ValidationRun& run) {
    std::ostringstream out;
    out << "{\n  \"tool\": \"ovmhost validate\",\n  \"strictness\": " << run.strictness << ",\n  \"seed\": " << run.seed
        << ",\n  \"seconds\": " << seconds(run.seconds) << ",\n  \"summary\": {\"passed\": " << run.summary.passed
        << ", \"failed\": " << run.summary.failed << ", \"skipped\": " << run.summary.skipped
        << ", \"crashed\": " << run.summary.crashed << ", \"line\": " << jsonString(run.summary.line())
        << "},\n  \"objects\": [";
    for (std::size_t o = 0; o < run.objects.size(); ++o) {
        const ObjectResults& object = run.objects[o];
        // The comma goes before each entry but the first, so an empty list stays valid and none
        // trails at the end. An object of module scope has no plug-in id and gets null, not an
        // empty string.
        out << (o ? "," : "") << "\n    {\"module\": " << jsonString(utf8Safe(object.module.string()))
            << ", \"plugin\": " << (object.pluginId.empty() ? "null" : jsonString(utf8Safe(object.pluginId)))
            << ", \"object\": " << jsonString(toString(object.scope)) << ", \"title\": "
            << jsonString(utf8Safe(object.title())) << ",\n     \"checks\": [";
        for (std::size_t c = 0; c < object.results.size(); ++c) {
            const CheckResult& result = object.results[c];
            // Name and description come from the check's own entry and not from a module, so they
            // are quoted without utf8Safe.
            out << (c ? "," : "") << "\n      {\"name\": " << jsonString(result.check->name)
                << ", \"outcome\": " << jsonString(toString(result.outcome))
                << ", \"seconds\": " << seconds(result.seconds)
                << ", \"message\": " << jsonString(utf8Safe(result.message)) << ", \"warnings\": [";
            for (std::size_t w = 0; w < result.warnings.size(); ++w)
                out << (w ? ", " : "") << jsonString(utf8Safe(result.warnings[w]));
            out << "], \"replay\": " << jsonString(utf8Safe(result.replay))
                << ", \"description\": " << jsonString(result.check->description) << "}";
        }
        out << "\n     ]}";
    }
    out << "\n  ]\n}\n";
    return out.str();
}

std::string junitReport(const ValidationRun& run) {
    pugi::xml_document document;
    // Must be the first node, as XML allows the declaration only at the very start. pugixml adds
    // one of its own only when the document has none.
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node suites = document.append_child("testsuites");
    suites.append_attribute("name") = "ovmhost validate";
    suites.append_attribute("tests") = run.summary.passed + run.summary.failed + run.summary.skipped + run.summary.crashed;
    suites.append_attribute("failures") = run.summary.failed;
    suites.append_attribute("errors") = run.summary.crashed;
    suites.append_attribute("skipped") = run.summary.skipped;
    // seconds returns a temporary; pugixml copies the characters during the assignment, so the
    // pointer need not live longer.
    suites.append_attribute("time") = seconds(run.seconds).c_str();
    for (const ObjectResults& object : run.objects) {
        // Counted afresh for each object, as the run's summary covers all of them. total adds up
        // the checks' own times, while the time on the root element is that of the whole run, so
        // the suites need not add up to it.
        Summary counts;
        double total = 0.0;
        for (const CheckResult& result : object.results) {
            counts.add(result.outcome);
            total += result.seconds;
        }
        pugi::xml_node suite = suites.append_child("testsuite");
        suite.append_attribute("name") = xmlSafe(object.title()).c_str();
        suite.append_attribute("tests") = static_cast<int>(object.results.size());
        suite.append_attribute("failures") = counts.failed;
        suite.append_attribute("errors") = counts.crashed;
        suite.append_attribute("skipped") = counts.skipped;
        suite.append_attribute("time") = seconds(total).c_str();
        pugi::xml_node properties = suite.append_child("properties");
        const auto property = [&](const char* name, const std::string& value) {
            pugi::xml_node p = properties.append_child("property");
            p.append_attribute("name") = name;
            p.append_attribute("value") = xmlSafe(value).c_str();
        };
        property("strictness", std::to_string(run.strictness));
        property("seed", std::to_string(run.seed));
        property("module", object.module.string());
        // Dashboards group by class: module file, plug-in and object.
        std::string classname = object.module.stem().string();
        // Module gain.so with plug-in id amp gives gain.amp. followed by the scope's name; checks
        // of the module itself have just gain.
        if (!object.pluginId.empty()) classname += "." + object.pluginId + "." + toString(object.scope);
        for (const CheckResult& result : object.results) {
            pugi::xml_node testcase = suite.append_child("testcase");
            testcase.append_attribute("name") = result.check->name;
            testcase.append_attribute("classname") = xmlSafe(classname).c_str();
            testcase.append_attribute("time") = seconds(result.seconds).c_str();
            const std::string message = xmlSafe(result.message);
            // Failures and crashes carry the message twice, alone in the attribute and with the
            // replay command in the body. Skipped checks have only the attribute.
            const std::string body = message + "\nreplay: " + xmlSafe(result.replay);
            switch (result.outcome) {
            // In JUnit a test case without a failure, error or skipped element has passed.
            case Outcome::Passed: break;
            case Outcome::Failed: {
                pugi::xml_node failure = testcase.append_child("failure");
                failure.append_attribute("message") = message.c_str();
                failure.append_attribute("type") = "failed";
                failure.text() = body.c_str();
                break;
            }
            case Outcome::Skipped: testcase.append_child("skipped").append_attribute("message") = message.c_str(); break;
            case Outcome::Crashed: {
                pugi::xml_node error = testcase.append_child("error");
                error.append_attribute("message") = message.c_str();
                error.append_attribute("type") = "crashed";
                error.text() = body.c_str();
                break;
            }
            }
            if (!result.warnings.empty()) {
                std::string warnings;
                // All warnings share one system-out element, a line each, whatever the outcome
                // was.
                for (const std::string& warning : result.warnings) warnings += "warning: " + xmlSafe(warning) + "\n";
                testcase.append_child("system-out").text() = warnings.c_str();
            }
        }
    }
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace ovmhost::validate
