/*
 * Compares what a module's factory really hands out with what its document promises, once by
 * object and once by audio pin. Both check functions walk the plug-ins in document order, call the
 * factory and store its raw answers in plain records. Judging and wording come later, in passed()
 * and describe(), which read only the record and so still work after the objects are gone.
 * InterfaceRef holds each reference, so an early continue gives it back too.
 */
#include "ovmhost/module_check.h"

#include <vector>

#include "ovmhost/interface_ref.h"
#include "ulma/audio_plugin.h"
#include "ulma/identifiers.h"

namespace ovmhost {

const char* subtypeName(int32_t subtype) noexcept {
    switch (subtype) {
    case ulma::PLUGIN_SUBTYPE_AUDIO: return "Audio";
    case ulma::PLUGIN_SUBTYPE_GUI: return "GUI";
    default: return "unknown";
    }
}

bool ObjectCheck::passed() const noexcept {
    // releaseResult proves nothing without created: resetting an empty reference also answers 0.
    if (documented) return createResult == ulma::MP_RESULT_OK && created && releaseResult == 0;
    return createResult == ulma::MP_RESULT_UNSUPPORTED && !created;
}

std::string ObjectCheck::describe() const {
    std::string text = "\"" + pluginId + "\" " + subtypeName(subtype) + " (subtype " + std::to_string(subtype) + "): ";
    const std::string answered = "createPlugin answered " + std::to_string(createResult);
    if (documented) {
        if (!created)
            return text + "documented, but the factory does not create it (" + answered +
                   (createResult == ulma::MP_RESULT_OK ? " and no object)" : ")");
        if (releaseResult != 0)
            return text + "created, but its first release answered " + std::to_string(releaseResult) +
                   " instead of 0";
        return text + "created and released";
    }
    if (created) return text + "the factory creates an object that the document does not describe";
    if (createResult != ulma::MP_RESULT_UNSUPPORTED)
        return text + "not documented, but the factory has an entry for it (" + answered + ")";
    return text + "not documented, not created";
}

std::vector<ObjectCheck> checkModuleObjects(ulma::IMpFactory2& factory, const ModuleDocument& document) {
    std::vector<ObjectCheck> checks;
    for (const PluginInfo& plugin : document.plugins) {
        // Both kinds are asked for every plug-in, so three plug-ins give six results.
        for (const ObjectKind kind : {ObjectKind::Audio, ObjectKind::Gui}) {
            ObjectCheck check;
            check.pluginId = plugin.id;
            check.documented = plugin.object(kind) != nullptr;
            check.subtype = subtypeOf(kind);
            // Starts null, so a factory that refuses without writing here counts as having created
            // nothing.
            ulma::IMpUnknown* raw = nullptr;
            check.createResult = factory.createPlugin(plugin.id16.c_str(), check.subtype, &raw);
            auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
            // Read before reset(), which empties the reference.
            check.created = static_cast<bool>(object);
            check.releaseResult = object.reset();
            checks.push_back(std::move(check));
        }
    }
    return checks;
}

bool PinCheck::passed() const noexcept { return created && firstRefused < 0 && nextAnswer != ulma::MP_RESULT_OK; }

std::string PinCheck::describe() const {
    const std::string text = "\"" + pluginId + "\" Audio pins: ";
    if (!created) return text + "the object could not be created, or does not answer IMpPlugin2";
    // Tested before nextAnswer, which is filled in even when a documented pin was refused.
    if (firstRefused >= 0)
        return text + "attachBuffer refuses documented pin " + std::to_string(firstRefused) + " (answered " +
               std::to_string(refusedAnswer) + "): the object has fewer pins than the document lists";
    if (nextAnswer == ulma::MP_RESULT_OK)
        return text + "attachBuffer takes pin " + std::to_string(documentedPins) +
               ", which the document does not list: the object has more pins than the document";
    // The count doubles as the refused index because pins count from 0: with one pin, pin 0 is
    // taken and pin 1 refused.
    return text + "attachBuffer takes the " + std::to_string(documentedPins) + " documented pin" +
           (documentedPins == 1 ? "" : "s") + " and refuses pin " + std::to_string(documentedPins);
}

std::vector<PinCheck> checkAudioPins(ulma::IMpFactory2& factory, const ModuleDocument& document) {
    std::vector<PinCheck> checks;
    // Room for any block: the object keeps the pointer until it is released.
    std::vector<float> buffer(65536 + 16, 0.0f);
    for (const PluginInfo& plugin : document.plugins) {
        const ObjectInfo* audio = plugin.audio();
        if (!audio) continue;
        PinCheck check;
        check.pluginId = plugin.id;
        check.documentedPins = static_cast<int32_t>(audio->pins.size());
        ulma::IMpUnknown* raw = nullptr;
        // The answer is ignored; the returned pointer alone decides whether there is an object to
        // check.
        factory.createPlugin(plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO, &raw);
        // Released at the end of each iteration, while the buffer declared outside the loop still
        // exists.
        auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
        // An object that is not created at all is the object check's to report.
        if (!object) continue;
        void* table = nullptr;
        if (object->queryInterface(&ulma::kIidMpPlugin2, &table) == ulma::MP_RESULT_OK && table) {
            // The query handed out a second reference; declared after object, this one is given
            // back first.
            auto pluginTable = InterfaceRef<ulma::IMpPlugin2>::adopt(static_cast<ulma::IMpPlugin2*>(table));
            check.created = true;
            // Stops at the first refusal: with 4 pins and index 2 refused, firstRefused becomes 2
            // and index 3 is not offered.
            for (int32_t index = 0; index < check.documentedPins && check.firstRefused < 0; ++index) {
                const int32_t answer = pluginTable->attachBuffer(index, buffer.data());
                if (answer != ulma::MP_RESULT_OK) {
                    check.firstRefused = index;
                    check.refusedAnswer = answer;
                }
            }
            // An Audio section without pins skips the loop, so index 0 is offered here and must be
            // refused.
            check.nextAnswer = pluginTable->attachBuffer(check.documentedPins, buffer.data());
        }
        // Also reached when the query failed; created is then still false and the check does not
        // pass.
        checks.push_back(std::move(check));
    }
    return checks;
}

}  // namespace ovmhost
