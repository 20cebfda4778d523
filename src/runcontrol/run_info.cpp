// SPDX-License-Identifier: Apache-2.0
// Run-information procedures and their entries.
#include "runcontrol/run_info.h"

#include "frame/frame.h"
#include "hostlink/request.h"
#include "hostlink/suprint.h"

namespace morvane::runcontrol {

namespace {

// What the host answered to one request.
struct Answer {
    int64_t kind = 0;
    int64_t integer = 0;
    double real = 0.0;
};

// The text buffers handed to the request routine.  The host may copy a
// text into them; nothing here reads it.
constexpr int64_t kTextLength = 10;
char simInfoText[kTextLength];
char runModeText[kTextLength];
char solutionModeText[kTextLength];

Answer ask(int64_t number, char* text) {
    Answer a;
    hostlink::QVX_RQST_F(&number, &a.integer, &a.real, text, &a.kind, &kTextLength);
    return a;
}

constexpr char kSolutionModeFailure[] = "pSolMode-F-Failure in obtaining solution mode";
constexpr int64_t kSolutionModeFailureLength = sizeof kSolutionModeFailure - 1;
static_assert(kSolutionModeFailureLength == 45, "the message text is 45 characters");

}  // namespace

void simulationInfo(double* communicationInterval, double* integrationInterval, int64_t* status,
                    double* workspace, int64_t workspaceLength) {
    *communicationInterval = 0.0;
    *integrationInterval = 0.0;

    const Answer interval = ask(kRequestCommunicationInterval, simInfoText);
    if (interval.kind == kKindReal) *communicationInterval = interval.real;

    const Answer time = ask(kRequestTime, simInfoText);
    if (time.kind == kKindReal && workspaceLength >= kSimInfoWorkspace) {
        const double t = time.real;
        const double w1 = workspace[0];
        const double w2 = workspace[1];
        if (t > w2) {
            // A later time: the step just taken ends at t.
            workspace[0] = w2;
            workspace[1] = t;
            *integrationInterval = t - w2;
        } else if (w1 < t && t < w2) {
            // A time inside the last step: the step is taken again, shorter.
            workspace[1] = t;
            *integrationInterval = t - w1;
        } else if (t < w1) {
            // A time before the pair: the run restarted.
            workspace[0] = t;
            workspace[1] = t;
            *integrationInterval = 0.0;
        } else {
            // The same time again (or a NaN): the last step stands.
            *integrationInterval = w2 - w1;
        }
    }

    *status = kStatusObtained;
}

void runMode(double* mode, int64_t* status) {
    const Answer a = ask(kRequestRunMode, runModeText);
    *mode = static_cast<double>(a.integer);
    *status = a.kind == kKindRefused ? kStatusRefused : kStatusObtained;
}

void solutionMode(double* mode, int64_t* status) {
    const Answer a = ask(kRequestSolutionMode, solutionModeText);
    *mode = static_cast<double>(a.integer);
    if (a.kind == kKindRefused) {
        *status = kStatusRefused;
        static const int32_t code = -1;
        static const int64_t zero = 0;
        hostlink::SUPRINT_F(&code, kSolutionModeFailure, &zero, &zero, &zero, &zero, &zero,
                            &kSolutionModeFailureLength);
    }
}

}  // namespace morvane::runcontrol

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_SIMINFO) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::simulationInfo(f.output(1), f.output(2), f.status, f.workspace,
                                        f.workspaceSize());
}

MORVANE_PROCEDURE(SU55IF_GTRNMOD) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::runMode(f.output(1), f.status);
}

MORVANE_PROCEDURE(SU55IF_SPSOLMOD) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::solutionMode(f.output(1), f.status);
}
