// SPDX-License-Identifier: Apache-2.0
// Tear variables: procedures whose output equals their input and whose
// derivative with respect to it is one.  A host cuts an equation loop at
// such a variable and iterates on it.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace morvane::runcontrol {

// Copies the 8 bytes of the input (so -0.0 and NaN payloads survive) in
// modes 0 and 4; fills every derivative element with 1.0 in modes 3 and 4.
void tearScalar(const unsigned char* input, double* output, int64_t mode,
                const frame::DerivativeBlock& derivatives);

// Copies n elements bit for bit in modes 0 and 4 (nothing for n < 1), also
// when input and output overlap (as memmove does);
// writes the identity pattern over the whole derivative array in modes 3
// and 4.
void tearVector(const unsigned char* input, int64_t n, double* output, int64_t mode,
                const frame::DerivativeBlock& derivatives);

}  // namespace morvane::runcontrol
