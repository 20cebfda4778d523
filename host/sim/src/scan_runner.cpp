// SPDX-License-Identifier: Apache-2.0
// A scan in one process: the points on a pool of worker threads, the rows
// handed back on the calling thread as they finish.
#include <morvane/sim/parallel.h>
#include <morvane/sim/scan.h>

#include <algorithm>
#include <chrono>

namespace morvane::sim {

ScanOutcome runScan(const ScanPlan& plan, const EntryPoints& entries, const RunControl& control, unsigned threads,
                    const std::map<int64_t, ScanRow>& done, const std::function<void(const ScanRow&)>& onRow) {
    ScanOutcome outcome;
    outcome.rows.resize(static_cast<std::size_t>(plan.points()));
    std::vector<int64_t> missing;
    for (int64_t i = 0; i < plan.points(); ++i) {
        const auto found = done.find(i);
        if (found != done.end()) outcome.rows[static_cast<std::size_t>(i)] = found->second;
        else missing.push_back(i);
    }
    // The workers' own control: no callbacks, only the flag that this
    // thread raises when the caller's control says stop.
    RunControl workers;
    const auto total = static_cast<double>(missing.size());
    std::size_t queued = 0, finished = 0;
    if (missing.empty() || control.cancelled()) {
        outcome.cancelled = control.cancelled();
    } else {
        if (threads == 0) threads = allowedThreads();
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, missing.size()));
        std::vector<ScanRow> computed(static_cast<std::size_t>(plan.points()));
        // The pool hands back text; the rows themselves are kept here, each
        // written by the one worker that computed it.
        WorkerPool pool(threads, [&](int64_t index) {
            computed[static_cast<std::size_t>(index)] = computePoint(plan, entries, index, &workers);
            return std::string();
        });
        // Twice the threads queued, so that no worker waits for the next.
        auto feed = [&] {
            while (queued < missing.size() && pool.queued() < 2 * static_cast<std::size_t>(threads))
                pool.submit(missing[queued++]);
        };
        control.report(0.0, "0 of " + std::to_string(missing.size()) + " points");
        feed();
        WorkerPool::Finished f;
        while (finished < queued) {
            if (!outcome.cancelled && control.cancelled()) {
                outcome.cancelled = true;
                workers.cancel();
                queued -= pool.drop().size();  // what still runs is left to finish
            }
            if (!pool.next(f, std::chrono::milliseconds(50))) {
                if (outcome.cancelled && pool.idle()) break;
                continue;
            }
            ++finished;
            const ScanRow& row = computed[static_cast<std::size_t>(f.index)];
            outcome.rows[static_cast<std::size_t>(f.index)] = row;
            if (row.status != PointStatus::Interrupted) ++outcome.computed;
            if (onRow) onRow(row);
            control.report(static_cast<double>(finished) / total,
                           std::to_string(finished) + " of " + std::to_string(missing.size()) + " points");
            if (!outcome.cancelled) feed();
        }
    }
    // Points never run: interrupted.
    for (int64_t i : missing)
        if (outcome.rows[static_cast<std::size_t>(i)].index != i ||
            outcome.rows[static_cast<std::size_t>(i)].status == PointStatus::Interrupted)
            outcome.rows[static_cast<std::size_t>(i)] = interruptedPoint(plan, i);
    return outcome;
}

}  // namespace morvane::sim
