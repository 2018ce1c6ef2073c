// UTF-8 (documents, the command line) to and from UTF-16 (the factory's text).
#pragma once

#include <string>
#include <string_view>

namespace ovmhost {

// Strict conversions: overlong forms, encoded surrogates, code points above
// U+10FFFF, truncated sequences and unpaired surrogates throw
// std::invalid_argument naming the byte or unit offset.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace ovmhost
