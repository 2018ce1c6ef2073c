// The plug-in object: its tables, reference count, host binding, pin
// registry, attachBuffer, auxiliaryCall and announceOutputs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

#include "test_plugin.h"
#include "ulma_core/mp_factory.h"
#include "ulma_core/plugin_registry.h"
#include "ulma_core/registration.h"

namespace audio_test {
namespace {

using audio_test::PrintTo;

using ulma::MpGuid;

// An identifier for the refusal cases below. The plug-in answers kIidMpUnknown as its unknown
// identifier, and this one must not be taken for it.
constexpr MpGuid kComponentObjectIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The table a query is made through.
enum class Through { Plugin, Plugin2, Legacy };

// Picks the base sub-object first and converts to IMpUnknown afterwards: the tables sit at
// different addresses, so the cast decides which entry a call goes through. The null at the end is
// reached only by a value outside the enum.
ulma::IMpUnknown* tableOf(TestPlugin* p, Through t) {
    switch (t) {
    case Through::Plugin: return static_cast<ulma::IMpPlugin*>(p);
    case Through::Plugin2: return static_cast<ulma::IMpPlugin2*>(p);
    case Through::Legacy: return static_cast<ulma::IMpLegacyInitialization*>(p);
    }
    return nullptr;
}

// What a query answers.
enum class Answer { Plugin, Plugin2, Legacy, Refused };

// The cast to the table's type has to come before the conversion to void*, because that is where
// the address is adjusted. Returning p itself would give the address of the first table for any
// answer.
void* expectedPointer(TestPlugin* p, Answer a) {
    switch (a) {
    case Answer::Plugin: return static_cast<ulma::IMpPlugin*>(p);
    case Answer::Plugin2: return static_cast<ulma::IMpPlugin2*>(p);
    case Answer::Legacy: return static_cast<ulma::IMpLegacyInitialization*>(p);
    case Answer::Refused: return nullptr;
    }
    return nullptr;
}

// One identifier and the table whose address must come back for it. The table the query was made
// through is a separate parameter, so the expected answer cannot depend on it.
struct QueryCase {
    const char* name;
    MpGuid iid;
    Answer answer;
};

// kIidMpUnknown is expected to yield the IMpPlugin table whichever table is asked, so a host can
// compare unknown pointers to tell whether two tables belong to one object.
const QueryCase kQueries[] = {
    {"Plugin2", ulma::kIidMpPlugin2, Answer::Plugin2},
    {"Plugin", ulma::kIidMpPlugin, Answer::Plugin},
    {"Unknown", ulma::kIidMpUnknown, Answer::Plugin},
    {"Legacy", ulma::kIidMpLegacyInitialization, Answer::Legacy},
    {"ComponentObject", kComponentObjectIid, Answer::Refused},
    {"HostServices", ulma::kIidAudioHostServices, Answer::Refused},
    {"Factory", ulma::kIidMpFactory2, Answer::Refused},
    // One byte off the IMpPlugin2 identifier: all 16 bytes are compared.
    {"LastByteDiffers", {0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x18}}, Answer::Refused},
};

// Serves both the generated test names and PrintTo, so a failure message and the test's name use
// the same word. The names must stay letters, digits and underscores, as googletest requires.
std::string throughName(Through t) {
    switch (t) {
    case Through::Plugin: return "ThroughPlugin";
    case Through::Plugin2: return "ThroughPlugin2";
    case Through::Legacy: return "ThroughLegacy";
    }
    return "?";
}

// googletest finds this overload by argument-dependent lookup, so it has to live in the same
// namespace as Through.
void PrintTo(Through t, std::ostream* out) { *out << throughName(t); }

class QueryInterface : public ::testing::TestWithParam<std::tuple<QueryCase, Through>> {};

TEST_P(QueryInterface, AnswersItsTableAndCountsTheReference) {
    const auto& [query, through] = GetParam();
    Harness h;
    // The count is compared with its value before the query, not with a fixed number, so the test
    // doesn't depend on how many references the harness holds.
    const int32_t before = h.plugin->refCount;
    void* out = reinterpret_cast<void*>(0x1);  // must be overwritten either way
    const int32_t result = tableOf(h.plugin, through)->queryInterface(&query.iid, &out);
    if (query.answer == Answer::Refused) {
        EXPECT_EQ(result, ulma::MP_RESULT_UNSUPPORTED);
        // A refusal must also clear the out pointer. A caller that tests only the pointer would
        // otherwise use the stale 0x1.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(h.plugin->refCount, before);
    } else {
        EXPECT_EQ(result, ulma::MP_RESULT_OK);
        // Both sides are plain addresses here, so the right object with the wrong table still
        // fails.
        EXPECT_EQ(out, expectedPointer(h.plugin, query.answer));
        EXPECT_EQ(h.plugin->refCount, before + 1);
        // The reference is given back through the table handed out.
        EXPECT_EQ(static_cast<ulma::IMpUnknown*>(out)->release(), before);
    }
}

// Eight identifiers through three tables make 24 tests, with names such as Unknown_ThroughLegacy.
INSTANTIATE_TEST_SUITE_P(
    EveryTable, QueryInterface,
    ::testing::Combine(::testing::ValuesIn(kQueries),
                       ::testing::Values(Through::Plugin, Through::Plugin2, Through::Legacy)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + throughName(std::get<1>(info.param)); });

// Pins the object's layout: four bases of one table pointer each. With 8-byte pointers they lie at
// offsets 0, 8, 16 and 24. Reordering the bases, or giving one a data member, breaks this.
TEST(PluginObject, TablesAreDistinctSubObjectsInDeclarationOrder) {
    // The creator hands out the IMpPlugin2 table, so the way back to the object goes through that
    // type. Casting by way of another base would subtract the wrong offset.
    TestPlugin* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));
    // Addresses are taken as char pointers so that the differences below are counted in bytes.
    const auto* base = reinterpret_cast<const char*>(p);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<ulma::IMpPlugin*>(p)), base);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<ulma::IMpPlugin2*>(p)), base + sizeof(void*));
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<::IoldSchoolInitialisation*>(p)), base + 2 * sizeof(void*));
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<ulma::IMpLegacyInitialization*>(p)), base + 3 * sizeof(void*));
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// A new object already holds its creator's reference, which is why the first addRef answers 2. The
// matching releases answer 1 and then 0, and only the second destroys.
TEST(PluginObject, CountsOneReferenceAndDiesAtZero) {
    // destroyed is a static count shared by the tests in this program, so only its change is
    // meaningful.
    const int destroyedBefore = TestPlugin::destroyed;
    auto* p2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    EXPECT_EQ(p2->addRef(), 2);
    EXPECT_EQ(p2->release(), 1);
    EXPECT_EQ(TestPlugin::destroyed, destroyedBefore);
    EXPECT_EQ(p2->release(), 0);
    EXPECT_EQ(TestPlugin::destroyed, destroyedBefore + 1);
}

