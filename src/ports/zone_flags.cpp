// SPDX-License-Identifier: Apache-2.0
// Zone configuration of a cyclic process with two groups of real ports.
//
// Each real port opens one zone.  Ordering the real ports by their current
// port, the reference port (the one that started at port 1) splits them:
// those before it have passed from port N back to port 1 within the current
// cycle of switches (flag 0.0), it and those after it have not (flag 1.0).
#include "frame/records.h"
#include "ports/ports.h"

namespace morvane::ports {

namespace {

// One real port in the current-position table.  The group is carried on its
// own, so that a position outside the port numbering cannot make an entry
// address the other group's flags.
struct ZoneEntry {
    int64_t number;    // 1-based within its group
    int64_t position;  // rounded current position
    bool second;       // true for the second group
};

// Sort key: the magnitude of the rounded position.  roundPort keeps every
// value inside (-2^63, 2^63), so the negation cannot overflow.
int64_t key(const ZoneEntry& e) { return e.position < 0 ? -e.position : e.position; }

bool startsAtPortOne(const frame::Input& initial, int64_t count) {
    for (int64_t i = 1; i <= count; ++i)
        if (roundPort(initial.real(i)) == 1) return true;
    return false;
}

}  // namespace

void zoneFlags(const frame::Input& initialFirst, const frame::Input& currentFirst,
               int64_t firstCount, const frame::Input& initialSecond,
               const frame::Input& currentSecond, int64_t secondCount, double* flagsFirst,
               double* flagsSecond, int64_t* status, int64_t mode,
               const frame::DerivativeBlock& derivatives) {
    const int64_t f = firstCount > 0 ? firstCount : 0;
    const int64_t s = secondCount > 0 ? secondCount : 0;

    if (!startsAtPortOne(initialFirst, f) && !startsAtPortOne(initialSecond, s)) {
        frame::ListRecord().text("There are no real ports initially connected to").write();
        frame::ListRecord().text("port number 1").write();
        frame::terminate(status, -2);
        return;
    }
    // Each count is compared on its own first, so the sum cannot overflow.
    if (f > kMaxZones || s > kMaxZones || f + s > kMaxZones) {
        frame::ListRecord()
            .text("Total number of zones exceed the maximum ")
            .integer(kMaxZones)
            .write();
        frame::ListRecord().text("zones allowed").write();
        frame::terminate(status, -3);
        return;
    }

    if (frame::wantsOutputs(mode)) {
        // Working table local to the call, so that concurrent calls with
        // distinct arrays do not interact.
        ZoneEntry table[kMaxZones];
        const int64_t t = f + s;
        for (int64_t i = 1; i <= f; ++i) table[i - 1] = {i, roundPort(currentFirst.real(i)), false};
        for (int64_t j = 1; j <= s; ++j)
            table[f + j - 1] = {j, roundPort(currentSecond.real(j)), true};

        // The reference port: the first real port, first group before
        // second and lower number before higher, that started at port 1.
        // The check above guarantees there is one.
        ZoneEntry reference{0, 0, false};
        for (int64_t i = 1; i <= f && reference.number == 0; ++i)
            if (roundPort(initialFirst.real(i)) == 1) reference = {i, 1, false};
        for (int64_t j = 1; j <= s && reference.number == 0; ++j)
            if (roundPort(initialSecond.real(j)) == 1) reference = {j, 1, true};

        // Selection sort by current port.  Only a strictly smaller key moves
        // the minimum, and the swap is done even in place; this fixes the
        // order of real ports that share a port (the sort is not stable).
        for (int64_t i = 0; i + 1 < t; ++i) {
            int64_t m = i;
            int64_t smallest = key(table[i]);
            for (int64_t j = i + 1; j < t; ++j) {
                const int64_t k = key(table[j]);
                if (k < smallest) {
                    m = j;
                    smallest = k;
                }
            }
            const ZoneEntry held = table[i];
            table[i] = table[m];
            table[m] = held;
        }

        // Place (1-based) of the reference port in the current order.
        int64_t place = t;
        for (int64_t k = 1; k <= t; ++k)
            if (table[k - 1].second == reference.second &&
                table[k - 1].number == reference.number)
                place = k;

        // A real port whose current position is no port of the loop (0 or
        // below) has no zone to report: its flag keeps the host's value.
        for (int64_t k = 1; k <= t; ++k) {
            const ZoneEntry& e = table[k - 1];
            if (e.position < 1) continue;
            double* flags = e.second ? flagsSecond : flagsFirst;
            flags[e.number - 1] = k < place ? 0.0 : 1.0;
        }
    }
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fill(0.0);
}

}  // namespace morvane::ports

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_PRTZN) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::ports::zoneFlags(f.input(1), f.input(2), f.inputDim(1), f.input(3), f.input(4),
                              f.inputDim(3), f.output(1), f.output(2), f.status, f.callMode(),
                              f.derivativeBlock());
}
