// SPDX-License-Identifier: Apache-2.0
// Port switching and the active step of the switching cycle: both count the
// completed switch intervals, the first to move the real ports around the
// loop, the second to pick the record of the current step.
#include "frame/records.h"
#include "ports/ports.h"

namespace morvane::ports {

namespace {

// The initial layout is usable when every real port sits on a port of the
// loop and no two share one.  Real ports are checked in order, and for each
// the range tests come before the search for a partner, so the first failing
// test decides the record.  Returns false after writing the records and the
// status.
bool layoutIsValid(int64_t portCount, const frame::Input& initialPositions, int64_t realPorts,
                   int64_t* status) {
    for (int64_t i = 1; i <= realPorts; ++i) {
        const int64_t p = initialPositions.integer(i);
        if (p > portCount) {
            frame::ListRecord()
                .text("Real port ")
                .integer(i)
                .text(" initial position is beyond port ")
                .integer(portCount)
                .write();
            frame::terminate(status, -1);
            return false;
        }
        if (p < 1) {
            frame::ListRecord()
                .text("Real port ")
                .integer(i)
                .text(" initial position is less than 1")
                .write();
            frame::terminate(status, -2);
            return false;
        }
        for (int64_t j = 1; j <= realPorts; ++j) {
            if (j == i || initialPositions.integer(j) != p) continue;
            frame::ListRecord()
                .text("Real port ")
                .integer(i)
                .text(" shares the same initial port as real port ")
                .integer(j)
                .write();
            frame::terminate(status, -3);
            return false;
        }
    }
    return true;
}

}  // namespace

void portSwitching(int64_t portCount, const frame::Input& initialPositions, int64_t realPorts,
                   double time, double switchInterval, int64_t holdFlag, double* positions,
                   int64_t* status, int64_t mode, const frame::DerivativeBlock& derivatives) {
    if (!layoutIsValid(portCount, initialPositions, realPorts, status)) return;

    // With at least one real port the check guarantees 1 <= p <= N, so
    // N >= 1 here.
    if (frame::wantsOutputs(mode) && realPorts >= 1) {
        const int64_t k = switchCount(time, switchInterval, holdFlag);
        for (int64_t i = 1; i <= realPorts; ++i)
            positions[i - 1] =
                static_cast<double>(cyclicPosition(k, initialPositions.integer(i), portCount));
    }
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fill(1.0);
}

void activeRecord(int64_t stepCount, double time, double switchInterval, int64_t holdFlag,
                  double* record, int64_t records, int64_t mode,
                  const frame::DerivativeBlock& derivatives) {
    if (frame::wantsOutputs(mode) && records >= 1) {
        const int64_t k = switchCount(time, switchInterval, holdFlag);
        // The step is k rem N, truncated, so a negative count gives a
        // negative step that selects no record.  A cycle of no steps has no
        // current record either.  k rem -1 is 0, computed without the
        // division that overflows for the most negative k.
        int64_t active = -1;  // 0-based index of the record, -1 for none
        if (stepCount == -1)
            active = 0;
        else if (stepCount != 0)
            active = k % stepCount;
        for (int64_t i = 0; i < records; ++i) record[i] = i == active ? 1.0 : 0.0;
    }
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fill(0.0);
}

}  // namespace morvane::ports

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_PRTSWTCH) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::ports::portSwitching(f.input(1).integer(), f.input(2), f.inputDim(1),
                                  f.input(3).real(), f.input(4).real(), f.input(5).integer(),
                                  f.output(1), f.status, f.callMode(), f.derivativeBlock());
}

MORVANE_PROCEDURE(SU55IF_ACTREC) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::ports::activeRecord(f.input(1).integer(), f.input(2).real(), f.input(3).real(),
                                 f.input(4).integer(), f.output(1), f.outputDim(1), f.callMode(),
                                 f.derivativeBlock());
}
