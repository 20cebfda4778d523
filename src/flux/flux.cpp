// SPDX-License-Identifier: Apache-2.0
// Limited convective flux procedures and their entries.  Both are called
// once per grid element in every residual evaluation: straight-line code
// over scalars, no allocation, no output, and the host's status left as it
// came.
#include "flux/flux.h"

#include "frame/frame.h"

namespace morvane::flux {

void limitedFlux(double valueMinus2, double valueMinus1, double valueCentre, double valuePlus1,
                 double domainLength, double tolerance, int64_t elementIndex,
                 int64_t elementCount, int64_t schemeCode, double* limitedDerivative,
                 int64_t* /*status: nothing to report*/) {
    *limitedDerivative = limitedGradient(valueMinus2, valueMinus1, valueCentre, valuePlus1,
                                         domainLength, tolerance, elementIndex, elementCount,
                                         schemeCode);
}

void bidirectionalFlux(double valueMinus2, double valueMinus1, double valueCentre,
                       double valuePlus1, double valuePlus2, double domainLength,
                       double directionWeight, double tolerance, int64_t elementIndex,
                       int64_t elementCount, int64_t schemeCode, double* limitedDerivative,
                       int64_t* /*status: nothing to report*/) {
    const double forward = limitedGradient(valueMinus2, valueMinus1, valueCentre, valuePlus1,
                                           domainLength, tolerance, elementIndex, elementCount,
                                           schemeCode);
    // Transport towards decreasing index is the same reconstruction read
    // from the other end: the stencil reversed (v(i+2) is now two elements
    // upstream), the index counted from the far end, and the values negated
    // so that the difference quotient keeps the sign of dv/dz along
    // increasing index.  Negation leaves every ratio and limiter unchanged.
    const double backward = limitedGradient(-valuePlus2, -valuePlus1, -valueCentre, -valueMinus1,
                                            domainLength, tolerance,
                                            mirroredIndex(elementCount, elementIndex),
                                            elementCount, schemeCode);
    *limitedDerivative = forward * directionWeight + (1.0 - directionWeight) * backward;
}

}  // namespace morvane::flux

using morvane::frame::Frame;

// Inputs: v(i-2), v(i-1), v(i), v(i+1), L, tol (reals); i, N, scheme
// (64-bit integers).  Output: the limited derivative.
MORVANE_PROCEDURE(SU55IF_FLXLMTRE) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::flux::limitedFlux(f.input(1).real(), f.input(2).real(), f.input(3).real(),
                               f.input(4).real(), f.input(5).real(), f.input(6).real(),
                               f.input(7).integer(), f.input(8).integer(), f.input(9).integer(),
                               f.output(1), f.status);
}

// Inputs: v(i-2), v(i-1), v(i), v(i+1), v(i+2), L, w, tol (reals); i, N,
// scheme (64-bit integers).  Output: the blended limited derivative.
MORVANE_PROCEDURE(SU55IF_FLXLMTREBD) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::flux::bidirectionalFlux(f.input(1).real(), f.input(2).real(), f.input(3).real(),
                                     f.input(4).real(), f.input(5).real(), f.input(6).real(),
                                     f.input(7).real(), f.input(8).real(), f.input(9).integer(),
                                     f.input(10).integer(), f.input(11).integer(), f.output(1),
                                     f.status);
}
