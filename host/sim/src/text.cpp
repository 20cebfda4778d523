// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/text.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace morvane::sim {

// The format must consume exactly one double. The buffer holds 63 characters and a terminator, so
// longer output is cut short, not overrun.
std::string fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string exact(double v) {
    if (!std::isfinite(v)) return "";
    char text[40];
    // Tries the shortest form first: 0.1 reads back at 15 digits and prints as 0.1, while 0.1 +
    // 0.2 needs all 17, which identify any double.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator)) parts.push_back(trim(part));
    // getline yields no field after a final separator, so "a,b," would lose its empty third part.
    // An empty string still gives no parts.
    if (!s.empty() && s.back() == separator) parts.emplace_back();
    return parts;
}

// Returns an empty string on success, otherwise a message; value is written only on success.
std::string parseReal(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) return "expects a number";
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return "expects a number, not '" + text + "'";
    // strtod reads "inf" and "nan" without setting ERANGE, hence the second test.
    if (errno == ERANGE || !std::isfinite(v)) return "expects a finite number, not '" + text + "'";
    value = v;
    return "";
}

std::string parseInteger(const std::string& text, int64_t& value) {
    const std::string t = trim(text);
    if (t.empty()) return "expects a whole number";
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size()) return "expects a whole number, not '" + text + "'";
    // On overflow strtoll returns the nearest limit, so only errno tells.
    if (errno == ERANGE) return "is out of range: '" + text + "'";
    value = static_cast<int64_t>(v);
    return "";
}

std::string withError(double value, double error, int maxDecimals) {
    char text[96];
    if (!std::isfinite(value)) return fmt("%g", value);
    // The negated comparison also catches NaN, which prints as "?".
    if (!(error > 0.0) || !std::isfinite(error)) {
        std::snprintf(text, sizeof text, "%.10g \xc2\xb1 %s", value, std::isfinite(error) ? "0" : "?");
        return text;
    }
    // One significant digit, rounded up so that the error is not understated.
    const double power = std::pow(10.0, std::floor(std::log10(error)));
    // An error of 0.0234 has power 0.01 and becomes 0.03. The factor just below one keeps a
    // quotient of 3.0000000000000004 from becoming 4.
    double rounded = std::ceil(error / power * (1.0 - 1e-12)) * power;
    // Taken from the rounded error, since 0.096 becomes 0.1 and then needs one decimal, not two.
    const int decimals = static_cast<int>(-std::floor(std::log10(rounded) + 1e-12));
    if (decimals > maxDecimals)
        std::snprintf(text, sizeof text, "%.*f \xc2\xb1 %.0e", maxDecimals, value, rounded);
    else
        std::snprintf(text, sizeof text, "%.*f \xc2\xb1 %.*f", std::max(decimals, 0), value,
                      std::max(decimals, 0), rounded);
    return text;
}

}  // namespace morvane::sim