// The count runs 1 at creation, 3 after two queries, 4 after addRef, then 3, 2, 1 and 0 as the
// references go back through different tables. A count kept per table would give other numbers at
// the first mixed call.
TEST(PluginObject, EveryTableActsOnTheOneCount) {
    const int destroyedBefore = TestPlugin::destroyed;
    auto* p2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    void* p1 = nullptr;
    void* legacy = nullptr;
    ASSERT_EQ(p2->queryInterface(&ulma::kIidMpUnknown, &p1), ulma::MP_RESULT_OK);
    ASSERT_EQ(p2->queryInterface(&ulma::kIidMpLegacyInitialization, &legacy), ulma::MP_RESULT_OK);
    EXPECT_EQ(static_cast<ulma::IMpLegacyInitialization*>(legacy)->addRef(), 4);
    // p1 came from the kIidMpUnknown query, which answers the IMpPlugin table. A void* must be
    // cast back to the type it was made from, so IMpPlugin is the right one here.
    EXPECT_EQ(static_cast<ulma::IMpPlugin*>(p1)->release(), 3);
    EXPECT_EQ(static_cast<ulma::IMpLegacyInitialization*>(legacy)->release(), 2);
    EXPECT_EQ(static_cast<ulma::IMpLegacyInitialization*>(legacy)->release(), 1);
    EXPECT_EQ(TestPlugin::destroyed, destroyedBefore);
    // The last reference goes through the IMpUnknown table.
    EXPECT_EQ(static_cast<ulma::IMpPlugin*>(p1)->release(), 0);
    EXPECT_EQ(TestPlugin::destroyed, destroyedBefore + 1);
}

// Two bad calls: one has nowhere to store an answer, the other names no identifier. In the second
// the out pointer is still cleared, and neither may change the count.
TEST(PluginObject, QueryWithoutOutOrIdentifierIsRefused) {
    Harness h;
    const int32_t before = h.plugin->refCount;
    EXPECT_EQ(h.plugin2->queryInterface(&ulma::kIidMpPlugin2, nullptr), ulma::MP_RESULT_UNSUPPORTED);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(h.plugin2->queryInterface(nullptr, &out), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h.plugin->refCount, before);
}

// bindHost reached through each of the three tables that list it.
enum class BindThrough { Plugin2, OldSchool, Legacy };

// Calls bindHost on the chosen sub-object, so the parameterised tests can show that the three
// entries behave alike. 99 is none of the results they expect, so a value missing from the switch
// would fail the test.
int32_t bindThrough(TestPlugin* p, BindThrough t, ulma::IMpUnknown* host) {
    switch (t) {
    case BindThrough::Plugin2: return static_cast<ulma::IMpPlugin2*>(p)->bindHost(host);
    case BindThrough::OldSchool: return static_cast<::IoldSchoolInitialisation*>(p)->bindHost(host);
    case BindThrough::Legacy: return static_cast<ulma::IMpLegacyInitialization*>(p)->bindHost(host);
    }
    return 99;
}

// One binding to try: the table used, and whether the host offers its latency interface, which the
// plug-in must be able to do without.
struct BindCase {
    BindThrough through;
    bool hostHasLatency;
};

// Indexed by the enum's value, so the names must stay in the order in which BindThrough declares
// them.
std::string tableName(BindThrough t) {
    static const char* const names[] = {"Plugin2", "OldSchool", "Legacy"};
    return names[static_cast<int>(t)];
}

