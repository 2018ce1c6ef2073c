// Test-only plug-in objects and creation functions for the registry and
// factory tests. They live only in the test binary's own factory.
#pragma once

#include <new>
#include <stdexcept>

#include "ulma/audio_plugin.h"
#include "ulma/identifiers.h"

namespace ulma_test {

// Objects alive right now, across all classes below.
inline int liveObjects = 0;

// A first table of our own, so the legacy interface is a second base and the
// factory must cross-cast to reach it.
class ITagged : public ulma::IMpUnknown {
public:
    virtual int32_t ULMA_CALL tag() = 0;
};

// IMpUnknown with its own count; `Tag` tells creation functions apart.
template <int Tag>
class TaggedObject : public ITagged {
public:
    TaggedObject() { ++liveObjects; }
    virtual ~TaggedObject() { --liveObjects; }

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid != ulma::kIidMpUnknown) return ulma::MP_RESULT_UNSUPPORTED;
        *out = static_cast<ITagged*>(this);
        addRef();
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++count_; }
    int32_t ULMA_CALL release() override {
        const int32_t count = --count_;
        if (count == 0) delete this;
        return count;
    }
    int32_t ULMA_CALL tag() override { return Tag; }

private:
    int32_t count_ = 1;
};

// Records: binds and answers 0. Throws: throws from bindHost. AnswersFail and
// AnswersUnsupported: bind and answer -1 (what a plug-in answers when a host
// call threw during binding) or -2 (the host's answer without services).
enum class Bind { Records, Throws, AnswersFail, AnswersUnsupported };

// Also derives from the legacy interface, so createPluginWithHost binds it.
template <Bind Behaviour>
class BindableObject final : public TaggedObject<100>, public ulma::IMpLegacyInitialization {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) override {
        return TaggedObject<100>::queryInterface(iid, out);
    }
    int32_t ULMA_CALL addRef() override { return TaggedObject<100>::addRef(); }
    int32_t ULMA_CALL release() override { return TaggedObject<100>::release(); }
    int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) override {
        ++bindCalls;
        boundHost = host;
        if constexpr (Behaviour == Bind::Throws) throw std::runtime_error("bindHost fails");
        if constexpr (Behaviour == Bind::AnswersFail) return ulma::MP_RESULT_FAIL;
        if constexpr (Behaviour == Bind::AnswersUnsupported) return ulma::MP_RESULT_UNSUPPORTED;
        return ulma::MP_RESULT_OK;
    }

    int bindCalls = 0;
    ulma::IMpUnknown* boundHost = nullptr;
};

// Creation functions hand out their first table as an IMpUnknown pointer.
template <class Object>
ulma::IMpUnknown* create() {
    return static_cast<ITagged*>(new Object);
}
inline ulma::IMpUnknown* createNothing() { return nullptr; }
inline ulma::IMpUnknown* createThrowsBadAlloc() { throw std::bad_alloc(); }
inline ulma::IMpUnknown* createThrowsInt() { throw 42; }

// What an object handed out as IMpUnknown really is.
inline int tagOf(ulma::IMpUnknown* object) { return static_cast<ITagged*>(object)->tag(); }

template <Bind Behaviour>
BindableObject<Behaviour>* asBindable(ulma::IMpUnknown* object) {
    return dynamic_cast<BindableObject<Behaviour>*>(static_cast<ITagged*>(object));
}

// Stands in for a host object; only its address matters.
class DummyHost final : public ulma::IMpUnknown {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    int32_t ULMA_CALL addRef() override { return 1; }
    int32_t ULMA_CALL release() override { return 1; }
};

}  // namespace ulma_test
