/*
 * Converts text between UTF-8 and UTF-16, strictly in both directions. Each function walks its
 * input once, decodes one code point at a time and re-encodes it. Malformed input is never
 * replaced or skipped: it ends the conversion with std::invalid_argument, and the partial result
 * is lost. Empty input gives an empty string.
 */
#include "ovmhost/utf.h"

#include <cstdint>
#include <stdexcept>

namespace ovmhost {

namespace {

// The offset counts units of the input: bytes for UTF-8, 16-bit units for UTF-16.
[[noreturn]] void invalid(const char* what, std::size_t offset) {
    throw std::invalid_argument(std::string(what) + " at offset " + std::to_string(offset));
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        std::size_t length;
        char32_t cp;
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            invalid("invalid UTF-8 lead byte", i);
        }
        // Must precede the loop, which reads up to utf8[i + length - 1]; i < size() here, so the
        // subtraction cannot wrap.
        if (utf8.size() - i < length) invalid("truncated UTF-8 sequence", i);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) invalid("invalid UTF-8 continuation byte", i + k);
            cp = (cp << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused.
        static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length]) invalid("overlong UTF-8 sequence", i);
        if (cp >= 0xD800 && cp <= 0xDFFF) invalid("UTF-8 encoded surrogate", i);
        if (cp > 0x10FFFF) invalid("UTF-8 code point above U+10FFFF", i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A low surrogate that follows a high one is consumed with it below, so one met here has
        // no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) invalid("unpaired UTF-16 low surrogate", i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The end test comes first, so that utf16[i + 1] is read only where it exists.
            if (i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
                invalid("unpaired UTF-16 high surrogate", i);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace ovmhost
