// SPDX-License-Identifier: Apache-2.0
// Connection map of a cyclic process: which real port is connected to which
// port of the loop, from the current positions as doubles.
#include "ports/ports.h"

#include <cstddef>

namespace morvane::ports {

void connectionMap(const frame::Input& positions, int64_t realPorts, int64_t ports,
                   double* map, int64_t mode, const frame::DerivativeBlock& derivatives) {
    if (frame::wantsOutputs(mode) && realPorts >= 1 && ports >= 1) {
        // Element (K, J) is at (J - 1) * M + K: the real port runs fastest.
        const std::size_t m = static_cast<std::size_t>(realPorts);
        for (int64_t j = 1; j <= ports; ++j) {
            double* column = map + static_cast<std::size_t>(j - 1) * m;
            for (int64_t k = 1; k <= realPorts; ++k)
                column[k - 1] = roundPort(positions.real(k)) == j ? 1.0 : 0.0;
        }
    }

    // Derivative rows follow the output numbering, so the value of element
    // (K, J) lands in row (J - 1) * M + K of column K.  Only the rows and
    // columns that the host's array has are written; every other element
    // keeps the host's value.
    if (frame::wantsDerivatives(mode, derivatives) && realPorts >= 1 && ports >= 1) {
        const int64_t rows = derivatives.rows();
        const int64_t columns = realPorts < derivatives.cols() ? realPorts : derivatives.cols();
        for (int64_t k = 1; k <= columns && k <= rows; ++k) {
            const int64_t port = roundPort(positions.real(k));
            int64_t row = k;
            for (int64_t j = 1; j <= ports; ++j) {
                derivatives.at(row, k) = port == j ? 1.0 : 0.0;
                // The next row is row + M; stop before it passes the array
                // (the comparison cannot overflow, the sum could).
                if (rows - row < realPorts) break;
                row += realPorts;
            }
        }
    }
}

}  // namespace morvane::ports

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_PCNTMP) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::ports::connectionMap(f.input(1), f.outputDim(1), f.outputDim(2), f.output(1),
                                  f.callMode(), f.derivativeBlock());
}
