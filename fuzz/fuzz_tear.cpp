// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the tear-variable procedures SU55IF_TEARSCALAR and
// SU55IF_TEARVECTOR1D.
#include "harness.h"

using namespace morvane::fuzz;

MORVANE_FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    Frame f(b);
    if (b.flag()) {
        f.realInput(b.real());
        f.output(1);
        fuzzDerivatives(f, b, 4, 4);
        f.nullSlots({2, 4, 9, 10});
        f.runEveryMode(SU55IF_TEARSCALAR);
    } else {
        // The host declares the output as long as the input: both arrays
        // hold `cells`, and the declared length is at most that.
        const int64_t cells = b.range(0, 48);
        std::vector<double> values;
        for (int64_t i = 0; i < cells; ++i) values.push_back(b.real());
        f.realArray(values);
        f.inputDim(b.count(cells));
        f.output(static_cast<std::size_t>(cells));
        f.outputDim(b.integer());  // received, not consulted
        fuzzDerivatives(f, b, 64, 64);
        f.nullSlots({9, 10});
        f.runEveryMode(SU55IF_TEARVECTOR1D);
    }
    return 0;
}
