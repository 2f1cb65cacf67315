// Small numeric helpers shared by the stages: means, spreads, circular
// statistics of angles, the confidence of a class vector, number texts.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Text.h"
#include "orven/ORVEN.h"

namespace {
const float kPi = 3.14159265358979f;  // single-precision pi: 3.1415927
}

float ORVEN::getAverage(const std::vector<float>& v) const {
    if (v.empty()) return 0;
    double sum = 0;
    for (float x : v) sum += x;
    return static_cast<float>(sum / static_cast<double>(v.size()));
}

// Largest minus second largest of the first three values. A vector of fewer
// than three values has no such difference and gives 0. The difference of
// the two is taken directly (exact in double, rounded once): the equal form
// 2 max + min - (a + b + c) loses the last bit of the sum when one value is
// tiny beside the others, and two equal largest values would then not give
// 0 but a hair below or above it.
float ORVEN::getConfidence(const std::vector<float>& v) const {
    if (v.size() < 3) return 0;
    const double a = v[0], b = v[1], c = v[2];
    if (a != a || b != b || c != c) return std::numeric_limits<float>::quiet_NaN();
    const double largest = std::max(a, std::max(b, c));
    const double second = std::max(std::min(a, b), std::min(std::max(a, b), c));
    return static_cast<float>(largest - second);
}

float ORVEN::getSTDev(const std::vector<float>& v) const {
    if (v.empty()) return 0;
    double m = getAverage(v);
    double sum = 0;
    for (float x : v) sum += (x - m) * (x - m);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(v.size() - 1)));
}

float ORVEN::getAVGAngle(const std::vector<float>& v) const {
    if (v.empty()) return 9999;
    float sinSum = 0, cosSum = 0;
    for (float x : v) {
        if (x > 999) continue;
        double r = static_cast<double>(x) * kPi / 180;
        sinSum = static_cast<float>(sinSum + static_cast<float>(std::sin(r)));
        cosSum = static_cast<float>(cosSum + static_cast<float>(std::cos(r)));
    }
    return static_cast<float>(std::atan2(static_cast<double>(sinSum), static_cast<double>(cosSum)) *
                              180 / kPi);
}

float ORVEN::getSTDAngle(const std::vector<float>& v) const {
    float m = getAVGAngle(v);
    size_t n = v.size();
    if (n == 0) return 0;
    if (n == 1) return 180;
    double sum = 0;
    for (float x : v) {
        double d = static_cast<double>(x) - m;
        if (d > 180)
            d -= 360;
        else if (d < -180)
            d += 360;
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<float>(n - 1)));
}

std::string ORVEN::ftoa(float x, char conversion, int precision) {
    if (conversion == 'g' && precision == 6) return nert::floatText(x);  // the stages' form
    const std::string conversions = "eEfFgG";
    if (conversions.find(conversion) == std::string::npos) conversion = 'f';
    std::string fmt = "%";
    if (precision >= 0) fmt += "." + std::to_string(std::min(precision, 99));
    fmt += 'l';
    fmt += conversion;
    return nert::format(fmt.c_str(), static_cast<double>(x));
}

float ORVEN::getDiff(float a, float b) const {
    double r = std::fabs(static_cast<double>(a) - b);
    if (r > 180 && r < 999 && static_cast<double>(a) * b < 0) {
        if (a > 0) return static_cast<float>(static_cast<double>(b) + 360 - a);
        return static_cast<float>(static_cast<double>(a) + 360 - b);
    }
    if (r > 999) return 0;
    return static_cast<float>(r);
}

std::string ORVEN::itoa(int value, int /*radix*/) {
    return std::to_string(value);
}
