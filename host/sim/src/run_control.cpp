// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/run_control.h>

namespace morvane::sim {

namespace {
// The cast cuts off fractions of a clock tick, and the result compares directly with a difference
// of two time points.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

void RunControl::onProgress(Progress progress, double interval) {
    progress_ = std::move(progress);
    progressInterval_ = interval;
}

// The calling thread becomes the owner, the only one on which cancelled() runs the test.
void RunControl::cancelWhen(CancelTest test, double interval) {
    test_ = std::move(test);
    testInterval_ = interval;
    owner_ = std::this_thread::get_id();
}

// Once set, the flag stays set. Other threads learn of a cancellation only through it, after the
// owner has polled; lastTest_ needs no lock because only the owner gets that far.
bool RunControl::cancelled() const {
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    if (!test_ || std::this_thread::get_id() != owner_) return false;
    const Clock::time_point now = Clock::now();
    if (testInterval_ > 0.0 && now - lastTest_ < seconds(testInterval_)) return false;
    lastTest_ = now;
    if (test_()) cancelled_.store(true, std::memory_order_relaxed);
    return cancelled_.load(std::memory_order_relaxed);
}

void RunControl::report(double fraction, const std::string& note) const {
    if (!progress_) return;
    {
        // The lock covers the timing alone. The callback runs after its release, so two threads
        // may be inside it at once. A fraction of 1 or more is not held back by the interval.
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (fraction < 1.0 && progressInterval_ > 0.0 && now - lastProgress_ < seconds(progressInterval_)) return;
        lastProgress_ = now;
    }
    progress_(fraction, note);
}

}  // namespace morvane::sim
