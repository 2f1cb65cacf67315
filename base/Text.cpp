/*
 * Turns table text into numbers and printf-style formats into strings. Both readers skip leading
 * white space. textToDouble tries from_chars before strtod, and floatText uses format only when
 * to_chars fails.
 */
#include "base/Text.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nert {

int textToInt(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && isWhite(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    bool saturated = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!saturated) {
            value = value * 10 + (text[i] - '0');
            // Stops adding digits once past INT_MAX + 1, so value cannot overflow however many
            // digits follow, though the loop still consumes them. INT_MAX + 1 itself is not
            // saturated, so "-2147483648" gives INT_MIN exactly.
            if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
        }
    }
    if (negative) value = -value;
    // After negation only a positive value can exceed INT_MAX, so "99999999999" gives INT_MAX and
    // "-99999999999" gives INT_MIN.
    if (saturated || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double textToDouble(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && isWhite(text[i])) ++i;
    const char* begin = text.data() + i;
    const char* end = text.data() + n;
    // The fast path covers plain decimal numbers; anything unusual (a '+'
    // sign, hexadecimal, words such as "inf") goes through strtod.
    bool plain = false;
    if (begin < end) {
        const char* p = begin;
        if (*p == '-') ++p;
        if (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) {
            // A 0x or 0X prefix goes to strtod, since from_chars takes no hexadecimal prefix and
            // would stop at the x.
            plain = !(p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
        }
    }
    if (plain) {
        double value = 0;
        auto result = std::from_chars(begin, end, value);
        if (result.ec == std::errc()) return value;
        // Something like "." or "-." holds no digits, so the result is 0, as atof gives.
        if (result.ec == std::errc::invalid_argument) return 0.0;
        // Out of range: let strtod give its infinity or zero.
    }
    // strtod needs a terminated string, which a string_view need not be.
    std::string copy(begin, end);
    return std::strtod(copy.c_str(), nullptr);
}

std::string vformat(const char* fmt, va_list args) {
    char small[256];
    va_list again;
    // vsnprintf consumes args, so a copy is kept for the second pass when the text does not fit.
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, fmt, args);
    if (needed < 0) {
        va_end(again);
        return std::string();
    }
    // needed excludes the terminator, so 255 characters fit here, while 256 need a heap buffer of
    // 257.
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(needed));
    }
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    return std::string(big.data(), static_cast<size_t>(needed));
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

std::string floatText(float x) {
    // As printf's "%.6lg" writes it (the standard defines the %g form of
    // to_chars so), without the cost of parsing a format.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, static_cast<double>(x),
                                std::chars_format::general, 6);
    if (result.ec != std::errc()) return format("%.6lg", static_cast<double>(x));
    return std::string(text, result.ptr);
}

}  // namespace nert
