// SPDX-License-Identifier: Apache-2.0
// The floor of every call: a 14-slot procedure that reads nothing and
// writes nothing, defined here and called through a pointer the compiler
// cannot see through, with the frame of SU55IF_FLXLMTRE.
#include "registry.h"

namespace morvane::bench {

namespace {

extern "C" __attribute__((noinline)) void emptyProcedure(MORVANE_PROCEDURE_PARAMETERS) {
    benchmark::DoNotOptimize(inputs);
    benchmark::DoNotOptimize(callMode);
    (void)inputDims, (void)outputs, (void)outputDims, (void)inputOffsets, (void)outputOffsets;
    (void)status, (void)reserved, (void)workspace, (void)workspaceLength, (void)derivatives;
    (void)derivativeRows, (void)derivativeCols;
}

class EmptyCall {
public:
    EmptyCall() : p_(&emptyProcedure) {
        for (int k = 0; k < 6; ++k) frame_.real(0.5);
        for (int k = 0; k < 3; ++k) frame_.integer(7);
        frame_.output(1);
        frame_.finish();
    }
    void iterate() {
        MorvaneProcedure* p = p_;
        benchmark::DoNotOptimize(p);
        frame_.call(p);
        benchmark::ClobberMemory();
    }

private:
    MorvaneProcedure* p_;
    HostFrame frame_;
};

}  // namespace

void registerCallFloor() {
    Case c;
    c.name = "empty/14-slot call";
    c.procedure = "(empty 14-slot call)";
    c.size = "9 inputs, 1 output";
    addCase<EmptyCall>(c, {});
}

}  // namespace morvane::bench
