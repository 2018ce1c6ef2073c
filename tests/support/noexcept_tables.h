// Compile-time proof that no exception can leave an operation a host calls:
// every operation of every table a plug-in object or the factory hands out
// is declared noexcept in the class the host reaches. (An exception that
// reached a noexcept boundary would end the process; the operations catch
// what their code throws and answer a result code instead.)
#pragma once

#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"

namespace ulma_test {

template <class Factory>
constexpr bool factoryTableIsNoexcept() {
    Factory* f = nullptr;  // only named in unevaluated operands
    return noexcept(f->queryInterface(nullptr, nullptr)) && noexcept(f->addRef()) && noexcept(f->release()) &&
           noexcept(f->createPluginWithHost(nullptr, 0, nullptr, nullptr)) &&
           noexcept(f->getBuildInformation(nullptr, 0, nullptr)) && noexcept(f->createPlugin(nullptr, 0, nullptr));
}

// IMpPlugin, IMpPlugin2, IoldSchoolInitialisation and IMpLegacyInitialization.
// bindHost is reached through each entry class that declares it.
template <class Plugin, class Plugin2Entry, class OldSchoolEntry, class LegacyEntry>
constexpr bool audioTablesAreNoexcept() {
    Plugin* p = nullptr;
    return noexcept(p->queryInterface(nullptr, nullptr)) && noexcept(p->addRef()) && noexcept(p->release()) &&
           noexcept(p->activate()) && noexcept(p->attachBuffer(0, nullptr)) && noexcept(p->processBlock(0, nullptr)) &&
           noexcept(p->auxiliaryCall(0, 0, 0)) && noexcept(static_cast<Plugin2Entry*>(p)->bindHost(nullptr)) &&
           noexcept(static_cast<OldSchoolEntry*>(p)->bindHost(nullptr)) &&
           noexcept(static_cast<LegacyEntry*>(p)->bindHost(nullptr));
}

// IMpUserInterface2B and IMpGraphics4.
template <class View>
constexpr bool viewTablesAreNoexcept() {
    View* v = nullptr;
    return noexcept(v->queryInterface(nullptr, nullptr)) && noexcept(v->addRef()) && noexcept(v->release()) &&
           noexcept(v->bindHost(nullptr)) && noexcept(v->uiHostDefined4()) &&
           noexcept(v->receivePinValue(0, 0, 0, nullptr)) && noexcept(v->uiHostDefined6()) &&
           noexcept(v->uiHostDefined7()) && noexcept(v->uiHostDefined8()) && noexcept(v->uiHostDefined9()) &&
           noexcept(v->announcePinChange(0, 0)) && noexcept(v->desiredSize(ulma_gui_api::Size{}, nullptr)) &&
           noexcept(v->setLayoutRect(nullptr)) && noexcept(v->draw(nullptr)) && noexcept(v->gfxHostDefined6(0, 0)) &&
           noexcept(v->gfxHostDefined7(0, 0)) && noexcept(v->gfxHostDefined8(0, 0)) && noexcept(v->gfxHostDefined9(0)) &&
           noexcept(v->gfxHostDefined10()) && noexcept(v->gfxHostDefined11(0, 0)) && noexcept(v->gfxHostDefined12()) &&
           noexcept(v->gfxHostDefined13()) && noexcept(v->getLayoutRect(nullptr));
}

}  // namespace ulma_test