// The suite is instantiated without a name generator, so its tests are numbered and this text is
// what identifies a failing case.
void PrintTo(const BindCase& c, std::ostream* out) {
    *out << tableName(c.through) << (c.hostHasLatency ? "_WithLatency" : "_WithoutLatency");
}

class BindHost : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindHost, AsksForLatencyThenServicesAndGivesBothBackOnDestruction) {
    const BindCase c = GetParam();
    ovmhost::AudioHostConfig config = Harness::defaultConfig();
    config.provideLatency = c.hostHasLatency;
    // Declared before the plug-in is created and destroyed at the end of the scope, so the host
    // outlives the references the plug-in holds to it.
    ovmhost::AudioHost host(config);
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));

    EXPECT_EQ(bindThrough(p, c.through, host.unknown()), ulma::MP_RESULT_OK);

    const auto& calls = host.calls();
    // An ASSERT, because the lines below index into the list and would read past its end if a
    // query were missing.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, ovmhost::HostCall::Kind::QueryInterface);
    EXPECT_EQ(calls[0].iid, ulma::kIidAudioHostLatency);
    // A refused latency query is not fatal: bindHost goes on to ask for the services and still
    // answers MP_RESULT_OK.
    EXPECT_EQ(calls[0].result, c.hostHasLatency ? ulma::MP_RESULT_OK : ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(calls[1].kind, ovmhost::HostCall::Kind::QueryInterface);
    EXPECT_EQ(calls[1].iid, ulma::kIidAudioHostServices);
    // Compared as void* against the host's own sub-object, so the stored pointer must be exactly
    // the services table, not merely some address inside the host.
    EXPECT_EQ(static_cast<void*>(p->audioHost), static_cast<ulma::IAudioHostServices*>(&host));
    if (c.hostHasLatency)
        EXPECT_EQ(static_cast<void*>(p->audioHostLatency), static_cast<ulma::IAudioHostLatency*>(&host));
    else
        EXPECT_EQ(p->audioHostLatency, nullptr);
    // One reference is the host's own and each successful query adds one: 1 + 2 = 3 with latency,
    // 1 + 1 = 2 without.
    EXPECT_EQ(host.referenceCount(), c.hostHasLatency ? 3 : 2);

    // The last release of the plug-in must hand back what bindHost took. The number of releases is
    // checked as well as the final count, so an extra addRef and release pair would also show.
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->release(), 0);
    EXPECT_EQ(host.referenceCount(), 1);
    EXPECT_EQ(host.counts().releases, c.hostHasLatency ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(EveryBindingTable, BindHost,
                         ::testing::Values(BindCase{BindThrough::Plugin2, true}, BindCase{BindThrough::OldSchool, true},
                                           BindCase{BindThrough::Legacy, true}, BindCase{BindThrough::Plugin2, false},
                                           BindCase{BindThrough::OldSchool, false},
                                           BindCase{BindThrough::Legacy, false}));

// A host object that answers nothing.
class EmptyHost : public ulma::IMpUnknown {
public:
    // Clears *out as a refusing query must, and counts the attempts so the test can tell that the
    // plug-in asked twice.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) override {
        ++queries;
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    // The counts are constant because the object lives on the test's stack and is never destroyed
    // through release.
    int32_t ULMA_CALL addRef() override { return 1; }
    int32_t ULMA_CALL release() override { return 1; }
    int queries = 0;
};

// The services query decides the result: its code is passed on unchanged. Two queries are
// expected, since the refused latency query doesn't end the binding early.
TEST(BindHostFailure, HostWithoutServicesAnswersItsCodeAndLeavesNull) {
    EmptyHost host;
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->bindHost(&host), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(host.queries, 2);
    EXPECT_EQ(p->audioHost, nullptr);
    EXPECT_EQ(p->audioHostLatency, nullptr);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// A null host must be turned away before it is queried, and the binding stays empty.
TEST(BindHostFailure, NullHostIsRefused) {
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->bindHost(nullptr), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(p->audioHost, nullptr);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// Binding the same host again must leave it at 3 references. Without giving the earlier pair back
// it would reach 5. Moving to the second host then returns the first to its own single reference.
TEST(BindHostTwice, GivesBackTheFirstBindingsReferences) {
    ovmhost::AudioHost first(Harness::defaultConfig());
    ovmhost::AudioHost second(Harness::defaultConfig());
    auto* p2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    ASSERT_EQ(p2->bindHost(first.unknown()), ulma::MP_RESULT_OK);
    ASSERT_EQ(p2->bindHost(first.unknown()), ulma::MP_RESULT_OK);
    EXPECT_EQ(first.referenceCount(), 3);
    ASSERT_EQ(p2->bindHost(second.unknown()), ulma::MP_RESULT_OK);
    EXPECT_EQ(first.referenceCount(), 1);
    EXPECT_EQ(second.referenceCount(), 3);
    p2->release();
    EXPECT_EQ(second.referenceCount(), 1);
}

// A host object that throws where it is told to: from the query for one
// identifier (after storing itself in *out without counting it, so a plug-in
// that kept what a throwing query stored would give back a reference it never
// got), or from every release (after counting it).
class ThrowingHost final : public ulma::IAudioHostServices, public ulma::IAudioHostLatency {
public:
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) override {
        *out = nullptr;
        void* answer = nullptr;
        // The object holds two interfaces, so the answer has to be cast to the one asked for. The
        // unknown identifier is answered with the services table, the same one unknown() uses.
        if (*iid == ulma::kIidAudioHostServices || *iid == ulma::kIidMpUnknown)
            answer = static_cast<ulma::IAudioHostServices*>(this);
        else if (*iid == ulma::kIidAudioHostLatency)
            answer = static_cast<ulma::IAudioHostLatency*>(this);
        if (!answer) return ulma::MP_RESULT_UNSUPPORTED;
        *out = answer;
        // Placed after *out is filled and before the count goes up. That order is what makes the
        // stored pointer a reference the caller does not own.
        if (throwOnQuery && *iid == *throwOnQuery) throw std::runtime_error("query fails");
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    // Counts first and throws afterwards, so the reference is really gone. A plug-in that tried
    // the release again would push references below the owner's 1.
    int32_t ULMA_CALL release() override {
        ++releases;
        --references;
        if (throwOnRelease) throw std::runtime_error("release fails");
        return references;
    }
    int32_t ULMA_CALL reportPinValue(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t ULMA_CALL reportPinStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t ULMA_CALL requestSleep() override { return 0; }
    int32_t ULMA_CALL hostServicesReserved6() override { return -1; }
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) override {
        *frames = 64;
        return 0;
    }
    int32_t ULMA_CALL querySampleRate(float* rate) override {
        *rate = 44100.0f;
        return 0;
    }
    int32_t ULMA_CALL hostLatencyReserved3() override { return -1; }
    int32_t ULMA_CALL hostLatencyReserved4() override { return -1; }
    int32_t ULMA_CALL reportLatency(int32_t) override { return 0; }

    // Both interfaces bring their own IMpUnknown, so a direct conversion would be ambiguous. The
    // cast picks the services side.
    ulma::IMpUnknown* unknown() { return static_cast<ulma::IAudioHostServices*>(this); }

    // Only the address is kept, so the identifier must live as long as the host is queried. Null
    // means that no query throws.
    const MpGuid* throwOnQuery = nullptr;
    bool throwOnRelease = false;
    int32_t references = 1;  // the owner's
    int32_t releases = 0;
};

// Says which of bindHost's two queries throws and how many releases must follow. The count depends
// on the order of the queries, latency before services.
struct ThrowingQueryCase {
    const char* name;
    MpGuid iid;
    int32_t releasesAfterwards;  // the queries answered before the throw, given back
};

class BindHostThrowing : public ::testing::TestWithParam<std::tuple<ThrowingQueryCase, BindThrough>> {};

TEST_P(BindHostThrowing, AnswersFailHoldsNothingAndGivesBackWhatItTook) {
    const auto& [query, through] = GetParam();
    ThrowingHost host;
    // query refers into the test parameter, which outlives the test body, so the pointer stays
    // valid for the host's whole use.
    host.throwOnQuery = &query.iid;
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));

    // The exception must not cross the table call; it is turned into MP_RESULT_FAIL.
    EXPECT_EQ(bindThrough(p, through, host.unknown()), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(p->audioHost, nullptr);
    EXPECT_EQ(p->audioHostLatency, nullptr);
    // When the latency query throws, nothing was taken and the count never moves. When the
    // services query throws, the latency reference took it from 1 to 2 and one release brings it
    // back to 1.
    EXPECT_EQ(host.references, 1);
    EXPECT_EQ(host.releases, query.releasesAfterwards);

    // Nothing left to give back at destruction.
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->release(), 0);
    EXPECT_EQ(host.references, 1);
    EXPECT_EQ(host.releases, query.releasesAfterwards);
}

// Two throwing queries through three tables make six tests, named like ServicesQueryThrows_Legacy.
INSTANTIATE_TEST_SUITE_P(
    Queries, BindHostThrowing,
    ::testing::Combine(::testing::Values(ThrowingQueryCase{"LatencyQueryThrows", ulma::kIidAudioHostLatency, 0},
                                         ThrowingQueryCase{"ServicesQueryThrows", ulma::kIidAudioHostServices, 1}),
                       ::testing::Values(BindThrough::Plugin2, BindThrough::OldSchool, BindThrough::Legacy)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + tableName(std::get<1>(info.param)); });

// A failed rebind must change nothing: the earlier references may be given up only once the new
// host has answered. The second host's latency reference, taken before the throw, goes back to it,
// while the first host stays at 3.
TEST(BindHostThrowingOnRebind, KeepsTheEarlierBinding) {
    ovmhost::AudioHost first(Harness::defaultConfig());
    ThrowingHost second;
    second.throwOnQuery = &ulma::kIidAudioHostServices;
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(createTestPlugin()));
    ASSERT_EQ(static_cast<ulma::IMpPlugin2*>(p)->bindHost(first.unknown()), ulma::MP_RESULT_OK);

    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->bindHost(second.unknown()), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(static_cast<void*>(p->audioHost), static_cast<ulma::IAudioHostServices*>(&first));
    EXPECT_EQ(static_cast<void*>(p->audioHostLatency), static_cast<ulma::IAudioHostLatency*>(&first));
    EXPECT_EQ(first.referenceCount(), 3);
    // Back from 2 to the owner's 1.
    EXPECT_EQ(second.references, 1);

    static_cast<ulma::IMpPlugin2*>(p)->release();
    EXPECT_EQ(first.referenceCount(), 1);
}

