// SPDX-License-Identifier: Apache-2.0
// Stream tracking and its entry.
#include "runcontrol/stream_tracking.h"

#include "frame/frame.h"
#include "hostlink/request.h"
#include "runcontrol/run_info.h"

namespace morvane::runcontrol {

namespace {

// The text buffer handed to the request routine; never read.
constexpr int64_t kTextLength = 10;
char trackingText[kTextLength];

double currentTime() {
    int64_t number = kRequestTime;
    int64_t integer = 0;
    int64_t kind = 0;
    double time = 0.0;
    hostlink::QVX_RQST_F(&number, &integer, &time, trackingText, &kind, &kTextLength);
    return time;
}

bool isSet(double v) { return v > 0.0; }
bool isClear(double v) { return v <= 0.0; }

// The record, by name, over workspace[1..6].
struct Record {
    double* w;
    double& changeTime() const { return w[0]; }
    double& passageTime() const { return w[1]; }
    double& newPassageTime() const { return w[2]; }
    double& stopStart() const { return w[3]; }
    double& stopDuration() const { return w[4]; }
    double& resumeTime() const { return w[5]; }

    void clearStop() const { stopStart() = stopDuration() = resumeTime() = 0.0; }
};

// The rules for a flowing stream with passage time r, in their order; the
// first that applies is the only one.
void updateFlowing(const Record& rec, double r, double t) {
    const double p = rec.passageTime();
    if (isClear(p) && isClear(rec.newPassageTime())) {
        rec.passageTime() = r;
        return;
    }
    if (r == p) {
        // Same passage time: a stop under way is closed once the stream
        // held back has passed, one passage time after the restart.
        if (isSet(rec.stopDuration()) && isClear(rec.resumeTime())) {
            rec.resumeTime() = t;
            return;
        }
        if (isSet(rec.stopDuration()) && isSet(rec.resumeTime()) &&
            t >= rec.resumeTime() + p) {
            rec.clearStop();
            return;
        }
    } else if (isClear(rec.newPassageTime())) {
        // A new passage time (a NaN differs from everything): the change
        // starts now.
        rec.changeTime() = t;
        rec.newPassageTime() = r;
        return;
    }
    const double n = rec.newPassageTime();
    if (isSet(p) && isSet(n)) {
        if (r != n) {
            // Another passage time during a change: it becomes the target.
            rec.newPassageTime() = r;
            return;
        }
        if (isSet(rec.stopDuration()) && isClear(rec.resumeTime())) {
            rec.resumeTime() = t;
            return;
        }
        if (isSet(rec.stopDuration()) && isSet(rec.resumeTime()) &&
            t >= n + rec.resumeTime()) {
            rec.clearStop();
            return;
        }
        if (isSet(rec.changeTime()) && t >= rec.changeTime() + n) {
            // The change is complete: the new passage time is in force.
            rec.passageTime() = r;
            rec.changeTime() = 0.0;
            rec.newPassageTime() = 0.0;
            rec.clearStop();
        }
    }
}

// A stopped stream: the stop starts, or lasts longer.
void updateStopped(const Record& rec, double t) {
    if (isClear(rec.stopStart()) && isClear(rec.stopDuration())) {
        rec.stopStart() = t;
        rec.stopDuration() = 0.0;
    } else {
        rec.stopDuration() = t - rec.stopStart();
    }
    rec.resumeTime() = 0.0;
}

}  // namespace

void trackStream(double rate, double quantity, double* delay, int64_t* status, double* workspace,
                 int64_t workspaceLength, int64_t mode) {
    const double t = currentTime();

    if (mode == 1 || (mode == 0 && t <= 0.0)) {
        for (int64_t i = 0; i < workspaceLength; ++i) workspace[i] = 0.0;
    }

    if (mode == 0 && workspaceLength >= kTrackingWorkspace) {
        const Record rec{workspace};
        if (rate > 0.0) {
            // A stop seen in one call only has no duration, which counts as
            // clear, so no restart would ever end it; its start is dropped
            // here, or the next stop would be timed from it.
            if (isSet(rec.stopStart()) && isClear(rec.stopDuration())) rec.stopStart() = 0.0;
            updateFlowing(rec, quantity / rate, t);
        } else {
            updateStopped(rec, t);
        }

        const double p = rec.passageTime();
        const double n = rec.newPassageTime();
        if (p >= 0.0 && isClear(n)) {
            *delay = p + rec.stopDuration();
        } else if (p > 0.0 && isSet(n)) {
            // Straight from the old delay at changeTime to the new one at
            // changeTime + n.
            *delay = (rec.stopDuration() + p) - (t - rec.changeTime()) * (p - n) / n;
        }
    }

    *status = kStatusObtained;
}

}  // namespace morvane::runcontrol

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_TRCKRSTM) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::runcontrol::trackStream(f.input(1).real(), f.input(2).real(), f.output(1), f.status,
                                     f.workspace, f.workspaceSize(), f.callMode());
}
