// Number conversions and formatting shared by every subsystem.
//
// Table texts and option values are read the way C's atoi/atof read them:
// leading white space skipped, the longest leading number taken, 0 when the
// text does not start with a number. These versions never overflow and never
// allocate, since the table reader converts about a million cells per run.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace nert {

// White space of the table format: codes 9 to 13 and the blank.
inline bool isWhite(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Base-10 integer: optional sign, digits; saturates at the int limits.
int textToInt(std::string_view text);

// Decimal number in double precision (as strtod reads it, "nan" and "inf" included).
double textToDouble(std::string_view text);

// The decimal value rounded to single precision.
inline float textToFloat(std::string_view text) {
    return static_cast<float>(textToDouble(text));
}

// printf into a growing string: no length limit.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string vformat(const char* fmt, va_list args);

// A float written with "%.6lg" (six significant digits), the form of every
// real number a stage puts into a table.
std::string floatText(float x);

}  // namespace nert