// A reference whose release threw is gone all the same: it is never given
// back twice, and the exception stops in the plug-in.
TEST(BindHostThrowingOnRelease, RebindingCountsTheEarlierReferencesAsGivenBack) {
    ThrowingHost first;
    first.throwOnRelease = true;
    ovmhost::AudioHost second(Harness::defaultConfig());
    auto* p2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    ASSERT_EQ(p2->bindHost(first.unknown()), ulma::MP_RESULT_OK);

    // The new binding succeeds although both releases to the first host throw. Two releases are
    // expected, so the first throw must not keep the second from being made.
    EXPECT_EQ(p2->bindHost(second.unknown()), ulma::MP_RESULT_OK);
    EXPECT_EQ(first.releases, 2);
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.referenceCount(), 3);
    // Destruction must release only the current host. The first host's count of 2 stays as it was,
    // which shows no pointer to it was kept.
    p2->release();
    EXPECT_EQ(first.releases, 2);
    EXPECT_EQ(second.referenceCount(), 1);
}

TEST(BindHostThrowingOnRelease, DestructionGivesBackEachReferenceOnce) {
    ThrowingHost host;
    host.throwOnRelease = true;
    auto* p2 = static_cast<ulma::IMpPlugin2*>(createTestPlugin());
    ASSERT_EQ(p2->bindHost(host.unknown()), ulma::MP_RESULT_OK);
    // Read just before the release, so the change of one shows that the destructor finished even
    // though both of the host's releases threw.
    const int destroyedBefore = TestPlugin::destroyed;
    EXPECT_EQ(p2->release(), 0);
    EXPECT_EQ(TestPlugin::destroyed, destroyedBefore + 1);
    EXPECT_EQ(host.releases, 2);
    EXPECT_EQ(host.references, 1);
}

