// Cross-checking a module's description document against its factory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ulma/factory.h"
#include "ovmhost/module_document.h"

namespace ovmhost {

// What the factory answered for one plug-in id under one subtype.
struct ObjectCheck {
    std::string pluginId;
    int32_t subtype = 0;
    bool documented = false;    // the plug-in has the section for this subtype
    int32_t createResult = 0;   // createPlugin's answer
    bool created = false;       // an object came back (and was released)
    int32_t releaseResult = 0;  // the answer of that release: 0 when the object went away

    // Documented: created, and gone with its first release. Not documented:
    // refused with -2, as for an unknown key.
    bool passed() const noexcept;
    // One line, e.g. `"Orvo Cordwatch" GUI (subtype 2): created and released`.
    std::string describe() const;
};

const char* subtypeName(int32_t subtype) noexcept;  // "Audio", "GUI", or "unknown"

// Whether an audio object holds the pins its document lists: attachBuffer
// must take every documented index, 0 to n - 1, and refuse index n.
struct PinCheck {
    std::string pluginId;
    int32_t documentedPins = 0;
    bool created = false;        // createPlugin gave an object answering IMpPlugin2
    int32_t firstRefused = -1;   // the first documented index attachBuffer refused, or -1
    int32_t refusedAnswer = 0;   // attachBuffer's answer for it
    int32_t nextAnswer = 0;      // attachBuffer's answer for index n, the first undocumented one

    bool passed() const noexcept;
    // One line, e.g. `"Orvo Sinc Lowpass Filter" Audio pins: attachBuffer
    // takes the 4 documented pins and refuses pin 4`.
    std::string describe() const;
};

// For each plug-in of the document with an Audio object, creates the object,
// offers a buffer on every documented pin index and on the next one, and
// releases it. Document order; an object the factory does not create is left
// to checkModuleObjects.
std::vector<PinCheck> checkAudioPins(ulma::IMpFactory2& factory, const ModuleDocument& document);

// For each plug-in of the document, asks createPlugin under subtype 0 and 2,
// whether documented or not, and releases what comes back. Results are in
// document order, Audio before GUI.
std::vector<ObjectCheck> checkModuleObjects(ulma::IMpFactory2& factory, const ModuleDocument& document);

}  // namespace ovmhost
