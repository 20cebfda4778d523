// SPDX-License-Identifier: Apache-2.0
// Film mass-transfer correlations and their entries.
#include "masstransfer/film.h"

#include "frame/frame.h"

#include <cmath>
#include <cstddef>

namespace morvane::masstransfer {

double sherwoodNumber(double reynolds, double schmidt) {
    if (reynolds < kNegligible) return 2.0;
    if (schmidt < kNegligible) return 2.0;
    // 0.3333333333333333 is the double nearest 1/3, taken as a pow exponent
    // (not a cube root) so that results agree to the last bit.
    return std::pow(schmidt, 0.3333333333333333) * std::pow(reynolds, 0.6) + 2.0;
}

double filmCoefficient(double radius, double diffusivity, double viscosity,
                       double density, double velocity) {
    const double diameter = (radius * 0.01) * 2.0;                  // m
    const double speed = (std::fabs(velocity) * 0.01) / 60.0;       // m/s
    const double reynolds = (speed * (diameter * density)) / viscosity;
    double sherwood = 2.0;
    if (!(reynolds < kNegligible)) {
        const double molecularDiffusivity = (diffusivity * 0.0001) / 60.0;  // m2/s
        const double schmidt = (viscosity / density) / molecularDiffusivity;
        sherwood = sherwoodNumber(reynolds, schmidt);
    }
    return (sherwood * diffusivity) / (radius + radius);
}

namespace {

// Input k (1-based declared order) of a correlation, whose offsets are
// 0-based cell indices.
double zeroBasedReal(const void* inputs, const int64_t* inputOffsets, int k) {
    return frame::readReal(static_cast<const unsigned char*>(inputs) +
                           static_cast<std::ptrdiff_t>(inputOffsets[k - 1]) * 8);
}

// Reads the five inputs, takes the viscosity to Pa s (division by 1 is exact,
// so PFILMMTC sees the host's value unchanged) and stores k.
void evaluate(const void* inputs, double* outputs, const int64_t* inputOffsets,
              const int64_t* outputOffsets, double viscosityScale) {
    const double radius = zeroBasedReal(inputs, inputOffsets, 1);
    const double diffusivity = zeroBasedReal(inputs, inputOffsets, 2);
    const double viscosity = zeroBasedReal(inputs, inputOffsets, 3) / viscosityScale;
    const double density = zeroBasedReal(inputs, inputOffsets, 4);
    const double velocity = zeroBasedReal(inputs, inputOffsets, 5);
    outputs[outputOffsets[0]] =
        filmCoefficient(radius, diffusivity, viscosity, density, velocity);
}

}  // namespace
}  // namespace morvane::masstransfer

// Viscosity in Pa s.
MORVANE_CORRELATION(PFILMMTC) {
    (void)inputDims;
    (void)outputDims;
    morvane::masstransfer::evaluate(inputs, outputs, inputOffsets, outputOffsets, 1.0);
}

// Viscosity in mPa s.
MORVANE_CORRELATION(PFILMMTC2) {
    (void)inputDims;
    (void)outputDims;
    morvane::masstransfer::evaluate(inputs, outputs, inputOffsets, outputOffsets, 1000.0);
}