TEST(Factory, CreatePluginWithAThrowingHostAnswersFailAndHandsOutTheUnboundObject) {
    // The name is registered here and again in the next test, so either one can run by itself.
    ulma::registerPluginCreator(0, u"Audio Test Plugin", &createTestPlugin);
    ThrowingHost host;
    // The latency query succeeds before the services query throws, so the host's count at the end
    // also shows that the partial binding was undone.
    host.throwOnQuery = &ulma::kIidAudioHostServices;
    ulma::IMpUnknown* created = nullptr;
    EXPECT_EQ(ulma::getModuleFactory()->createPluginWithHost(u"Audio Test Plugin", 0, host.unknown(), &created),
              ulma::MP_RESULT_FAIL);
    // A failure code does not mean an empty result here: the object is still handed out, and the
    // caller owns one reference that it must release.
    ASSERT_NE(created, nullptr);
    // created is the plug-in's IMpPlugin2 table seen as IMpUnknown, so the downcast goes through
    // that type before reaching the object.
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(created));
    EXPECT_EQ(p->refCount, 1);
    EXPECT_EQ(p->audioHost, nullptr);
    EXPECT_EQ(host.references, 1);
    EXPECT_EQ(created->release(), 0);
    EXPECT_EQ(host.references, 1);
}

TEST(Factory, CreatePluginWithHostBindsThroughTheLegacyTable) {
    ulma::registerPluginCreator(0, u"Audio Test Plugin", &createTestPlugin);
    ovmhost::AudioHost host(Harness::defaultConfig());
    ulma::IMpUnknown* created = nullptr;
    ASSERT_EQ(ulma::getModuleFactory()->createPluginWithHost(u"Audio Test Plugin", 0, host.unknown(), &created),
              ulma::MP_RESULT_OK);
    auto* p = static_cast<TestPlugin*>(static_cast<ulma::IMpPlugin2*>(created));
    // Creation hands out exactly one reference. Whatever the factory took on the way to binding
    // the host must be given back by now.
    EXPECT_EQ(p->refCount, 1);
    EXPECT_EQ(static_cast<void*>(p->audioHost), static_cast<ulma::IAudioHostServices*>(&host));
    // One query of each kind shows that the factory bound the host once only.
    EXPECT_EQ(host.counts().latencyQueries, 1);
    EXPECT_EQ(host.counts().servicesQueries, 1);
    EXPECT_EQ(created->release(), 0);
    EXPECT_EQ(host.referenceCount(), 1);
}

// Stands at namespace scope because the tests never register this name themselves. The one below
// relies on it being known to the factory before it runs.
ULMA_REGISTER_PLUGIN(TestPlugin, u"Audio Test Registered");

