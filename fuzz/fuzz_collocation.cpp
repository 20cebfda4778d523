// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the collocation matrices SU55IF_COL_MAT, over a series of
// calls sharing one workspace (build, cached copy-out, rebuild without a
// cache), with leading dimensions and workspaces that fit, fall short or
// exceed what N needs.
#include "harness.h"

using namespace morvane::fuzz;

MORVANE_FUZZ_QUIET_INIT

namespace {

// N is capped so that every array this host allocates for it stays small;
// the library trusts the sizes it is given.
constexpr int64_t kMaxPoints = 40;

// A leading dimension near N (below it the procedure writes nothing).
int64_t leadingDimension(Bytes& b, int64_t n) {
    if (b.byte() % 4 == 0) return b.count(n);
    return n + b.range(-1, 3);
}

std::size_t cells(int64_t ld, int64_t n) {
    return (ld >= 1 && n >= 1) ? static_cast<std::size_t>(ld) * static_cast<std::size_t>(n) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    Frame f(b);
    const int64_t points = b.flag() ? b.range(-2, 12) : b.range(-2, kMaxPoints);
    const int64_t n = points < 0 ? 0 : points;
    const int64_t ldA = leadingDimension(b, n);
    const int64_t ldB = leadingDimension(b, n);
    f.output(cells(ldA, n));
    f.outputDim(ldA);
    f.outputDim(b.integer());  // not read
    f.output(cells(ldB, n));
    f.outputDim(ldB);
    f.outputDim(b.integer());  // not read
    f.output(static_cast<std::size_t>(n));
    f.outputDim(points);

    // The cache needs 2N^2 + N + 1 doubles.
    const int64_t need = 2 * n * n + n + 1;
    int64_t storage = need;
    switch (b.byte() % 4) {
    case 0:
        storage = b.range(0, need);
        break;
    case 1:
        storage = need + b.range(0, 8);
        break;
    default:
        break;
    }
    f.workspace(static_cast<std::size_t>(storage), b.flag() ? storage : b.count(storage));
    fuzzDerivatives(f, b, 8, 8);
    f.nullSlots({1, 2, 5, 7});  // no inputs; status is not used

    f.prepare();
    const int calls = 1 + b.byte() % 4;
    for (int c = 0; c < calls; ++c) {
        // Sometimes the host hands over a workspace whose mark is anything:
        // the procedure then copies out whatever the cache holds.
        if (storage > 0 && b.byte() % 8 == 0) f.workspaceCells.setReal(0, b.real());
        f.runEveryMode(SU55IF_COL_MAT);
    }
    return 0;
}
