// SPDX-License-Identifier: Apache-2.0
// The threads of one process that compute the points of a scan: a pool of
// workers, fed point numbers by the thread that owns it, handing back each
// point's result as the worker finishes it.  Only the owning thread calls
// the pool; the task runs on the workers and must be safe to run on
// several of them at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::sim {

// The processors this machine offers, and those of them this process may
// run on (a launcher or a batch system may have bound it to fewer); at
// least 1 each.
unsigned hardwareThreads();
unsigned allowedThreads();

class WorkerPool {
public:
    // What a worker makes of a point number.  It must not throw (a failure
    // is part of the result).
    using Task = std::function<std::string(int64_t index)>;
    struct Finished {
        int64_t index = 0;
        std::string result;
    };

    WorkerPool(unsigned threads, Task task);
    // Drops what has not started, waits for what has, and joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
    // Queues a point; workers take queued points in the order given.
    void submit(int64_t index);
    // Points queued and not yet started.
    std::size_t queued() const;
    // Nothing queued, nothing running, nothing finished and not yet taken.
    bool idle() const;
    // Takes back the points not yet started, in their order.
    std::vector<int64_t> drop();
    // The next finished point, waiting up to `wait` for one.
    bool next(Finished& out, std::chrono::milliseconds wait);

private:
    void work();

    Task task_;
    mutable std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<int64_t> queue_;
    std::deque<Finished> finished_;
    std::size_t running_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace morvane::sim
