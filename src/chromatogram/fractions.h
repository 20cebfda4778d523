// SPDX-License-Identifier: Apache-2.0
// Fractions of a vector's total magnitude.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace morvane::chromatogram {

// y(k) = |x(k)| / S with S = sum of |x(j)| over the first n elements, then
// divided once more by the sum of the y(k), which takes the rounding of the
// first division out of the total.  Every y(k) is 0 when S is 0 or NaN.
// Finite amounts whose sum overflows are summed relative to the largest
// magnitude, so they too give their fractions.  With an infinite amount
// (and no NaN) the infinite elements give NaN and all others 0.  Nothing is
// written for n <= 0.
void fractions(frame::Input amounts, int64_t n, double* fractions);

}  // namespace morvane::chromatogram
