// A host object that logs every query and every release, refuses the
// interfaces it is told to, and answers each interface with an object of its
// own, so the log shows which interface a view released and in what order.
// An interface whose count falls to 0 logs "freed": a host that keeps no
// reference of its own would destroy it there. It can also be told to throw:
// from one query (after storing the answer without counting it), from every
// release of an interface (after counting it), or from redraw requests.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace gui_test {

using Log = std::vector<std::string>;

template <typename Interface>
class LoggedInterface : public Interface {
public:
    LoggedInterface(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) noexcept override {
        if (out) *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    int32_t ULMA_CALL addRef() noexcept override { return ++references; }
    // Not noexcept: a throwing host is what some tests need.
    int32_t ULMA_CALL release() override {
        log_.push_back("release " + name_);
        if (--references == 0) log_.push_back("freed " + name_);
        if (throwOnRelease) throw std::runtime_error("release fails");
        return references;
    }
    int32_t references = 1;
    bool throwOnRelease = false;

protected:
    Log& log_;
    std::string name_;
};

class LoggedGuiHost final : public LoggedInterface<ulma::IGuiHost> {
public:
    using LoggedInterface::LoggedInterface;
    int32_t ULMA_CALL setPinValue(int32_t pinIndex, int32_t, int32_t size, const void*) noexcept override {
        log_.push_back("setPinValue " + std::to_string(pinIndex) + " " + std::to_string(size));
        return 0;
    }
};

class LoggedGuiHostExtra final : public LoggedInterface<ulma::IGuiHostExtra> {
public:
    using LoggedInterface::LoggedInterface;
};

class LoggedGraphicsHost final : public LoggedInterface<ulma_gui_api::IGraphicsHost> {
public:
    using LoggedInterface::LoggedInterface;
    int32_t ULMA_CALL graphicsHostDefined3() noexcept override { return ulma::MP_RESULT_FAIL; }
    int32_t ULMA_CALL getDrawingFactory(ulma_gui_api::IDrawingFactory** factory) noexcept override {
        log_.push_back("getDrawingFactory");
        *factory = nullptr;
        return ulma::MP_RESULT_FAIL;
    }
    int32_t ULMA_CALL requestRedraw(const ulma_gui_api::Rect* rect) override {
        log_.push_back(rect ? "requestRedraw rect" : "requestRedraw null");
        if (throwOnRedraw) throw std::runtime_error("redraw fails");
        return 0;
    }
    bool throwOnRedraw = false;
};

class ScriptedHost final : public ulma::IMpUnknown {
public:
    // `refused` holds interface names: "IGuiHost", "IGuiHostExtra", "IGraphicsHost".
    explicit ScriptedHost(Log& log, std::set<std::string> refused = {})
        : guiHost(log, "IGuiHost"), hostExtra(log, "IGuiHostExtra"), graphicsHost(log, "IGraphicsHost"), log_(log),
          refused_(std::move(refused)) {}

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) override {
        *out = nullptr;
        const std::string name = nameOf(*iid);
        log_.push_back("query " + name);
        const bool throws = ++queries == throwAtQuery;
        if (refused_.count(name)) return ulma::MP_RESULT_UNSUPPORTED;
        if (name == "IGuiHost") *out = hand<ulma::IGuiHost>(guiHost, throws);
        else if (name == "IGuiHostExtra") *out = hand<ulma::IGuiHostExtra>(hostExtra, throws);
        else if (name == "IGraphicsHost") *out = hand<ulma_gui_api::IGraphicsHost>(graphicsHost, throws);
        else return ulma::MP_RESULT_UNSUPPORTED;
        if (throws) throw std::runtime_error("query fails");
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }

    LoggedGuiHost guiHost;
    LoggedGuiHostExtra hostExtra;
    LoggedGraphicsHost graphicsHost;
    int queries = 0;       // answered or not, since construction
    int throwAtQuery = 0;  // the query (counting from 1) that throws; 0: none

private:
    template <typename Interface>
    static void* hand(Interface& object, bool uncounted) {
        if (!uncounted) object.addRef();
        return static_cast<Interface*>(&object);
    }
    static std::string nameOf(const ulma::MpGuid& iid) {
        if (iid == ulma::kIidGuiHost) return "IGuiHost";
        if (iid == ulma::kIidGuiHostExtra) return "IGuiHostExtra";
        if (iid == ulma::kIidGraphicsHost) return "IGraphicsHost";
        return "other";
    }

    Log& log_;
    std::set<std::string> refused_;
};

}  // namespace gui_test
