// SPDX-License-Identifier: Apache-2.0
// The processors a scan may use and the pool of threads that runs its
// points.
#include <morvane/sim/parallel.h>

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

namespace morvane::sim {

unsigned hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned allowedThreads() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return hardwareThreads();
}

WorkerPool::WorkerPool(unsigned threads, Task task) : task_(std::move(task)) {
    workers_.reserve(std::max(1u, threads));
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void WorkerPool::submit(int64_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(index);
    }
    work_.notify_one();
}

std::size_t WorkerPool::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool WorkerPool::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && running_ == 0 && finished_.empty();
}

std::vector<int64_t> WorkerPool::drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> dropped(queue_.begin(), queue_.end());
    queue_.clear();
    return dropped;
}

bool WorkerPool::next(Finished& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, wait, [this] { return !finished_.empty(); })) return false;
    out = std::move(finished_.front());
    finished_.pop_front();
    return true;
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing
        const int64_t index = queue_.front();
        queue_.pop_front();
        ++running_;
        lock.unlock();
        Finished f{index, task_(index)};
        lock.lock();
        --running_;
        finished_.push_back(std::move(f));
        done_.notify_all();
    }
}

}  // namespace morvane::sim
