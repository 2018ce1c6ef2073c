// ULMA_REGISTER_PLUGIN and ULMA_REGISTER_CREATOR: registered during static
// initialisation, under the subtype the class names, handing out the table
// it names, in the order of the lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "ulma/abi.h"
#include "ulma_core/mp_factory.h"
#include "ulma_core/registration.h"

namespace {

// Two tables on one object, the host's the second: a creation function that
// handed out the object's start would give the host the wrong table.
class OtherTable : public ulma::IMpUnknown {
public:
    virtual int32_t ULMA_CALL otherOperation() = 0;
};
class HostTable : public ulma::IMpUnknown {
public:
    virtual int32_t ULMA_CALL hostOperation() = 0;
};

// Both bases derive from IMpUnknown without virtual inheritance, so the object holds two
// IMpUnknown parts at different addresses. Each override below serves both tables, and so both
// share one count.
class TwoTables final : public OtherTable, public HostTable {
public:
    using PluginTable = HostTable;
    // The subtype is not 0, so a lookup under 0 can show that the class's own value was used for
    // registration.
    static constexpr int32_t kPluginSubtype = 7;

    TwoTables() { last = this; }

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) noexcept override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    int32_t ULMA_CALL addRef() noexcept override { return ++count; }
    int32_t ULMA_CALL release() noexcept override {
        // The new count is kept in a local because no member may be read after the object deletes
        // itself.
        const int32_t left = --count;
        if (left == 0) delete this;
        return left;
    }
    int32_t ULMA_CALL otherOperation() noexcept override { return 1; }
    int32_t ULMA_CALL hostOperation() noexcept override { return 2; }

    // A new object already carries the reference that goes to the caller.
    int32_t count = 1;
    // Holds the most recently built object and is not cleared when that object is deleted, so it
    // may be used only between creation and the last release.
    static inline TwoTables* last = nullptr;
};

// Its allocation fails as memory running out does.
class NoMemory final : public HostTable {
public:
    using PluginTable = HostTable;
    static constexpr int32_t kPluginSubtype = 7;

    // A new expression for this class picks this operator, which throws before any constructor
    // runs. No object ever exists, so the matching delete has nothing to free.
    static void* operator new(std::size_t) { throw std::bad_alloc(); }
    static void operator delete(void*) noexcept {}

    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void**) noexcept override { return -2; }
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }
    int32_t ULMA_CALL hostOperation() noexcept override { return 2; }
};

// The number identifies which registration produced an object, since hostOperation answers it.
template <int tag>
class Tagged final : public HostTable {
public:
    using PluginTable = HostTable;
    static constexpr int32_t kPluginSubtype = 7;
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void**) noexcept override { return -2; }
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    // Nothing is counted here: the first release deletes the object whatever addRef was called
    // before, so each created object must be released exactly once.
    int32_t ULMA_CALL release() noexcept override {
        delete this;
        return 0;
    }
    int32_t ULMA_CALL hostOperation() noexcept override { return tag; }
};

ulma::IMpUnknown* createOwnWay() { return static_cast<HostTable*>(new Tagged<30>); }

}  // namespace

ULMA_REGISTER_PLUGIN(TwoTables, u"Registration Two Tables");
ULMA_REGISTER_PLUGIN(NoMemory, u"Registration No Memory");
// This line and the next share one key. Within one source file, static initialisation follows the
// order of definition, so the tag 10 is registered first, and swapping the lines would change the
// winner.
ULMA_REGISTER_PLUGIN(Tagged<10>, u"Registration Order");
ULMA_REGISTER_PLUGIN(Tagged<20>, u"Registration Order");
// The subtype is passed explicitly because a plain function has no kPluginSubtype to read.
ULMA_REGISTER_CREATOR(5, u"Registration Own Creator", createOwnWay);

namespace {

// Runs through the factory's table, as a host does.
int32_t create(const char16_t* id, int32_t subtype, ulma::IMpUnknown** out) {
    return ulma::getModuleFactory()->createPlugin(id, subtype, out);
}

TEST(RegisterPlugin, HasRegisteredBeforeMainUnderTheClassesSubtypeOnly) {
    // No test registers this key, so finding it shows that the macro line did so during static
    // initialisation.
    EXPECT_NE(ulma::getModuleFactory()->findCreator({7, u"Registration Two Tables"}), nullptr);
    ulma::IMpUnknown* out = nullptr;
    EXPECT_EQ(create(u"Registration Two Tables", 0, &out), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
}

TEST(RegisterPlugin, HandsOutTheClassesTableWithOneReference) {
    ulma::IMpUnknown* out = nullptr;
    ASSERT_EQ(create(u"Registration Two Tables", 7, &out), ulma::MP_RESULT_OK);
    ASSERT_NE(out, nullptr);
    TwoTables* object = TwoTables::last;
    // The way through HostTable is required: a direct cast from TwoTables to IMpUnknown is
    // ambiguous and does not compile.
    EXPECT_EQ(out, static_cast<ulma::IMpUnknown*>(static_cast<HostTable*>(object)));
    EXPECT_NE(static_cast<void*>(out), static_cast<void*>(static_cast<OtherTable*>(object)));
    // In the other table the same position holds otherOperation, which answers 1, so 2 confirms
    // the host's table.
    EXPECT_EQ(static_cast<HostTable*>(out)->hostOperation(), 2);
    // The count has to be read before the release below, which deletes the object.
    EXPECT_EQ(object->count, 1);
    EXPECT_EQ(out->release(), 0);
}

TEST(RegisterPlugin, AnAllocationThatFailsIsTheFactorysFailure) {
    ulma::IMpUnknown* out = nullptr;
    // The bad_alloc thrown while creating must come back as a result code with a null pointer, not
    // as an exception.
    EXPECT_EQ(create(u"Registration No Memory", 7, &out), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(out, nullptr);
}

TEST(RegisterPlugin, TheFirstLineOfAKeyWins) {
    ulma::IMpUnknown* out = nullptr;
    ASSERT_EQ(create(u"Registration Order", 7, &out), ulma::MP_RESULT_OK);
    EXPECT_EQ(static_cast<HostTable*>(out)->hostOperation(), 10);
    out->release();
}

TEST(RegisterCreator, RegistersTheFunctionUnderTheGivenSubtype) {
    // Comparing with the function's own address requires that the macro registers it directly and
    // not through a wrapper.
    EXPECT_EQ(ulma::getModuleFactory()->findCreator({5, u"Registration Own Creator"}), &createOwnWay);
    ulma::IMpUnknown* out = nullptr;
    ASSERT_EQ(create(u"Registration Own Creator", 5, &out), ulma::MP_RESULT_OK);
    EXPECT_EQ(static_cast<HostTable*>(out)->hostOperation(), 30);
    out->release();
}

}  // namespace
