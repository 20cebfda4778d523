// SPDX-License-Identifier: Apache-2.0
// Tear-variable procedures and their entries.
#include "runcontrol/tear.h"

#include <cstring>

namespace morvane::runcontrol {

void tearScalar(const unsigned char* input, double* output, int64_t mode,
                const frame::DerivativeBlock& derivatives) {
    if (frame::wantsOutputs(mode)) std::memcpy(output, input, 8);
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fill(1.0);
}

void tearVector(const unsigned char* input, int64_t n, double* output, int64_t mode,
                const frame::DerivativeBlock& derivatives) {
    // A block copy, bit-exact.  A host may place the input and the output
    // in one buffer so that they overlap: memmove gives the input as it was
    // before the call in every case, and for disjoint arrays it runs as
    // fast as memcpy.
    if (frame::wantsOutputs(mode) && n >= 1)
        std::memmove(output, input, static_cast<std::size_t>(n) * 8);
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fillIdentity();
}

}  // namespace morvane::runcontrol

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_TEARSCALAR) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::tearScalar(f.input(1).cell(), f.output(1), f.callMode(),
                                    f.derivativeBlock());
}

MORVANE_PROCEDURE(SU55IF_TEARVECTOR1D) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::tearVector(f.input(1).cell(), f.inputDim(1), f.output(1),
                                    f.callMode(), f.derivativeBlock());
}
