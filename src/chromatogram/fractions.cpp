// Fractions of a vector's total magnitude, and the entry.
#include "chromatogram/fractions.h"

#include <cmath>

namespace morvane::chromatogram {

void fractions(frame::Input amounts, int64_t n, double* y) {
    if (n <= 0) return;
    double s = 0.0;
    for (int64_t k = 0; k < n; ++k) s += std::fabs(amounts.real(k + 1));
    // The output serves as the working vector between the two passes.
    double total = 0.0;
    if (s > 0.0) {
        for (int64_t k = 0; k < n; ++k) {
            y[k] = std::fabs(amounts.real(k + 1)) / s;
            total += y[k];
        }
    } else {
        // No magnitude at all, or a NaN somewhere in the amounts.
        for (int64_t k = 0; k < n; ++k) y[k] = 0.0;
    }
    if (total > 0.0)
        for (int64_t k = 0; k < n; ++k) y[k] /= total;
}

}  // namespace morvane::chromatogram

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_FRACCALC) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::chromatogram::fractions(f.input(1), f.outputDim(1), f.output(1));
}