TEST(Registration, AnAudioPluginIsTheAudioObjectHandedOutAsItsPlugin2Table) {
    ulma::IMpUnknown* created = nullptr;
    // The subtype is part of the lookup: the same name asked for as a GUI object is refused.
    EXPECT_EQ(ulma::getModuleFactory()->createPlugin(u"Audio Test Registered", ulma::PLUGIN_SUBTYPE_GUI, &created),
              ulma::MP_RESULT_UNSUPPORTED);
    ASSERT_EQ(ulma::getModuleFactory()->createPlugin(u"Audio Test Registered", ulma::PLUGIN_SUBTYPE_AUDIO, &created),
              ulma::MP_RESULT_OK);
    ASSERT_NE(created, nullptr);
    void* table = nullptr;
    ASSERT_EQ(created->queryInterface(&ulma::kIidMpPlugin2, &table), ulma::MP_RESULT_OK);
    // Equal addresses mean that the pointer handed out already was the IMpPlugin2 table. Had
    // another table been handed out, the query would give a different address.
    EXPECT_EQ(table, static_cast<void*>(created));
    // The query added a reference to the creator's one, so two releases are needed and the first
    // answers 1.
    EXPECT_EQ(created->release(), 1);
    EXPECT_EQ(created->release(), 0);
}

TEST(PluginObject, ActivateAnswersZeroThroughBothTables) {
    Harness h;
    EXPECT_EQ(h.plugin1->activate(), ulma::MP_RESULT_OK);
    EXPECT_EQ(h.plugin2->activate(), ulma::MP_RESULT_OK);
}

// attachBuffer on every index, present or missing, through both tables.
struct AttachCase {
    int32_t index;
    int32_t result;
};

void PrintTo(const AttachCase& c, std::ostream* out) { *out << "index " << c.index; }

class AttachBuffer : public ::testing::TestWithParam<std::tuple<AttachCase, Table>> {};

// Checks the result and also what the call left alone: an audio pin other than the one named keeps
// the harness's buffer.
TEST_P(AttachBuffer, ReachesOnlyARegisteredPin) {
    const auto& [c, table] = GetParam();
    Harness h;
    float samples[8] = {};
    const int32_t result = table == Table::Plugin ? h.plugin1->attachBuffer(c.index, samples)
                                                  : h.plugin2->attachBuffer(c.index, samples);
    EXPECT_EQ(result, c.result);
    // For index 0 the input takes samples and the output keeps its buffer; for index 3 it is the
    // other way round. For the remaining indices both stay as the harness set them.
    EXPECT_EQ(h.plugin->in.buffer, c.index == TestPlugin::kIn ? samples : h.inBuffer);
    EXPECT_EQ(h.plugin->out.buffer, c.index == TestPlugin::kOut ? samples : h.outBuffer);
    // Indices 1 and 2 are the integer and float pins. They answer 0 like the audio pins, yet the
    // call must not disturb their values.
    EXPECT_EQ(h.plugin->intPin.value, 0);
    EXPECT_EQ(h.plugin->floatPin.value, 0.0f);
}

// The four registered indices are 0 to 3. The others sit just outside at either end, with
// INT32_MIN to catch a lookup that trusts a negative index. Seven cases through two tables make 14
// tests.
INSTANTIATE_TEST_SUITE_P(Indices, AttachBuffer,
                         ::testing::Combine(::testing::Values(AttachCase{-1, -1}, AttachCase{0, 0}, AttachCase{1, 0},
                                                              AttachCase{2, 0}, AttachCase{3, 0}, AttachCase{4, -1},
                                                              AttachCase{INT32_MIN, -1}),
                                            ::testing::Values(Table::Plugin, Table::Plugin2)));

// A pin of a plug-in's own whose bindBuffer throws: attachBuffer answers -1
// and nothing reaches the host, through either table.
class ThrowingPin final : public ulma::MpPinBase {
public:
    void bindBuffer(float*) override { throw std::runtime_error("this pin takes no buffer"); }
    int32_t dataTypeCode() const override { return ulma::PIN_DATA_AUDIO; }
    int32_t direction() const override { return ulma::PIN_DIRECTION_IN; }
    ulma::MpPinChangeHandler defaultChangeHandler() const override { return nullptr; }
    void announce() override {}
};

class AttachBufferThrowing : public ::testing::TestWithParam<Table> {};

TEST_P(AttachBufferThrowing, AnswersFailAndTheOtherPinsStillTakeTheirs) {
    // Declared before the harness so that it is destroyed after it: the plug-in's registry still
    // refers to this pin while the harness is alive.
    ThrowingPin pin;
    Harness h;
    h.plugin->registerPin(7, pin);
    float samples[8] = {};
    ulma::IMpPlugin* plugin1 = h.plugin1;
    ulma::IMpPlugin2* plugin2 = h.plugin2;
    // Sends the call through the table under test, so both attachments below take the same route.
    const auto attach = [&](int32_t index) {
        return GetParam() == Table::Plugin ? plugin1->attachBuffer(index, samples)
                                           : plugin2->attachBuffer(index, samples);
    };
    EXPECT_EQ(attach(7), ulma::MP_RESULT_FAIL);
    // The throw must leave the registry usable: a later call for another pin still succeeds and
    // its buffer arrives.
    EXPECT_EQ(attach(TestPlugin::kIn), ulma::MP_RESULT_OK);
    EXPECT_EQ(h.plugin->in.buffer, samples);
}

