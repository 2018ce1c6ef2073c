#include "ulma_core/mp_factory.h"

#include <string>

#include "ulma/audio_plugin.h"
#include "ulma/identifiers.h"

#ifndef ULMA_BUILD_CONFIGURATION
#define ULMA_BUILD_CONFIGURATION "Release"
#endif

namespace ulma {

namespace {

std::u16string toU16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string keyId(const char16_t* id) { return id ? std::u16string(id) : std::u16string(); }

}  // namespace

std::u16string buildInformationText() {
    return toU16(std::string(ULMA_COMPILER_NAME) + " V" + std::to_string(ULMA_COMPILER_VERSION) + " (" +
                 ULMA_BUILD_CONFIGURATION + ")");
}

int32_t MpFactory::queryInterface(const MpGuid* iid, void** out) noexcept {
    if (!out) return MP_RESULT_UNSUPPORTED;
    *out = nullptr;
    if (!iid) return MP_RESULT_UNSUPPORTED;
    if (*iid == kIidMpFactory2 || *iid == kIidMpFactory || *iid == kIidMpUnknown) {
        *out = static_cast<IMpFactory2*>(this);
        addRef();
        return MP_RESULT_OK;
    }
    return MP_RESULT_UNSUPPORTED;
}

void MpFactory::registerCreator(PluginKey key, PluginCreator creator) {
    // emplace keeps the entry registered first.
    registry_.emplace(std::move(key), creator);
}

PluginCreator MpFactory::findCreator(const PluginKey& key) const noexcept {
    const auto found = registry_.find(key);
    return found == registry_.end() ? nullptr : found->second;
}

int32_t MpFactory::createRegistered(const char16_t* id, int32_t subtype, IMpUnknown** out) const {
    *out = nullptr;
    const PluginCreator creator = findCreator(PluginKey{subtype, keyId(id)});
    if (!creator) return MP_RESULT_UNSUPPORTED;
    *out = creator();
    return MP_RESULT_OK;
}

int32_t MpFactory::createPlugin(const char16_t* id, int32_t subtype, IMpUnknown** out) noexcept {
    if (!out) return MP_RESULT_FAIL;
    try {
        return createRegistered(id, subtype, out);
    } catch (...) {
        *out = nullptr;
        return MP_RESULT_FAIL;
    }
}

int32_t MpFactory::createPluginWithHost(const char16_t* id, int32_t subtype, IMpUnknown* host,
                                        IMpUnknown** out) noexcept {
    if (!out) return MP_RESULT_FAIL;
    try {
        const int32_t created = createRegistered(id, subtype, out);
        if (created != MP_RESULT_OK) return created;
        // A type cast, not a query: it adds no reference, and only classes
        // deriving from the legacy interface (the audio plug-ins) are bound
        // here. GUI plug-ins bind through their own bindHost later.
        if (auto* legacy = dynamic_cast<IMpLegacyInitialization*>(*out)) {
            // The answer is otherwise the host's own (-2 for a host without
            // services is no failure of creation), but -1 is how a plug-in
            // whose bindHost must not throw reports that binding threw.
            if (legacy->bindHost(host) == MP_RESULT_FAIL) return MP_RESULT_FAIL;
        }
        return MP_RESULT_OK;
    } catch (...) {
        // A throwing creation leaves *out null; a throwing bindHost leaves the
        // new object in *out for the caller to release.
        return MP_RESULT_FAIL;
    }
}

int32_t MpFactory::getBuildInformation(int32_t* frameworkVersion, int32_t capacity, char16_t* textBuffer) noexcept {
    if (frameworkVersion) *frameworkVersion = kFrameworkVersion;
    if (capacity <= 0 || !textBuffer) return MP_RESULT_OK;
    try {
        const std::u16string text = buildInformationText();
        // Whole or nothing: a buffer too small for the text and its
        // terminator receives an empty string.
        if (static_cast<std::size_t>(capacity) < text.size() + 1) {
            textBuffer[0] = u'\0';
            return MP_RESULT_OK;
        }
        text.copy(textBuffer, text.size());
        textBuffer[text.size()] = u'\0';
    } catch (...) {
        textBuffer[0] = u'\0';
    }
    return MP_RESULT_OK;
}

MpFactory* getModuleFactory() {
    // Constructed on the first call (the module's first registration, on the
    // loading thread) and destroyed by the module's exit code at unload.
    static MpFactory factory;
    return &factory;
}

int32_t registerPluginCreator(int32_t subtype, const char16_t* id, PluginCreator creator) {
    try {
        getModuleFactory()->registerCreator(PluginKey{subtype, keyId(id)}, creator);
    } catch (...) {
        // Registration runs during static initialisation, where an escaping
        // exception would abort the host's load; the plug-in is simply absent.
    }
    return MP_RESULT_OK;
}

}  // namespace ulma
