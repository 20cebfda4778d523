// SPDX-License-Identifier: Apache-2.0
// Cyclic port and zone management: an eight-column loop with four real ports
// (feed, raffinate, desorbent, extract) after a dozen switches, and the zone
// flags for 8 and for 100 zones.
#include "registry.h"

#include <string>
#include <vector>

namespace morvane::bench {

namespace {

constexpr int64_t kPorts = 8;
constexpr double kTime = 125.0;           // s, twelve switches done
constexpr double kSwitchInterval = 10.0;  // s
const std::vector<int64_t> kInitial = {1, 3, 5, 7};

// Position after k switches, as the loop moves the real ports.
double positionAfter(int64_t p, int64_t k, int64_t ports) {
    return static_cast<double>((k + p - 1) % ports + 1);
}

using Frame = SingleFrame<MorvaneProcedure>;

// Zone flags for T = 2h zones on a loop of T ports: the first group on the
// odd ports, the second on the even ones, after k switches.
void zoneFrame(HostFrame& f, int64_t zones, int64_t k) {
    const int64_t half = zones / 2;
    std::vector<double> initialFirst, first, initialSecond, second;
    for (int64_t j = 0; j < half; ++j) {
        const int64_t odd = 2 * j + 1;
        const int64_t even = 2 * j + 2;
        initialFirst.push_back(static_cast<double>(odd));
        first.push_back(positionAfter(odd, k, zones));
        initialSecond.push_back(static_cast<double>(even));
        second.push_back(positionAfter(even, k, zones));
    }
    f.realArray(initialFirst);
    f.realArray(first);
    f.realArray(initialSecond);
    f.realArray(second);
    f.output(static_cast<std::size_t>(half), {half});
    f.output(static_cast<std::size_t>(half), {half});
    f.callMode(0.0);
}

}  // namespace

void registerPorts() {
    {
        Case c;
        c.name = "SU55IF_PRTSWTCH";
        c.procedure = "SU55IF_PRTSWTCH";
        c.size = "8 ports, 4 real, mode 0";
        addCase<Frame>(c, {"SU55IF_PRTSWTCH"}, procedure("SU55IF_PRTSWTCH"), [](HostFrame& f) {
            f.integer(kPorts);
            f.integerArray(kInitial);
            f.real(kTime);
            f.real(kSwitchInterval);
            f.integer(0);
            f.output(kInitial.size(), {static_cast<int64_t>(kInitial.size())});
            f.callMode(0.0);
        });
    }
    {
        Case c;
        c.name = "SU55IF_PCNTMP";
        c.procedure = "SU55IF_PCNTMP";
        c.size = "4 real x 8 ports, mode 0";
        addCase<Frame>(c, {"SU55IF_PCNTMP"}, procedure("SU55IF_PCNTMP"), [](HostFrame& f) {
            std::vector<double> positions;
            for (int64_t p : kInitial) positions.push_back(positionAfter(p, 12, kPorts));
            f.realArray(positions);
            const int64_t m = static_cast<int64_t>(positions.size());
            f.output(static_cast<std::size_t>(m * kPorts), {m, kPorts});
            f.callMode(0.0);
        });
    }
    for (int64_t zones : {int64_t{8}, int64_t{100}}) {
        Case c;
        c.name = "SU55IF_PRTZN/T=" + std::to_string(zones);
        c.procedure = "SU55IF_PRTZN";
        c.size = "T=" + std::to_string(zones) + ", mode 0";
        addCase<Frame>(c, {"SU55IF_PRTZN"}, procedure("SU55IF_PRTZN"),
                       [zones](HostFrame& f) { zoneFrame(f, zones, zones == 8 ? 3 : 37); });
    }
    {
        Case c;
        c.name = "SU55IF_ACTREC";
        c.procedure = "SU55IF_ACTREC";
        c.size = "8 steps, L=8, mode 0";
        addCase<Frame>(c, {"SU55IF_ACTREC"}, procedure("SU55IF_ACTREC"), [](HostFrame& f) {
            f.integer(kPorts);
            f.real(kTime);
            f.real(kSwitchInterval);
            f.integer(0);
            f.output(static_cast<std::size_t>(kPorts), {kPorts});
            f.callMode(0.0);
        });
    }
}

}  // namespace morvane::bench