INSTANTIATE_TEST_SUITE_P(Tables, AttachBufferThrowing, ::testing::Values(Table::Plugin, Table::Plugin2));

// auxiliaryCall: the two entries forward to each other under the guard.
class AuxiliaryCall : public ::testing::TestWithParam<Table> {};

// With no override, the entry called sets the guard and forwards to the other one, which finds it
// set and answers 0. That ends what would otherwise be endless forwarding.
TEST_P(AuxiliaryCall, AnswersZeroAfterOneForwardWhenNotOverridden) {
    Harness h;
    const int32_t result = GetParam() == Table::Plugin ? h.plugin1->auxiliaryCall(1, 2, 3)
                                                       : h.plugin2->auxiliaryCall(1, 2, 3);
    EXPECT_EQ(result, 0);
    // The guard must be clear again afterwards, or the next call would answer 0 without
    // forwarding.
    EXPECT_FALSE(h.plugin->reentryGuard);
}

// A plug-in giving auxiliaryCall a meaning, and calling the base's forward
// from it.
class AuxiliaryPlugin : public TestPlugin {
public:
    // One override fills the entry in both tables, since they declare the same signature. The
    // base's forward therefore lands here again, whichever table was called.
    int32_t ULMA_CALL auxiliaryCall(intptr_t a, intptr_t b, intptr_t c) noexcept override {
        ++calls;
        // The base forwards through the other table, which comes back here
        // once under the guard, where the base answers 0.
        const int32_t forwarded = MpPluginBase::auxiliaryCall(a, b, c);
        return static_cast<int32_t>(a + b + c) + forwarded;
    }
    int calls = 0;
};

