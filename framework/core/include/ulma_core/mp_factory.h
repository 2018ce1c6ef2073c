// The module's single factory.
#pragma once

#include <map>

#include "ulma/factory.h"
#include "ulma_core/plugin_registry.h"

namespace ulma {

// One table answers IMpFactory2, IMpFactory and IMpUnknown. No reference
// count: the factory lives from the module's first registration (or first
// use) until the module is unloaded.
class MpFactory final : public IMpFactory2 {
public:
    MpFactory() = default;
    MpFactory(const MpFactory&) = delete;
    MpFactory& operator=(const MpFactory&) = delete;

    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) noexcept override;
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }
    int32_t ULMA_CALL createPluginWithHost(const char16_t* id, int32_t subtype, IMpUnknown* host,
                                           IMpUnknown** out) noexcept override;
    int32_t ULMA_CALL getBuildInformation(int32_t* frameworkVersion, int32_t capacity,
                                          char16_t* textBuffer) noexcept override;
    int32_t ULMA_CALL createPlugin(const char16_t* id, int32_t subtype, IMpUnknown** out) noexcept override;

    // Only the module's unload destroys the factory; the host never does.
    virtual ~MpFactory() = default;

    // Registration, as registerPluginCreator describes it.
    void registerCreator(PluginKey key, PluginCreator creator);
    // The creation function under `key`, or null.
    PluginCreator findCreator(const PluginKey& key) const noexcept;

    static constexpr int32_t kFrameworkVersion = ulma::kFrameworkVersion;

private:
    // Stores null, looks up and creates. Answers -2 for no (or a null)
    // creation function, 0 otherwise; exceptions pass to the caller.
    int32_t createRegistered(const char16_t* id, int32_t subtype, IMpUnknown** out) const;

    std::map<PluginKey, PluginCreator> registry_;
};

// The module's factory, created with an empty registry on the first call.
MpFactory* getModuleFactory();

// The build text: compiler name, " V", decimal version, configuration in
// parentheses, e.g. "GNU Compiler V120200 (Release)".
std::u16string buildInformationText();

}  // namespace ulma
