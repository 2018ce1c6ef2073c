#include "ovmhost/sound_log.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ovmhost {

namespace {

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads one line of the log from where it is placed.
class Cursor {
public:
    Cursor(std::string_view text, std::size_t at) noexcept : text_(text), at_(at) {}

    void skipSpace() noexcept {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }
    bool take(std::string_view literal) noexcept {
        if (text_.substr(at_, literal.size()) != literal) return false;
        at_ += literal.size();
        return true;
    }
    // Digits, after a minus sign when `withSign` allows one; empty if none.
    std::string_view number(bool withSign) noexcept {
        const std::size_t start = at_;
        if (withSign && at_ < text_.size() && text_[at_] == '-') ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && isDigit(text_[at_])) ++at_;
        if (at_ == digits) {
            at_ = start;
            return {};
        }
        return text_.substr(start, at_ - start);
    }
    // `field :` with the spaces the log puts around it.
    bool field(std::string_view name) noexcept {
        skipSpace();
        if (!take(name)) return false;
        skipSpace();
        if (!take(":")) return false;
        skipSpace();
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// Calls `line` with a cursor at the start of each line, the first line
// first, until it answers true.
template <class Line>
bool eachLine(std::string_view log, Line&& line) {
    for (std::size_t at = 0; at <= log.size();) {
        if (line(Cursor(log, at))) return true;
        const std::size_t end = log.find('\n', at);
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::optional<long long> loggedNumber(std::string_view log, std::string_view field) {
    std::optional<long long> found;
    eachLine(log, [&](Cursor cursor) {
        if (!cursor.field(field)) return false;
        const std::string digits(cursor.number(true));
        if (digits.empty()) return false;
        // The first line that reads so decides, whether its number fits or not.
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        if (errno == 0 && end == digits.c_str() + digits.size()) found = value;
        return true;
    });
    return found;
}

std::optional<LoggedDataSize> loggedDataSize(std::string_view log) {
    std::optional<LoggedDataSize> found;
    eachLine(log, [&](Cursor cursor) {
        Cursor start = cursor;
        bool named = false;
        for (std::string_view name : {"data", "SSND", "Data Size"}) {
            cursor = start;
            if ((named = cursor.field(name))) break;
        }
        if (!named) return false;
        const std::string claimed(cursor.number(false));
        if (claimed.empty()) return false;
        cursor.skipSpace();
        if (!cursor.take("(should be ")) return false;
        const std::string actual(cursor.number(false));
        if (actual.empty() || !cursor.take(")")) return false;
        // The first line that reads so decides; sizes beyond a double say nothing.
        const double claimedSize = std::strtod(claimed.c_str(), nullptr);
        const double foundSize = std::strtod(actual.c_str(), nullptr);
        if (std::isfinite(claimedSize) && std::isfinite(foundSize)) found = LoggedDataSize{claimedSize, foundSize};
        return true;
    });
    return found;
}

}  // namespace ovmhost
