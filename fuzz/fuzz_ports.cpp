// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the cyclic port and zone procedures SU55IF_PRTSWTCH,
// SU55IF_PCNTMP, SU55IF_PRTZN and SU55IF_ACTREC.
#include "harness.h"

using namespace morvane::fuzz;

MORVANE_FUZZ_QUIET_INIT

namespace {

// A port number as the host stores it: mostly within a loop of `ports`
// ports (so that the layout checks pass and the sort and map paths run),
// sometimes just outside it, sometimes anything.
double portNumber(Bytes& b, int64_t ports) {
    switch (b.byte() % 4) {
    case 0:
        return b.real();
    case 1:
        return static_cast<double>(b.range(-1, ports + 1)) + static_cast<double>(b.range(-2, 2)) / 4.0;
    default:
        return static_cast<double>(b.range(1, ports < 1 ? 1 : ports));
    }
}

int64_t loopSize(Bytes& b) { return b.flag() ? b.range(0, 24) : b.integer(); }

void switching(Bytes& b, Frame& f) {
    const int64_t ports = loopSize(b);
    const int64_t cells = b.range(0, 32);
    std::vector<int64_t> initial;
    // Distinct positions 1, 1 + s, 1 + 2s, ... pass the layout check.
    const bool layout = b.flag();
    const int64_t step = b.range(1, 3);
    for (int64_t i = 0; i < cells; ++i)
        initial.push_back(layout ? 1 + i * step
                                 : (b.flag() ? b.integer() : b.range(-1, (ports & 31) + 1)));
    f.integerInput(ports);
    f.integerArray(initial);
    f.inputDim(b.count(cells));
    f.realInput(b.real());  // time
    f.realInput(b.real());  // switch interval
    f.integerInput(b.flag() ? b.integer() : 0);  // hold flag
    f.output(static_cast<std::size_t>(cells));
    f.outputDim(b.integer());  // received, not consulted
    fuzzDerivatives(f, b, 40, 40);
    f.nullSlots({9, 10});
    f.statusWritten(true);
    f.runEveryMode(SU55IF_PRTSWTCH);
}

void connectionMap(Bytes& b, Frame& f) {
    const int64_t realPorts = b.count(24);
    const int64_t ports = b.count(24);
    const int64_t m = realPorts < 0 ? 0 : realPorts;
    const int64_t n = ports < 0 ? 0 : ports;
    std::vector<double> positions;
    for (int64_t i = 0; i < m; ++i) positions.push_back(portNumber(b, n));
    f.realArray(positions);
    f.output(static_cast<std::size_t>(m * n));
    f.outputDim(realPorts);
    f.outputDim(ports);
    fuzzDerivatives(f, b, m * n + 2, m + 2);
    f.nullSlots({2, 9, 10});  // inputDims and status are not used
    f.nullSlots({7});
    f.runEveryMode(SU55IF_PCNTMP);
}

void zoneFlags(Bytes& b, Frame& f) {
    const int64_t ports = b.range(1, 120);
    const int64_t first = b.range(0, 60);
    const int64_t second = b.range(0, 60);
    const int64_t declaredFirst = b.count(first);
    const int64_t declaredSecond = b.count(second);
    auto group = [&](int64_t count) {
        std::vector<double> v;
        for (int64_t i = 0; i < count; ++i) v.push_back(portNumber(b, ports));
        return v;
    };
    f.realArray(group(first));
    f.inputDim(declaredFirst);
    f.realArray(group(first));
    f.inputDim(b.integer());  // not consulted
    f.realArray(group(second));
    f.inputDim(declaredSecond);
    f.realArray(group(second));
    f.inputDim(b.integer());  // not consulted
    f.output(static_cast<std::size_t>(first));
    f.output(static_cast<std::size_t>(second));
    fuzzDerivatives(f, b, 40, 40);
    f.nullSlots({9, 10});
    f.nullSlots({4});  // outputDims is not consulted
    f.statusWritten(true);
    f.runEveryMode(SU55IF_PRTZN);
}

void activeRecord(Bytes& b, Frame& f) {
    const int64_t cells = b.range(0, 32);
    f.integerInput(b.flag() ? b.range(-4, 12) : b.integer());  // steps of the cycle
    f.realInput(b.real());                                      // time
    f.realInput(b.real());                                      // switch interval
    f.integerInput(b.flag() ? b.integer() : 0);                 // hold flag
    f.output(static_cast<std::size_t>(cells));
    f.outputDim(b.count(cells));
    fuzzDerivatives(f, b, 32, 8);
    f.nullSlots({2, 7, 9, 10});
    f.runEveryMode(SU55IF_ACTREC);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    Frame f(b);
    switch (b.byte() % 4) {
    case 0:
        switching(b, f);
        break;
    case 1:
        connectionMap(b, f);
        break;
    case 2:
        zoneFlags(b, f);
        break;
    default:
        activeRecord(b, f);
    }
    return 0;
}
