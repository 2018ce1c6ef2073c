// The factory: its failure table, queryInterface, the uncounted addRef and
// release, the build information's copy rule, and the order of its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "guid_print.h"
#include "raw_table.h"
#include "test_objects.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"
#include "ulma_core/mp_factory.h"
#include "ulma_core/plugin_registry.h"

namespace {

using namespace ulma_test;

// Registered once per test binary; each table case uses its own id.
const bool kRegistered = [] {
    // This entry exists but has no function to call. The NullCreator cases expect -2 for it, the
    // same answer as for an id that was never registered.
    ulma::registerPluginCreator(0, u"Test Null Creator", nullptr);
    ulma::registerPluginCreator(0, u"Test Throws Bad Alloc", createThrowsBadAlloc);
    ulma::registerPluginCreator(0, u"Test Throws Int", createThrowsInt);
    ulma::registerPluginCreator(0, u"Test Returns Null", createNothing);
    // Later tests in this file also create "Test Plain" and "Test Binds", so changing either id or
    // its class affects more than the failure table.
    ulma::registerPluginCreator(0, u"Test Plain", create<TaggedObject<5>>);
    ulma::registerPluginCreator(0, u"Test Binds", create<BindableObject<Bind::Records>>);
    ulma::registerPluginCreator(0, u"Test Bind Throws", create<BindableObject<Bind::Throws>>);
    ulma::registerPluginCreator(0, u"Test Bind Fails", create<BindableObject<Bind::AnswersFail>>);
    ulma::registerPluginCreator(0, u"Test Bind Unsupported", create<BindableObject<Bind::AnswersUnsupported>>);
    return true;
}();

enum class Operation { CreatePlugin, CreatePluginWithHost };
// Object and BoundObject both mean that a new object was handed out. They differ in whether
// bindHost was called, not in whether it succeeded: a bindHost that throws still counts as
// BoundObject.
enum class Outcome { Null, Object, BoundObject };

// The result and the outcome are independent of each other. CreatorReturnsNull expects 0 with a
// null pointer, while BindThrowsWithHost expects -1 with an object the caller must release.
struct CreateCase {
    const char* name;
    const char16_t* id;
    Operation operation;
    int32_t result;
    Outcome outcome;
};

// Test names carry the printed parameter, so it prints as its stable name.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

class FactoryFailureTable : public testing::TestWithParam<CreateCase> {};

TEST_P(FactoryFailureTable, AnswersAndLeavesOutAsSpecified) {
    const CreateCase& c = GetParam();
    ASSERT_TRUE(kRegistered);
    // The counter is shared by the whole test binary, so an object left behind by an earlier test
    // stops this one here. The exact counts below hold only from a start of zero.
    ASSERT_EQ(liveObjects, 0);
    ulma::IMpFactory2* factory = ulma::getModuleFactory();
    DummyHost host;
    ulma::IMpUnknown* out = &host;  // every path must overwrite it
    const int32_t result = c.operation == Operation::CreatePlugin
                               ? factory->createPlugin(c.id, 0, &out)
                               : factory->createPluginWithHost(c.id, 0, &host, &out);
    EXPECT_EQ(result, c.result);
    if (c.outcome == Outcome::Null) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(liveObjects, 0);
        return;
    }
    ASSERT_NE(out, nullptr);
    // The pointer began as the host's address, so being non-null does not yet show that the
    // factory wrote it.
    ASSERT_NE(out, static_cast<ulma::IMpUnknown*>(&host));
    EXPECT_EQ(liveObjects, 1);
    // Each cast matches one exact class, so at most one branch runs. For BindAnswersFailWithHost
    // the first two casts give null, the third matches and bindCalls must be 1. TaggedObject<5>
    // matches none and reaches the last branch.
    if (auto* bindable = asBindable<Bind::Records>(out)) {
        EXPECT_EQ(bindable->bindCalls, c.outcome == Outcome::BoundObject ? 1 : 0);
        if (c.outcome == Outcome::BoundObject) {
            EXPECT_EQ(bindable->boundHost, &host);
        }
    } else if (auto* throwing = asBindable<Bind::Throws>(out)) {
        // bindHost counts the call before it throws, so the count is 1 even though binding did not
        // finish.
        EXPECT_EQ(throwing->bindCalls, c.outcome == Outcome::BoundObject ? 1 : 0);
    } else if (auto* failing = asBindable<Bind::AnswersFail>(out)) {
        EXPECT_EQ(failing->bindCalls, c.outcome == Outcome::BoundObject ? 1 : 0);
    } else if (auto* unsupported = asBindable<Bind::AnswersUnsupported>(out)) {
        EXPECT_EQ(unsupported->bindCalls, c.outcome == Outcome::BoundObject ? 1 : 0);
    } else {
        EXPECT_NE(c.outcome, Outcome::BoundObject) << "only bindable objects can be bound";
    }
    // The new object carries exactly one reference, which is the caller's.
    EXPECT_EQ(out->release(), 0);
    // The count drops only in the destructor, so zero shows that the last release really destroyed
    // the object.
    EXPECT_EQ(liveObjects, 0);
}

