#include "ovmhost/module_check.h"

#include "ovmhost/interface_ref.h"

namespace ovmhost {

const char* subtypeName(int32_t subtype) noexcept {
    switch (subtype) {
    case ulma::PLUGIN_SUBTYPE_AUDIO: return "Audio";
    case ulma::PLUGIN_SUBTYPE_GUI: return "GUI";
    default: return "unknown";
    }
}

bool ObjectCheck::passed() const noexcept {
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
        for (const ObjectKind kind : {ObjectKind::Audio, ObjectKind::Gui}) {
            ObjectCheck check;
            check.pluginId = plugin.id;
            check.documented = plugin.object(kind) != nullptr;
            check.subtype = subtypeOf(kind);
            ulma::IMpUnknown* raw = nullptr;
            check.createResult = factory.createPlugin(plugin.id16.c_str(), check.subtype, &raw);
            auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
            check.created = static_cast<bool>(object);
            check.releaseResult = object.reset();
            checks.push_back(std::move(check));
        }
    }
    return checks;
}

}  // namespace ovmhost