TEST_P(AuxiliaryCall, OverrideIsReachedThroughBothTables) {
    auto* p = new AuxiliaryPlugin;
    const int32_t result = GetParam() == Table::Plugin ? static_cast<ulma::IMpPlugin*>(p)->auxiliaryCall(1, 2, 3)
                                                       : static_cast<ulma::IMpPlugin2*>(p)->auxiliaryCall(1, 2, 3);
    EXPECT_EQ(result, 12);  // 6 from the forwarded call, 6 from this one
    // Two calls, no more: the outer one and the forwarded one. A guard that failed to hold would
    // recurse without end.
    EXPECT_EQ(p->calls, 2);
    EXPECT_FALSE(p->reentryGuard);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// The test names are printed from the parameter, so Table's printed form must be a valid test
// name.
INSTANTIATE_TEST_SUITE_P(BothTables, AuxiliaryCall, ::testing::Values(Table::Plugin, Table::Plugin2),
                         ::testing::PrintToStringParamName());

// A plug-in that registers pins in an order of its own choosing.
class RegistryPlugin : public TestPlugin {
public:
    // The body runs after TestPlugin's constructor has registered its pins at 0 to 3 and after the
    // extra pins below are built, so the callback may register any of them. Being a plain function
    // pointer, it takes only lambdas without captures.
    explicit RegistryPlugin(void (*registration)(RegistryPlugin&)) { registration(*this); }
    RecordingPin<ulma::AudioInPin> extraIn{record};
    RecordingPin<ulma::MpIntInPin> extraInt{record};
    RecordingPin<ulma::AudioOutPin> extraOut{record};
    RecordingPin<ulma::AudioOutPin> secondOut{record};
};

// An automatic index is the largest one so far plus one: after 10 comes 11. The gap from 4 to 9 is
// not filled, so index 4 still finds nothing.
TEST(RegisterPin, AutomaticIndicesFollowTheLargest) {
    auto* p = new RegistryPlugin([](RegistryPlugin& r) {
        r.registerPin(10, r.extraIn);
        r.registerPin(r.extraInt);
    });
    EXPECT_EQ(p->in.index, 0);
    EXPECT_EQ(p->intPin.index, 1);
    EXPECT_EQ(p->floatPin.index, 2);
    EXPECT_EQ(p->out.index, 3);
    EXPECT_EQ(p->extraIn.index, 10);
    EXPECT_EQ(p->extraInt.index, 11);
    EXPECT_EQ(p->extraInt.plugin, p);
    EXPECT_EQ(p->findPin(11), &p->extraInt);
    EXPECT_EQ(p->findPin(4), nullptr);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// With INT32_MAX taken, the largest plus one would overflow. The pin is left out instead,
// recognisable by index -1 and a null plugin, and the registry holds the four base pins plus
// extraIn.
TEST(RegisterPin, NoAutomaticIndexBeyondTheLargest) {
    auto* p = new RegistryPlugin([](RegistryPlugin& r) {
        r.registerPin(INT32_MAX, r.extraIn);
        r.registerPin(r.extraInt);
    });
    EXPECT_EQ(p->extraIn.index, INT32_MAX);
    EXPECT_EQ(p->extraInt.index, -1);
    EXPECT_EQ(p->extraInt.plugin, nullptr);
    EXPECT_EQ(p->pins.size(), 5u);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

TEST(RegisterPin, AnIndexTakenKeepsItsFirstPin) {
    auto* p = new RegistryPlugin([](RegistryPlugin& r) { r.registerPin(TestPlugin::kOut, r.extraOut); });
    // The latecomer is still given its index and plug-in, so those two fields don't prove that a
    // pin can be reached. findPin is what tells.
    EXPECT_EQ(p->extraOut.index, TestPlugin::kOut);
    EXPECT_EQ(p->extraOut.plugin, p);
    EXPECT_EQ(p->findPin(TestPlugin::kOut), &p->out);
    float samples[4] = {};
    // The call succeeds because index 3 exists, but the samples go to the first pin and the second
    // one's buffer stays null.
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(p)->attachBuffer(TestPlugin::kOut, samples), ulma::MP_RESULT_OK);
    EXPECT_EQ(p->out.buffer, samples);
    EXPECT_EQ(p->extraOut.buffer, nullptr);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

TEST(RegisterPin, HandlerIsCalledFromOnEvent) {
    ovmhost::AudioHost host(Harness::defaultConfig());
    auto* p = new RegistryPlugin([](RegistryPlugin& r) {
        // Pin 7 gets an explicit handler while the integer pin at index 1 has none, so one block
        // shows both cases.
        r.registerPin(7, r.extraInt, ulma::MpPluginBase::pinChangeHandler(&TestPlugin::recordingHandler));
    });
    static_cast<ulma::IMpPlugin2*>(p)->bindHost(host.unknown());
    EXPECT_EQ(p->intPin.changeHandler, nullptr);  // an input without a handler takes the empty default
    ovmhost::BlockEventList events;
    events.pinValue(0, 7, int32_t{5}).pinValue(0, TestPlugin::kInt, int32_t{6});
    static_cast<ulma::IMpPlugin2*>(p)->processBlock(16, events.head());
    // For pin 7 the handler comes right after OnEvent, before the next event is looked at. The pin
    // without a handler records OnEvent alone.
    const std::vector<Call> expected = {pinCall(Call::Kind::OnEvent, 7, ulma::EVENT_PIN_VALUE),
                                        pinCall(Call::Kind::Handler, 7, ulma::EVENT_PIN_VALUE),
                                        pinCall(Call::Kind::OnEvent, TestPlugin::kInt, ulma::EVENT_PIN_VALUE)};
    EXPECT_EQ(p->record.only({Call::Kind::OnEvent, Call::Kind::Handler}), expected);
    EXPECT_EQ(p->extraInt.value, 5);
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

// The registry only grows, so a pin found for an event's first pass is the
// one of its last; an index that had no pin is looked up again for the last
// pass, after onPinsChanged, as for every pass.
TEST(RegisterPin, APinRegisteredInOnPinsChangedTakesTheLastPass) {
    auto* p = new RegistryPlugin([](RegistryPlugin&) {});
    // Runs from within the block, between the event's early passes and its last one. The downcast
    // holds because p was created as a RegistryPlugin.
    p->pinsChangedHook = [](TestPlugin& t) { t.registerPin(12, static_cast<RegistryPlugin&>(t).extraInt); };
    ovmhost::BlockEventList events;
    events.pinValue(0, 12, int32_t{5});
    static_cast<ulma::IMpPlugin2*>(p)->processBlock(16, events.head());
    // Neither BeforeEvent nor OnEvent appears, since index 12 had no pin during those passes.
    const std::vector<Call> expected = {pinsChanged(0), pinCall(Call::Kind::AfterEvent, 12, ulma::EVENT_PIN_VALUE)};
    auto calls = p->record.only({Call::Kind::BeforeEvent, Call::Kind::OnEvent, Call::Kind::PinsChanged,
                                 Call::Kind::AfterEvent});
    // Clears a field this test doesn't check, so that the comparison rests on the kind, pin and
    // event of each call.
    for (Call& call : calls) call.updated = 0;
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(p->extraInt.value, 0);  // the value was not its to take
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

TEST(AnnounceOutputs, OnlyOutputsAnnounceInAscendingIndexOrder) {
    ovmhost::AudioHost host(Harness::defaultConfig());
    // Registered at 9 before 5: the announcements still go 3, 5, 9.
    auto* p = new RegistryPlugin([](RegistryPlugin& r) {
        r.registerPin(9, r.secondOut);
        r.registerPin(5, r.extraOut);
        r.registerPin(6, r.extraIn);
    });
    static_cast<ulma::IMpPlugin2*>(p)->bindHost(host.unknown());
    // Drops the queries made by bindHost, so that only the announcements are left to check.
    host.clearRecord();
    // The qualified name calls the base's own version directly and bypasses any override.
    p->MpPluginBase::announceOutputs();
    std::vector<int32_t> reported;
    for (const auto& call : host.calls()) {
        ASSERT_EQ(call.kind, ovmhost::HostCall::Kind::ReportPinStreaming);
        EXPECT_TRUE(call.streaming);
        reported.push_back(call.pinIndex);
    }
    // kOut is 3. Index 6 is missing because extraIn is an input, and the order is that of the
    // indices, not of registration.
    EXPECT_EQ(reported, (std::vector<int32_t>{TestPlugin::kOut, 5, 9}));
    static_cast<ulma::IMpPlugin2*>(p)->release();
}

}  // namespace
}  // namespace audio_test
