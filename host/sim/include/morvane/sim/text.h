// SPDX-License-Identifier: Apache-2.0
// Numbers as text and back, the same in every front end: a number in a
// printf format, the fewest digits that read back to the same double, and
// the reading of a number or a whole number from a user's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::sim {

// One number in a printf format ("%g", "%.6f").
std::string fmt(const char* format, double value);

// The fewest digits (15 to 17) that read back to the same double; "" for
// NaN and infinities.
std::string exact(double value);

// A value with its estimated error, "99.2776 ± 0.0005": the error rounded
// up to one significant digit, the value to the same decimal place (at
// most `maxDecimals` places; "± 0" when the two solutions agree exactly).
std::string withError(double value, double error, int maxDecimals = 12);

// A number or a whole number from a text, blanks around it allowed; ""
// or what is wrong ("expects a number, not 'x'").
std::string parseReal(const std::string& text, double& value);
std::string parseInteger(const std::string& text, int64_t& value);

// The text without blanks at either end, and a text cut at a separator
// into trimmed parts (a separator at the end gives an empty last part).
std::string trim(const std::string& s);
std::vector<std::string> split(const std::string& s, char separator);

}  // namespace morvane::sim
