// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the limited convective flux procedures SU55IF_FLXLMTRE and
// SU55IF_FLXLMTREBD (every limiter scheme, every end-element branch).
#include "harness.h"

using namespace morvane::fuzz;

MORVANE_FUZZ_QUIET_INIT

namespace {

// Element indices and counts: the end branches (0, 1, N - 1, N) and their
// neighbours are the interesting ones, extremes of the 64-bit range too.
int64_t elementIndex(Bytes& b, int64_t n) {
    switch (b.byte() % 4) {
    case 0:
        return b.integer();
    case 1:
        // Wrapped, so that counts at the ends of the range stay defined.
        return static_cast<int64_t>(static_cast<uint64_t>(n) +
                                    static_cast<uint64_t>(b.range(-2, 2)));
    default:
        return b.range(-2, 8);
    }
}

// Every code of the limiter table and a few on either side, or any code.
int64_t schemeCode(Bytes& b) {
    return b.flag() ? b.range(-2, MORVANE_LIMITER_COUNT + 1) : b.integer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    Frame f(b);
    const bool both = b.flag();
    const int values = both ? 5 : 4;
    for (int i = 0; i < values; ++i) f.realInput(b.real());
    f.realInput(b.real());  // domain length
    if (both) f.realInput(b.real());  // direction weight
    f.realInput(b.flag() ? b.real() : 1e-10);  // tolerance
    const int64_t n = b.flag() ? b.range(-1, 8) : b.integer();
    f.integerInput(elementIndex(b, n));
    f.integerInput(n);
    f.integerInput(schemeCode(b));
    f.output(1);
    // Pure procedures: only inputs, outputs and their offsets are read.
    f.nullSlots({2, 4, 9, 10, 11, 12, 13, 14});
    MorvaneProcedure* procedure = both ? SU55IF_FLXLMTREBD : SU55IF_FLXLMTRE;
    f.run(procedure, 0.0);
    f.run(procedure, 0.0);  // stateless: a second call changes nothing else
    return 0;
}
