// UTF-8 and UTF-16 conversion of plug-in ids and factory text.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ovmhost/utf.h"

namespace {

using ovmhost::utf16ToUtf8;
using ovmhost::utf8ToUtf16;

// Both encodings are written out by hand, so each direction is checked against a fixed answer and
// an error shared by the two converters cannot cancel out.
struct RoundTrip {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class Utf : public testing::TestWithParam<RoundTrip> {};

TEST_P(Utf, ConvertsBothWays) {
    EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// FourBytes needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give 0xD83D
// and lower ten 0xDE00. EmbeddedZero passes its length of 3, since a string built from the bare
// literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf,
    testing::Values(RoundTrip{"Empty", "", u""},
                    RoundTrip{"Ascii", "Orvo Sinc Lowpass Filter", u"Orvo Sinc Lowpass Filter"},
                    RoundTrip{"TwoBytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                    RoundTrip{"ThreeBytes", "\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\uFFFF"},
                    RoundTrip{"FourBytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    RoundTrip{"Highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    RoundTrip{"EmbeddedZero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

class InvalidUtf8 : public testing::TestWithParam<std::string> {};

TEST_P(InvalidUtf8, IsRefused) { EXPECT_THROW(utf8ToUtf16(GetParam()), std::invalid_argument); }

// Both overlong forms would decode to 0x2F, a plain "/", if the length rule were not enforced. ED
// A0 80 would give 0xD800, and F4 90 80 80 would give 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidUtf8,
                         testing::Values(std::string("\x80"),              // lone continuation byte
                                         std::string("a\xC3"),             // truncated
                                         std::string("\xC3("),             // bad continuation
                                         std::string("\xC0\xAF"),          // overlong
                                         std::string("\xE0\x80\xAF"),      // overlong
                                         std::string("\xED\xA0\x80"),      // encoded surrogate
                                         std::string("\xF4\x90\x80\x80"),  // above U+10FFFF
                                         std::string("\xFF")));

class InvalidUtf16 : public testing::TestWithParam<std::u16string> {};

TEST_P(InvalidUtf16, IsRefused) { EXPECT_THROW(utf16ToUtf8(GetParam()), std::invalid_argument); }

// In order: a high surrogate at the end of the text, a low one alone, a high one followed by an
// ordinary letter, and a pair in the wrong order.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidUtf16,
                         testing::Values(std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                         std::u16string{u'\xD800', u'a'}, std::u16string{u'\xDC00', u'\xD800'}));

}  // namespace
