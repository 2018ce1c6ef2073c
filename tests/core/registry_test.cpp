// The registry's key order, its first-registration rule and exact lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_objects.h"
#include "ulma/factory.h"
#include "ulma_core/mp_factory.h"
#include "ulma_core/plugin_registry.h"

namespace {

using ulma::PluginKey;
using namespace ulma_test;

// Each case lists its keys in the expected order, so swapping them makes the test fail.
struct OrderCase {
    const char* name;
    PluginKey smaller;
    PluginKey larger;
};

// Test names carry the printed parameter, so it prints as its stable name.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class PluginKeyOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PluginKeyOrder, SmallerComesFirstAndKeysDiffer) {
    const OrderCase& c = GetParam();
    // The three checks belong together: the order must hold in one direction only, and equality
    // must agree with it.
    EXPECT_TRUE(c.smaller < c.larger);
    EXPECT_FALSE(c.larger < c.smaller);
    EXPECT_FALSE(c.smaller == c.larger);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginKeyOrder,
    testing::Values(
        // Units compare as numbers: 'B' is 0x42, 'a' is 0x61; no case folding.
        OrderCase{"UpperBeforeLower", {0, u"B"}, {0, u"a"}},
        OrderCase{"PrefixFirst", {0, u"ab"}, {0, u"abc"}},
        OrderCase{"EmptyBeforeAnything", {0, u""}, {0, u"\u0001"}},
        // The subtype decides first, compared as a signed number.
        OrderCase{"NegativeSubtypeFirst", {-1, u"z"}, {0, u"a"}},
        OrderCase{"AudioBeforeGui", {0, u"zzzz"}, {2, u""}},
        OrderCase{"GuiAfterAudioSameId", {0, u"Orvo Cordwatch"}, {2, u"Orvo Cordwatch"}},
        OrderCase{"MostNegativeSubtype", {INT32_MIN, u"~"}, {INT32_MAX, u""}},
        // Units are unsigned 16-bit: 0x8000 is large, not negative.
        OrderCase{"UnitsUnsigned", {0, u"a"}, {0, u"\u8000"}},
        // Code unit order, not code point order: a surrogate pair (U+1F600 as
        // D83D DE00) sorts before U+FFFF.
        OrderCase{"CodeUnitsNotCodePoints", {0, u"\U0001F600"}, {0, u"\uFFFF"}},
        OrderCase{"FirstDifferenceDecides", {0, u"Orvo Sinc Highpass Filter"}, {0, u"Orvo Sinc Lowpass Filter"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(PluginKeyEquality, NeedsSameSubtypeAndEveryUnit) {
    EXPECT_TRUE((PluginKey{0, u"Orvo"} == PluginKey{0, u"Orvo"}));
    // A key must not sort before its equal. std::map relies on this to recognise duplicates.
    EXPECT_FALSE((PluginKey{0, u"Orvo"} < PluginKey{0, u"Orvo"}));
    EXPECT_FALSE((PluginKey{0, u"Orvo"} == PluginKey{2, u"Orvo"}));
    EXPECT_FALSE((PluginKey{0, u"Orvo"} == PluginKey{0, u"orvo"}));
    EXPECT_FALSE((PluginKey{0, u"Orvo"} == PluginKey{0, u"Orvo "}));
}

TEST(PluginKeyOrdering, SortsAMapAsTheRegistryHoldsIt) {
    // The subtype decides first, then the units: 'B' (0x42) precedes 'a' (0x61), "ab" precedes its
    // extension "abc", and both precede "b". The empty id leads subtype 2 yet follows all of
    // subtype 0.
    const std::vector<PluginKey> expected{
        {-1, u"z"}, {0, u"B"}, {0, u"a"}, {0, u"ab"}, {0, u"abc"}, {0, u"b"}, {2, u""}, {2, u"A"},
    };
    // A fixed permutation that uses each index from 0 to 7 once, so the map has to do the sorting
    // and every run is the same.
    std::vector<PluginKey> shuffled{expected[5], expected[2], expected[7], expected[0],
                                    expected[4], expected[6], expected[1], expected[3]};
    std::map<PluginKey, int> map;
    for (const PluginKey& key : shuffled) map.emplace(key, 0);
    std::vector<PluginKey> order;
    for (const auto& entry : map) order.push_back(entry.first);
    // Passing both end iterators also compares the lengths, so a key the map wrongly took for a
    // duplicate is noticed.
    EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()));
}

// Returns the created object, whose one reference the caller must release, and stores the
// factory's answer in result, because a null object alone does not tell the reason.
ulma::IMpUnknown* createPluginOf(int32_t subtype, const char16_t* id, int32_t* result) {
    ulma::IMpUnknown* out = nullptr;
    *result = ulma::getModuleFactory()->createPlugin(id, subtype, &out);
    return out;
}

TEST(Registration, FirstRegistrationWinsAndBothAnswerZero) {
    // Nothing in these tests removes an entry again, so this id has to stay reserved for this
    // test. An earlier registration elsewhere would win and change the tag found below.
    EXPECT_EQ(ulma::registerPluginCreator(0, u"Test First Wins", create<TaggedObject<1>>), 0);
    EXPECT_EQ(ulma::registerPluginCreator(0, u"Test First Wins", create<TaggedObject<2>>), 0);
    // A later null creator does not displace the first one either. The answer is 0 each time, so
    // callers cannot tell from it that their registration was ignored.
    EXPECT_EQ(ulma::registerPluginCreator(0, u"Test First Wins", nullptr), 0);
    int32_t result = -99;
    ulma::IMpUnknown* object = createPluginOf(0, u"Test First Wins", &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(object, nullptr);
    // The tag is the creator's template argument: 1 means the first registration, 2 would mean the
    // second had replaced it.
    EXPECT_EQ(tagOf(object), 1);
    EXPECT_EQ(object->release(), 0);
}

TEST(Registration, SameIdUnderTwoSubtypesFormsTwoEntries) {
    ulma::registerPluginCreator(ulma::PLUGIN_SUBTYPE_AUDIO, u"Test Twin", create<TaggedObject<1>>);
    ulma::registerPluginCreator(ulma::PLUGIN_SUBTYPE_GUI, u"Test Twin", create<TaggedObject<2>>);
    // Each pair is a subtype and the tag expected under it: 0 must lead to the first creator and 2
    // to the second, although the id is the same.
    for (const auto& [subtype, tag] : {std::pair{0, 1}, std::pair{2, 2}}) {
        int32_t result = -99;
        ulma::IMpUnknown* object = createPluginOf(subtype, u"Test Twin", &result);
        ASSERT_EQ(result, 0) << "subtype " << subtype;
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(tagOf(object), tag);
        EXPECT_EQ(object->release(), 0);
    }
    int32_t result = -99;
    // The id is known under 0 and 2, but subtype 1 must still find nothing, with no fallback to a
    // neighbouring entry.
    EXPECT_EQ(createPluginOf(1, u"Test Twin", &result), nullptr);
    EXPECT_EQ(result, ulma::MP_RESULT_UNSUPPORTED);
}

struct LookupCase {
    const char* name;
    int32_t subtype;
    const char16_t* id;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

// The fixture serves both TEST_P and TEST_F, which GoogleTest runs as separate suites, so the
// setup can run twice in one process. The repeat is harmless because the first registration of a
// key stays in force.
class ExactLookup : public testing::TestWithParam<LookupCase> {
protected:
    static void SetUpTestSuite() {
        ulma::registerPluginCreator(0, u"Orvo Sinc Lowpass Filter", create<TaggedObject<7>>);
    }
};

TEST_P(ExactLookup, OnlyTheRegisteredKeyIsFound) {
    const LookupCase& c = GetParam();
    // Both operations must refuse the same keys, so each case runs through them in turn with a
    // fresh host and output pointer.
    for (const bool withHost : {false, true}) {
        DummyHost host;
        ulma::IMpUnknown* out = &host;  // must be overwritten with null
        const int32_t result = withHost
                                   ? ulma::getModuleFactory()->createPluginWithHost(c.id, c.subtype, &host, &out)
                                   : ulma::getModuleFactory()->createPlugin(c.id, c.subtype, &out);
        EXPECT_EQ(result, ulma::MP_RESULT_UNSUPPORTED) << (withHost ? "createPluginWithHost" : "createPlugin");
        EXPECT_EQ(out, nullptr);
    }
}

// This is the counterpart to the refusals, which would also pass if the registration were missing
// altogether. As a TEST_F it has no parameter and must not call GetParam.
TEST_F(ExactLookup, TheRegisteredKeyItselfIsFound) {
    int32_t result = -99;
    ulma::IMpUnknown* object = createPluginOf(0, u"Orvo Sinc Lowpass Filter", &result);
    ASSERT_EQ(result, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(tagOf(object), 7);
    EXPECT_EQ(object->release(), 0);
}

// Apart from the empty and null ids, each case departs from the registered key in one respect:
// letter case, length or subtype. A null id must be answered like any unknown one, and the last
// three keep the exact id and change only the subtype.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactLookup,
    testing::Values(LookupCase{"LowerCase", 0, u"orvo sinc lowpass filter"},
                    LookupCase{"UpperCase", 0, u"ORVO SINC LOWPASS FILTER"},
                    LookupCase{"Empty", 0, u""},
                    LookupCase{"NullId", 0, nullptr},
                    LookupCase{"Prefix", 0, u"Orvo Sinc Lowpass"},
                    LookupCase{"TrailingSpace", 0, u"Orvo Sinc Lowpass Filter "},
                    LookupCase{"GuiSubtype", 2, u"Orvo Sinc Lowpass Filter"},
                    LookupCase{"SubtypeOne", 1, u"Orvo Sinc Lowpass Filter"},
                    LookupCase{"NegativeSubtype", -1, u"Orvo Sinc Lowpass Filter"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

}  // namespace
