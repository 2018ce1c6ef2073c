// Reading a RecordingBackend's list in tests: the order of calls and
// reference changes as short tags, and the calls of one kind with their
// arguments.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ovmhost/recording_backend.h"

namespace gui_test {

// Turns a RecordingBackend's calls into forms that tests can compare: tag names one call,
// callSequence lists the tags in recorded order, and callsOf picks out the calls of one type with
// their arguments. Tags leave the arguments out, except that a reference change shows its object
// and new count.
inline std::string tag(const ovmhost::RecordedCall& call) {
    // There is no catch-all overload, so a new kind of recorded call stops compiling here until it
    // gets a tag.
    struct Tagger {
        std::string operator()(const ovmhost::TextFormatCreated&) const { return "createTextFormat"; }
        std::string operator()(const ovmhost::TextFormatReleased&) const { return "releaseTextFormat"; }
        std::string operator()(const ovmhost::BrushCreated&) const { return "createBrush"; }
        std::string operator()(const ovmhost::BrushReleased&) const { return "releaseBrush"; }
        std::string operator()(const ovmhost::TextDrawn&) const { return "drawText"; }
        std::string operator()(const ovmhost::ReferencesChanged& c) const {
            // Indexed by the numeric value of the object's kind, so the order must follow that
            // enumeration.
            static const char* const kNames[] = {"context", "factory", "format", "brush"};
            // Serial 4 of the last kind with one reference left gives "brush 4 refs 1".
            return std::string(kNames[static_cast<int>(c.object.kind)]) + " " + std::to_string(c.object.serial) +
                   " refs " + std::to_string(c.object.references);
        }
    };
    return std::visit(Tagger{}, call);
}

inline std::vector<std::string> callSequence(const ovmhost::RecordingBackend& backend) {
    std::vector<std::string> tags;
    for (const ovmhost::RecordedCall& call : backend.calls()) tags.push_back(tag(call));
    return tags;
}

template <typename Call>
std::vector<Call> callsOf(const ovmhost::RecordingBackend& backend) {
    // Holds copies, so the result stays valid after the backend is cleared.
    std::vector<Call> found;
    for (const ovmhost::RecordedCall& call : backend.calls())
        if (const auto* c = std::get_if<Call>(&call)) found.push_back(*c);
    return found;
}

}  // namespace gui_test
