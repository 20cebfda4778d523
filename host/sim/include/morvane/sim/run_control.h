// SPDX-License-Identifier: Apache-2.0
// What a solver of this layer tells its caller while it runs, and how the
// caller stops it.  Solvers never print: they hand their progress (the
// fraction of the work done and a short note) and each integration step
// (time and step length, which a host turns into its run information) to
// the callbacks here, and poll cancelled() inside the integrators, the
// Krylov loop of the steady state and the scan, so that a run asked to
// stop returns within one step, marked as cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>

namespace morvane::sim {

// The error text of a run that stopped because it was cancelled.
inline constexpr const char* kCancelled = "cancelled";

class RunControl {
public:
    using Progress = std::function<void(double fraction, const std::string& note)>;
    using Step = std::function<void(double t, double step)>;
    using CancelTest = std::function<bool()>;

    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The progress callback, called at most once every `interval` seconds
    // (0: at every report) and always for the end of the work (fraction 1).
    void onProgress(Progress progress, double interval = 0.0);
    // Every integration step.  Called on the solving thread, often: keep it
    // cheap.
    void onStep(Step step) { step_ = std::move(step); }
    // A test the solvers poll (at most every `interval` seconds); once it
    // has answered true the run is cancelled for good.  It is called on the
    // thread that polls, which for a scan is the one that called it.
    void cancelWhen(CancelTest test, double interval = 0.05);

    // Asks the run to stop; safe from any thread and from a signal handler.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    // Whether the run is to stop.  Safe from any thread; the test is only
    // asked on the thread that set it up (`owner` threads), the others see
    // the flag alone.
    bool cancelled() const;

    // What solvers call.
    void report(double fraction, const std::string& note) const;
    void step(double t, double h) const {
        if (step_) step_(t, h);
    }
    bool wantsProgress() const { return static_cast<bool>(progress_); }

private:
    using Clock = std::chrono::steady_clock;
    Progress progress_;
    Step step_;
    CancelTest test_;
    double progressInterval_ = 0.0, testInterval_ = 0.0;
    mutable std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable Clock::time_point lastProgress_{}, lastTest_{};
    std::thread::id owner_{};
};

}  // namespace morvane::sim