constexpr auto kPlain = Operation::CreatePlugin;
constexpr auto kWithHost = Operation::CreatePluginWithHost;

// Up to the plain object, both operations must answer alike: -2 where there is nothing to call, -1
// whatever the creator threw, and 0 with null where it returned null. They part only for objects
// with the legacy interface, which createPluginWithHost alone binds.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryFailureTable,
    testing::Values(
        CreateCase{"NoEntry", u"Test Nobody", kPlain, -2, Outcome::Null},
        CreateCase{"NoEntryWithHost", u"Test Nobody", kWithHost, -2, Outcome::Null},
        CreateCase{"NullCreator", u"Test Null Creator", kPlain, -2, Outcome::Null},
        CreateCase{"NullCreatorWithHost", u"Test Null Creator", kWithHost, -2, Outcome::Null},
        CreateCase{"CreatorThrowsBadAlloc", u"Test Throws Bad Alloc", kPlain, -1, Outcome::Null},
        CreateCase{"CreatorThrowsBadAllocWithHost", u"Test Throws Bad Alloc", kWithHost, -1, Outcome::Null},
        CreateCase{"CreatorThrowsInt", u"Test Throws Int", kPlain, -1, Outcome::Null},
        CreateCase{"CreatorThrowsIntWithHost", u"Test Throws Int", kWithHost, -1, Outcome::Null},
        CreateCase{"CreatorReturnsNull", u"Test Returns Null", kPlain, 0, Outcome::Null},
        CreateCase{"CreatorReturnsNullWithHost", u"Test Returns Null", kWithHost, 0, Outcome::Null},
        CreateCase{"PlainObject", u"Test Plain", kPlain, 0, Outcome::Object},
        // No legacy interface: nothing to bind, still created.
        CreateCase{"PlainObjectWithHost", u"Test Plain", kWithHost, 0, Outcome::Object},
        CreateCase{"BindableNotBoundByCreatePlugin", u"Test Binds", kPlain, 0, Outcome::Object},
        // Reached by a cast from the first table to the second base.
        CreateCase{"BindableBoundWithHost", u"Test Binds", kWithHost, 0, Outcome::BoundObject},
        CreateCase{"BindThrowsNotCalledByCreatePlugin", u"Test Bind Throws", kPlain, 0, Outcome::Object},
        // -1, and the new object stays in *out for the caller to release.
        CreateCase{"BindThrowsWithHost", u"Test Bind Throws", kWithHost, -1, Outcome::BoundObject},
        // A bindHost that must not throw answers -1 where a host call threw.
        CreateCase{"BindAnswersFailWithHost", u"Test Bind Fails", kWithHost, -1, Outcome::BoundObject},
        // The host's own answer for missing services is no failure of creation.
        CreateCase{"BindAnswersUnsupportedWithHost", u"Test Bind Unsupported", kWithHost, 0, Outcome::BoundObject}),
    [](const testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

// The parameters are printed by the PrintTo in guid_print.h. It must stay in namespace ulma,
// beside MpGuid, for GoogleTest to find it by argument-dependent lookup.
class FactoryQueryInterface : public testing::TestWithParam<ulma::MpGuid> {};

TEST_P(FactoryQueryInterface, AnswersItsThreeIdentifiersWithItself) {
    ulma::MpFactory* factory = ulma::getModuleFactory();
    const ulma::MpGuid iid = GetParam();
    void* out = nullptr;
    // No release follows this successful query, because the factory's addRef and release change
    // nothing, as FactoryReferenceCount checks below.
    EXPECT_EQ(factory->queryInterface(&iid, &out), 0);
    // The cast fixes which base address is expected. The other side is a void pointer, so the two
    // are compared as plain addresses.
    EXPECT_EQ(out, static_cast<ulma::IMpFactory2*>(factory));
}

INSTANTIATE_TEST_SUITE_P(Identifiers, FactoryQueryInterface,
                         testing::Values(ulma::kIidMpUnknown, ulma::kIidMpFactory, ulma::kIidMpFactory2));

// Every identifier one byte away from an answered one, and some others.
std::vector<ulma::MpGuid> refusedIdentifiers() {
    // The platform's component-object identifier, not IMpUnknown's.
    std::vector<ulma::MpGuid> refused{
        {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
        ulma::kIidMpPlugin,
        ulma::kIidMpUserInterface2B,
        {},
    };
    // Two bases with sixteen bytes each give 32 near misses, which with the four entries above
    // makes 36 parameters.
    for (const ulma::MpGuid& base : {ulma::kIidMpUnknown, ulma::kIidMpFactory2}) {
        for (int byte = 0; byte < 16; ++byte) {
            ulma::MpGuid changed = base;
            // Flipping the lowest bit changes exactly one byte, for example 0x46 to 0x47, so a
            // comparison that skipped that byte would wrongly accept the identifier.
            reinterpret_cast<uint8_t*>(&changed)[byte] ^= 0x01;
            refused.push_back(changed);
        }
    }
    return refused;
}

// This needs a fixture of its own: GoogleTest runs each TEST_P of a fixture with the values of
// each instantiation, so sharing one would send refused identifiers through the test that expects
// an answer.
class FactoryRefusesIdentifier : public testing::TestWithParam<ulma::MpGuid> {};

TEST_P(FactoryRefusesIdentifier, WithMinusTwoAndNull) {
    ulma::MpFactory* factory = ulma::getModuleFactory();
    const ulma::MpGuid iid = GetParam();
    // Starting from a non-null pointer makes the null check below prove that a refusal clears the
    // output.
    void* out = factory;
    EXPECT_EQ(factory->queryInterface(&iid, &out), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
}

// ValuesIn copies the elements, so the returned temporary vector need not outlive this expression.
INSTANTIATE_TEST_SUITE_P(Identifiers, FactoryRefusesIdentifier, testing::ValuesIn(refusedIdentifiers()));

TEST(FactoryReferenceCount, AddRefAndReleaseAnswerOneAndChangeNothing) {
    ulma::IMpFactory2* factory = ulma::getModuleFactory();
    // Each round releases once more than it adds, so five rounds end five below the start. A real
    // count would not keep answering 1.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(factory->release(), 1);
        EXPECT_EQ(factory->release(), 1);
        EXPECT_EQ(factory->addRef(), 1);
    }
    ulma::IMpUnknown* object = nullptr;
    // Creating an object after the surplus releases shows that the factory still works.
    ASSERT_EQ(factory->createPlugin(u"Test Plain", 0, &object), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->release(), 0);
}

TEST(ModuleFactory, IsOneObject) { EXPECT_EQ(ulma::getModuleFactory(), ulma::getModuleFactory()); }

// The whole build text, from a buffer far larger than it.
std::u16string wholeBuildText() {
    // The fill is not zero, so the terminator that ends the returned string must have been written
    // by the factory.
    std::vector<char16_t> buffer(512, u'\xAAAA');
    int32_t version = 0;
    // The capacity is counted in char16_t units, not bytes. The check is an EXPECT because
    // GoogleTest's ASSERT macros can be used only in functions returning void.
    EXPECT_EQ(ulma::getModuleFactory()->getBuildInformation(&version, static_cast<int32_t>(buffer.size()),
                                                            buffer.data()),
              0);
    return std::u16string(buffer.data());
}

TEST(BuildInformation, NamesCompilerDecimalVersionAndThisConfiguration) {
    const std::u16string text16 = wholeBuildText();
    // Narrowing keeps only the low byte of a unit, so 0x0141 would turn into 'A'. The range check
    // therefore looks at text16 and not at this copy.
    const std::string text(text16.begin(), text16.end());
    ASSERT_TRUE(std::all_of(text16.begin(), text16.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
        << text;
    std::smatch parts;
    // Group 1 is the whole compiler name, group 2 its last repeated word, group 3 the version
    // without a leading zero and group 4 the configuration. The matches point into text, which
    // must stay alive and unchanged while parts is used.
    ASSERT_TRUE(std::regex_match(text, parts, std::regex(R"(([A-Za-z]+( [A-Za-z]+)*) V([1-9][0-9]*) \((\w+)\))")))
        << text;
    EXPECT_EQ(parts[4].str(), ULMA_TEST_CONFIGURATION);
}

// Whole is the text with its terminator, Empty is a terminator alone, and Untouched means that not
// one unit is written.
enum class Copy { Whole, Empty, Untouched };

// A case uses only one of its two numbers, chosen by absolute. Cases around the limit are relative
// because the text's length depends on the compiler name, version and configuration.
struct CopyCase {
    const char* name;
    int capacityAboveLength;  // capacity = text length + this, unless absolute
    bool absolute;
    int32_t capacity;
    Copy expected;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class BuildInformationCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(BuildInformationCopy, IsWholeOrNothing) {
    const CopyCase& c = GetParam();
    const std::u16string text = wholeBuildText();
    ASSERT_GT(text.size(), 0u);
    // For a text of 20 units, LengthPlusOne gives 21, the smallest capacity that holds text and
    // terminator. Length gives 20 and LengthMinusOne 19, and both must yield an empty string.
    const int32_t capacity =
        c.absolute ? c.capacity : static_cast<int32_t>(text.size()) + c.capacityAboveLength;
    constexpr char16_t kUntouched = u'\xAAAA';
    // The buffer must be at least as large as the capacity passed. LengthPlusTen leaves six units
    // behind its capacity; a case more than 16 above the length would claim room that does not
    // exist.
    std::vector<char16_t> buffer(text.size() + 16, kUntouched);
    // The version starts wrong and is expected in every case, so it must be written even when the
    // capacity is zero or negative.
    int32_t version = -1;
    EXPECT_EQ(ulma::getModuleFactory()->getBuildInformation(&version, capacity, buffer.data()), 0);
    EXPECT_EQ(version, 30800);
    std::size_t firstUntouched = 0;
    switch (c.expected) {
    case Copy::Whole:
        EXPECT_EQ(std::u16string(buffer.data(), text.size()), text);
        EXPECT_EQ(buffer[text.size()], u'\0');
        firstUntouched = text.size() + 1;
        break;
    // With room for at least one unit but not for the whole text, the answer is an empty string,
    // never a shortened one.
    case Copy::Empty:
        EXPECT_EQ(buffer[0], u'\0');
        firstUntouched = 1;
        break;
    // Without room for a terminator nothing may be written. INT32_MIN is among these cases because
    // subtracting one from it would overflow.
    case Copy::Untouched:
        firstUntouched = 0;
        break;
    }
    // Everything behind the expected output must still hold the fill, including units that lie
    // within the stated capacity.
    for (std::size_t i = firstUntouched; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], kUntouched) << "unit " << i << " was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildInformationCopy,
    testing::Values(CopyCase{"LengthPlusOne", 1, false, 0, Copy::Whole},
                    CopyCase{"LengthPlusTen", 10, false, 0, Copy::Whole},
                    CopyCase{"Length", 0, false, 0, Copy::Empty},
                    CopyCase{"LengthMinusOne", -1, false, 0, Copy::Empty},
                    CopyCase{"One", 0, true, 1, Copy::Empty},
                    CopyCase{"Zero", 0, true, 0, Copy::Untouched},
                    CopyCase{"MinusOne", 0, true, -1, Copy::Untouched},
                    CopyCase{"MostNegative", 0, true, INT32_MIN, Copy::Untouched}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// The host reaches the factory only through table positions 0 to 5.
TEST(FactoryTable, OperationsSitAtTheirPositions) {
    // The base must be chosen before the type is lost: callSlot reads the table address from
    // exactly this location and cannot adjust a void pointer.
    void* factory = static_cast<ulma::IMpFactory2*>(ulma::getModuleFactory());

    void* out = nullptr;
    // The additional parentheses keep the commas between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((callSlot<int32_t, const ulma::MpGuid*, void**>(factory, 0, &ulma::kIidMpFactory, &out)), 0);
    EXPECT_EQ(out, factory);
    // Positions 1 and 2 are addRef and release, which both answer 1 on the factory.
    EXPECT_EQ(callSlot<int32_t>(factory, 1), 1);
    EXPECT_EQ(callSlot<int32_t>(factory, 2), 1);

    DummyHost host;
    ulma::IMpUnknown* object = nullptr;
    // Position 3 is createPluginWithHost. The argument types are spelled out so that &host is
    // converted to an IMpUnknown pointer; deduced, it would be passed as a DummyHost pointer.
    ASSERT_EQ((callSlot<int32_t, const char16_t*, int32_t, ulma::IMpUnknown*, ulma::IMpUnknown**>(
                  factory, 3, u"Test Binds", 0, &host, &object)),
              0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(asBindable<Bind::Records>(object)->boundHost, &host);
    // Position 2 of the new object is its own release. It gives up the only reference, so object
    // dangles from here on.
    EXPECT_EQ(callSlot<int32_t>(object, 2), 0);

    int32_t version = 0;
    char16_t text[256] = {};
    // Position 4 is getBuildInformation. The text has to fit in 255 units and a terminator, or the
    // copy would be empty and differ from the whole text.
    EXPECT_EQ((callSlot<int32_t, int32_t*, int32_t, char16_t*>(factory, 4, &version, 256, text)), 0);
    EXPECT_EQ(version, 30800);
    EXPECT_EQ(std::u16string(text), wholeBuildText());

    // Clearing the stale pointer makes the null check below speak for the next call alone.
    object = nullptr;
    // Position 5 is createPlugin, which takes no host, so the same id now gives an object that was
    // never bound.
    ASSERT_EQ((callSlot<int32_t, const char16_t*, int32_t, ulma::IMpUnknown**>(factory, 5, u"Test Binds", 0,
                                                                                &object)),
              0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(asBindable<Bind::Records>(object)->bindCalls, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(liveObjects, 0);
}

}  // namespace
