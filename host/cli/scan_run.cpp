// SPDX-License-Identifier: Apache-2.0
// The scan command: which points are still to run, who runs them, and what
// is written as they finish and at the end.
//
// Distribution.  In one process the points go to a pool of threads in
// order of their numbers.  Under MPI rank 0 keeps the list of points still
// to run; every rank, rank 0 included, keeps its threads busy: another rank
// asks rank 0 for as many points as it has threads free and queued (so
// that a point waits in its queue while another runs), receives them,
// sends each result back as it is done, and when rank 0 has no more to
// give, says it has finished.  Points that a rank took and did not run
// (it was interrupted) go back to the list.  Only rank 0 writes files.
//
// Nothing lost.  Every result is appended to scan.csv and flushed as it
// arrives.  A run on the same output folder reads back the points already
// there (the settings' fingerprint in the first line must be this scan's),
// drops a line torn by a kill and every row that fails its checksum or the
// checks of its content (its point's values, its figures' ranges), and runs
// only the points that are missing.  One scan at a time writes a folder: it
// holds the lock of scan.lock there for the whole run (rank 0 under MPI),
// and a second scan on the folder is refused, naming the first.
// An interruption (SIGINT, SIGTERM, --stop-after) lets the points that are
// running finish, writes the rest as "interrupted", and exits with status
// 3; a second signal ends the process at once.  At the end scan.csv is
// rewritten in order of the points' numbers, so that it is the same file
// whether the scan ran in one go, in pieces, on threads or on ranks.
#include "app.h"
#include "cluster.h"
#include "options.h"
#include "scan_file.h"
#include <morvane/sim/column.h>
#include "contour.h"
#include <morvane/sim/parallel.h>
#include "report.h"
#include "summary.h"
#include <morvane/sim/scan.h>
#include <morvane/sim/smb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvane::sim {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int signal) {
    gInterrupted = 1;
    // The next one ends the process.
    std::signal(signal, SIG_DFL);
}

// SIGINT and SIGTERM ask the scan to stop, while it runs.
class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupted = 0;
        int_ = std::signal(SIGINT, onInterrupt);
        term_ = std::signal(SIGTERM, onInterrupt);
    }
    ~InterruptGuard() {
        std::signal(SIGINT, int_ == SIG_ERR ? SIG_DFL : int_);
        std::signal(SIGTERM, term_ == SIG_ERR ? SIG_DFL : term_);
    }
    bool interrupted() const { return gInterrupted != 0; }

private:
    void (*int_)(int);
    void (*term_)(int);
};

// Keeps the memory the solvers free in the process for the next ones to
// take, instead of returning large blocks to the system at every free: the
// system's unmapping of a block stops every thread of the process for a
// moment, and points that each allocate and free their solver's arrays
// would spend a quarter of their time there on fifteen threads.  A setting
// of the whole process, so the command line makes it, not the solvers.
// (glibc; elsewhere nothing.)
void keepFreedMemory() {
#if defined(__GLIBC__)
    // Blocks below 32 MB (glibc's largest threshold) come from the heap,
    // and the heap is trimmed only when 512 MB lie free at its top.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
}

std::string duration(double seconds) {
    if (seconds < 90.0) return fmt("%.0f s", std::ceil(seconds));
    if (seconds < 5400.0) return fmt("%.0f min", std::ceil(seconds / 60.0));
    return fmt("%.1f h", seconds / 3600.0);
}

// ---------------------------------------------------------------------------
// Running the points

// Rank 0's side: the points still to run, handed to its own threads and to
// the other ranks, and every result taken in.
class Coordinator {
public:
    Coordinator(std::deque<int64_t> pending, int64_t budget, Cluster* cluster, const InterruptGuard& guard)
        : pending_(std::move(pending)), budget_(budget), cluster_(cluster), guard_(guard),
          taken_(cluster ? static_cast<std::size_t>(cluster->size()) : 1) {}

    // Runs until every point has run or the scan is stopped and every rank
    // has finished; `deliver` hears each result on this thread, with the
    // rank that computed it.
    template <class Deliver>
    void run(WorkerPool& pool, Deliver deliver) {
        const int others = cluster_ ? cluster_->size() - 1 : 0;
        int finished = 0;
        const auto wait = std::chrono::milliseconds(cluster_ ? 1 : 100);
        WorkerPool::Finished done;
        for (;;) {
            const std::size_t threads = pool.threads();
            if (pool.queued() < threads)
                for (int64_t i : take(static_cast<int64_t>(threads - pool.queued()))) pool.submit(i);
            Cluster::Message m;
            while (cluster_ && cluster_->poll(m)) {
                auto& taken = taken_[static_cast<std::size_t>(m.source)];
                if (m.tag == Cluster::Tag::Request) {
                    const std::vector<int64_t> points = take(m.count);
                    taken.insert(points.begin(), points.end());
                    cluster_->assign(m.source, points);
                } else if (m.tag == Cluster::Tag::Result) {
                    taken.erase(m.index);
                    deliver(m.source, m.index, m.text);
                } else if (m.tag == Cluster::Tag::Finished) {
                    giveBack(std::vector<int64_t>(taken.begin(), taken.end()));
                    taken.clear();
                    ++finished;
                }
            }
            if (guard_.interrupted()) giveBack(pool.drop());
            while (pool.next(done, std::chrono::milliseconds(0))) deliver(0, done.index, done.result);
            if (finished == others && pool.idle() && (pending_.empty() || stopped())) break;
            if (pool.next(done, wait)) deliver(0, done.index, done.result);
        }
    }

private:
    bool stopped() const { return guard_.interrupted() || given_ >= budget_; }

    std::vector<int64_t> take(int64_t count) {
        std::vector<int64_t> points;
        while (count-- > 0 && !pending_.empty() && !stopped()) {
            points.push_back(pending_.front());
            pending_.pop_front();
            ++given_;
        }
        return points;
    }

    void giveBack(std::vector<int64_t> points) {
        std::sort(points.begin(), points.end());
        for (auto p = points.rbegin(); p != points.rend(); ++p) pending_.push_front(*p);
        given_ -= static_cast<int64_t>(points.size());
    }

    std::deque<int64_t> pending_;
    int64_t budget_, given_ = 0;
    Cluster* cluster_;
    const InterruptGuard& guard_;
    std::vector<std::set<int64_t>> taken_;  // per rank: points handed out, no result yet
};

// Another rank's side: ask for points, run them, send back the results.
void work(WorkerPool& pool, Cluster& cluster, const InterruptGuard& guard) {
    bool asked = false, noMore = false;
    const auto threads = static_cast<int64_t>(pool.threads());
    WorkerPool::Finished done;
    for (;;) {
        if (guard.interrupted()) pool.drop();
        if (!asked && !noMore && !guard.interrupted() && static_cast<int64_t>(pool.queued()) < threads) {
            cluster.request(2 * threads - static_cast<int64_t>(pool.queued()));
            asked = true;
        }
        Cluster::Message m;
        while (cluster.poll(m))
            if (m.tag == Cluster::Tag::Assign) {
                asked = false;
                if (m.indices.empty()) noMore = true;
                else if (!guard.interrupted())
                    for (int64_t i : m.indices) pool.submit(i);
            }
        while (pool.next(done, std::chrono::milliseconds(0))) cluster.result(done.index, done.result);
        if ((noMore || guard.interrupted()) && !asked && pool.idle()) break;
        if (pool.next(done, std::chrono::milliseconds(1))) cluster.result(done.index, done.result);
    }
    cluster.finished();
}

// ---------------------------------------------------------------------------
// Reporting

struct Tally {
    int64_t count[6] = {0, 0, 0, 0, 0, 0};  // by PointStatus
    int64_t meeting = 0, meetingInside = 0;
};

Tally tally(const std::vector<ScanRow>& rows, double target) {
    Tally t;
    for (const ScanRow& r : rows) {
        ++t.count[static_cast<int>(r.status)];
        if (meetsTarget(r, target)) {
            ++t.meeting;
            t.meetingInside += r.inside == 1.0;
        }
    }
    return t;
}

// A figure of a scan's row with its estimate; a row without estimates
// holds NaN for them.
std::string percentWithError(double value, double error) {
    return (std::isnan(error) ? fmt("%.4f", 100.0 * value) : withError(100.0 * value, 100.0 * error)) + " %";
}

std::string figureWithError(double value, double error) {
    return std::isnan(error) ? fmt("%.6g", value) : withError(value, error, 16);
}

std::string point(double a, double b) { return "(" + fmt("%.4g", a) + ", " + fmt("%.4g", b) + ")"; }

}  // namespace

PurityMap scanPurityMap(const ScanPlan& plan, const std::vector<ScanRow>& rows, std::ptrdiff_t best) {
    const SmbCase& m = plan.base();
    PurityMap map;
    map.target = m.purityTarget;
    map.levels = purityLevels(map.target);
    map.title = "Purity of the simulated moving bed: the lower of extract and raffinate";
    map.subtitle = m.names[0] + " / " + m.names[1] + ", " + std::to_string(plan.x().count) + " x " +
                   std::to_string(plan.y().count) + " points, " + describeNumerics(m.numerics);
    if (plan.byRatios()) {
        const double* r = plan.fixedRatios();
        for (int j = 0; j < 4; ++j) {
            const std::string name = "m" + std::to_string(j + 1);
            if (name != plan.x().name && name != plan.y().name) map.subtitle += ", " + name + " = " + fmt("%.4g", r[j]);
        }
    }
    map.xLabel = scanParameterLabel(plan.x().name);
    map.yLabel = scanParameterLabel(plan.y().name);
    for (int64_t i = 0; i < plan.x().count; ++i) map.xs.push_back(plan.x().value(i));
    for (int64_t i = 0; i < plan.y().count; ++i) map.ys.push_back(plan.y().value(i));
    for (const ScanRow& r : rows) {
        map.purity.push_back(r.purity());
        map.extractPurity.push_back(r.solved() ? r.extractPurity : NAN);
        map.raffinatePurity.push_back(r.solved() ? r.raffinatePurity : NAN);
        map.state.push_back(static_cast<int>(r.status));
    }
    if (plan.regionPlane()) {
        const SeparationRegion region = regionOf(m);
        const bool m2First = plan.x().name == "m2";
        for (const RegionPoint& q : region.boundary) {
            map.regionX.push_back(m2First ? q.m2 : q.m3);
            map.regionY.push_back(m2First ? q.m3 : q.m2);
            std::string label;
            auto same = [&q](const RegionPoint& v) { return v.m2 == q.m2 && v.m3 == q.m3; };
            for (const auto& [name, v] : {std::pair{"a", &region.a}, {"b", &region.b}, {"w", &region.w}, {"r", &region.r}})
                if (same(*v)) label += (label.empty() ? "" : " = ") + std::string(name);
            map.vertexLabels.push_back(label);
        }
        map.diagonal = true;
    }
    if (best >= 0) {
        MapMarker mark;
        mark.x = rows[static_cast<std::size_t>(best)].x;
        mark.y = rows[static_cast<std::size_t>(best)].y;
        mark.label = "best";
        mark.legend = "best scan point";
        map.markers.push_back(mark);
    }
    return map;
}

namespace {

// The summary after the run, on the standard output and in scan-summary.txt.
std::vector<std::string> summary(const ScanPlan& plan, const std::vector<ScanRow>& rows, std::ptrdiff_t best,
                                 const std::vector<std::string>& head) {
    const SmbCase& m = plan.base();
    const double target = m.purityTarget;
    std::vector<std::string> out = head;
    const Tally t = tally(rows, target);
    out.push_back("status       " + std::to_string(t.count[0]) + " ok, " + std::to_string(t.count[1]) +
                  " not at steady state, " + std::to_string(t.count[2]) + " failed, " +
                  std::to_string(t.count[3]) + " infeasible (an external flow not positive, or a property "
                  "out of range), " + std::to_string(t.count[4]) + " not run" +
                  (m.accuracy.tolerance > 0.0 ? ", " + std::to_string(t.count[5]) + " above the tolerance " +
                                                    fmt("%g", m.accuracy.tolerance)
                                              : std::string()));
    const SeparationRegion region = regionOf(m);
    out.push_back("region       equilibrium theory: b = " + point(region.b.m2, region.b.m3) + ", a = " +
                  point(region.a.m2, region.a.m3) + ", w = " + point(region.w.m2, region.w.m3) + ", r = " +
                  point(region.r.m2, region.r.m3) + "; needs m1 > " + fmt("%.4g", region.m1Min) + ", m4 < " +
                  fmt("%.4g", region.m4Max(region.w.m2, region.w.m3)) +
                  (region.basis == RegionBasis::Linear ? "" : " at w (the bound follows m2 and m3)") +
                  (plan.regionPlane() ? "" : " (not drawn: the axes are not m2 and m3)"));
    if (!region.exact)
        out.push_back("             " + region.description);
    out.push_back("target       " + fmt("%g", 100.0 * target) + " % purity in both products, less its estimated "
                  "error, at " + std::to_string(t.meeting) + (t.meeting == 1 ? " point (" : " points (") +
                  std::to_string(t.meetingInside) + " inside the region of equilibrium theory)");
    if (best >= 0) {
        const ScanRow& b = rows[static_cast<std::size_t>(best)];
        const SmbFlows f = smbFlows(plan.pointCase(b.index));
        out.push_back("best         point " + std::to_string(b.index) + " (" + plan.x().name + " = " +
                      fmt("%.6g", b.x) + ", " + plan.y().name + " = " + fmt("%.6g", b.y) +
                      "): the highest productivity that meets the target (ties: the least desorbent)");
        out.push_back("             m1..m4 = " + fmt("%.4f", b.m[0]) + ", " + fmt("%.4f", b.m[1]) + ", " +
                      fmt("%.4f", b.m[2]) + ", " + fmt("%.4f", b.m[3]) +
                      (b.inside == 1.0 ? ", inside the region" : ", outside the region"));
        out.push_back("             extract    purity " + percentWithError(b.extractPurity, b.extractPurityError) + " " +
                      m.names[0] + ", recovery " + percentWithError(b.extractRecovery, b.extractRecoveryError));
        out.push_back("             raffinate  purity " + percentWithError(b.raffinatePurity, b.raffinatePurityError) +
                      " " + m.names[1] + ", recovery " + percentWithError(b.raffinateRecovery, b.raffinateRecoveryError));
        out.push_back("             productivity " + figureWithError(b.productivity, b.productivityError) +
                      " mol/(m3 s) of solid, desorbent " + figureWithError(b.desorbent, b.desorbentError) +
                      " m3/mol of product");
        out.push_back("             flows: feed " + fmt("%.4g", f.feed) + ", desorbent " + fmt("%.4g", f.desorbent) +
                      ", extract " + fmt("%.4g", f.extract) + ", raffinate " + fmt("%.4g", f.raffinate) +
                      " m3/s; zones I-IV " + fmt("%.4g", f.zone[0]) + ", " + fmt("%.4g", f.zone[1]) + ", " +
                      fmt("%.4g", f.zone[2]) + ", " + fmt("%.4g", f.zone[3]) + " m3/s");
    } else {
        out.push_back("best         no point meets the target");
    }
    int shown = 0;
    for (const ScanRow& r : rows)
        if (r.status == PointStatus::Failed && shown++ < 5)
            out.push_back("failed       point " + std::to_string(r.index) + " (" + plan.x().name + " = " +
                          fmt("%.6g", r.x) + ", " + plan.y().name + " = " + fmt("%.6g", r.y) + "): " + r.message);
    if (t.count[2] > 5) out.push_back("             ... and " + std::to_string(t.count[2] - 5) + " more (scan.csv)");
    if (t.count[4] > 0)
        out.push_back("incomplete   " + std::to_string(t.count[4]) +
                      " points not run: run the same command again to resume the scan");
    return out;
}

std::string describeRun(int ranks, int64_t threads, const std::vector<std::string>& machines) {
    if (ranks <= 1) return std::to_string(threads) + " thread" + (threads == 1 ? "" : "s") + " in one process";
    std::string names;
    for (std::size_t i = 0; i < machines.size(); ++i) names += (i ? ", " : "") + machines[i];
    return std::to_string(ranks) + " MPI ranks (" + mpiDescription() + ") with " + std::to_string(threads) +
           " threads in all, on " + std::to_string(machines.size()) + " machine" +
           (machines.size() == 1 ? "" : "s") + " (" + names + ")";
}

// ---------------------------------------------------------------------------
// The run, concern by concern

// What goes on after a step of the command: on (kGoOn) or the exit status.
constexpr int kGoOn = -1;

// MPI: where a launcher started the process or --mpi asks for it.
int startCluster(const Settings& s, std::unique_ptr<Cluster>& cluster) {
    const int launched = launcherWorldSize();
    if (launched == 0 && !s.scan.mpi) return kGoOn;
    if (!mpiCompiledIn()) {
        if (s.scan.mpi || launched != 1) {
            fail("MPI is not compiled in: this morvane-sim was built without it (configure with "
                 "MORVANE_SIM_MPI=ON where an MPI library is installed), so it cannot share a scan "
                 "among the processes an MPI launcher starts");
            return kExitBadArguments;
        }
        std::fprintf(stderr, "morvane-sim: started by an MPI launcher, but MPI is not compiled in; "
                             "running as one process\n");
        return kGoOn;
    }
    std::string e;
    cluster = Cluster::start(e);
    if (!cluster) {
        fail(e);
        return kExitFailed;
    }
    return kGoOn;
}

// Threads: as asked, else every processor this process may use; ranks
// that share a machine and were not bound to processors of their own
// share its processors.
int64_t scanThreads(const Settings& s, const Cluster* cluster, int rank) {
    int64_t threads = s.scan.threads;
    if (threads <= 0) {
        threads = allowedThreads();
        if (cluster && allowedThreads() == hardwareThreads())
            threads = std::max<int64_t>(1, threads / cluster->ranksOnNode());
    }
    if (threads > static_cast<int64_t>(allowedThreads()))
        std::fprintf(stderr, "morvane-sim: rank %d runs %lld threads on the %u processors it may use (bound by "
                             "its launcher?); they will share them\n",
                     rank, static_cast<long long>(threads), allowedThreads());
    return threads;
}

// Rank 0's output folder: the points an earlier run left there, the points
// still to run, and scan.csv open for the new rows.
struct ScanOutput {
    std::string folder, csv;
    ScanFile earlier;
    std::deque<int64_t> pending;
    // Which points can run at all: the others take no time, and the
    // progress counts only those that do.
    std::vector<char> runnable;
    std::FILE* out = nullptr;
    // Held from before scan.csv is read until the run's files are written.
    ScanLock lock;
};

// "" or what keeps the scan from starting, with its exit status.
std::string prepareOutput(const Settings& s, const ScanPlan& plan, ScanOutput& o, int& status) {
    o.folder = s.outputFolder;
    o.csv = joinPath(o.folder, kScanFile);
    std::string problem = prepareOutputs(o.folder, {kScanFile, kScanSettingsFile, kScanMapFile, kScanSummaryFile});
    status = kExitFailed;
    // One scan at a time on a folder, --restart or not: another one that
    // runs keeps its lock and this one stops here, before it reads or
    // writes anything.
    if (problem.empty()) problem = o.lock.take(o.folder, plan.fingerprint());
    if (problem.empty() && !s.scan.restart) {
        problem = readScanFile(o.csv, plan, o.earlier);
        if (!problem.empty()) status = kExitBadArguments;
    }
    o.runnable.assign(static_cast<std::size_t>(plan.points()), 0);
    int64_t feasible = 0;
    if (problem.empty()) {
        for (int64_t i = 0; i < plan.points(); ++i) {
            if (!o.earlier.rows.count(i)) o.pending.push_back(i);
            o.runnable[static_cast<std::size_t>(i)] = pointProblem(plan, i).empty();
            feasible += o.runnable[static_cast<std::size_t>(i)];
        }
        if (feasible == 0) {
            problem = "no point of the grid can be run (the first: " + pointProblem(plan, 0) + ")";
            status = kExitBadArguments;
        }
    }
    // The file afresh: the finished points in order, without what a kill
    // tore or an interruption left.
    if (problem.empty()) problem = writeScanFile(o.csv, plan, o.earlier.rows);
    if (problem.empty()) {
        problem = writeFile(joinPath(o.folder, kScanSettingsFile),
                            [&plan](std::FILE* f) { std::fputs(plan.description().c_str(), f); });
    }
    o.out = problem.empty() ? std::fopen(o.csv.c_str(), "ab") : nullptr;
    if (problem.empty() && !o.out) problem = "cannot append to " + o.csv;
    return problem;
}

// The lines before the run: the grid, the case, the numerics, the library
// and who runs the points.
std::vector<std::string> banner(const ScanPlan& plan, const Library& library, int ranks, int64_t allThreads,
                                const std::vector<std::string>& machines) {
    const SmbCase& m = plan.base();
    const int64_t columns = columnCount(m);
    std::vector<std::string> head;
    head.push_back("morvane-sim scan: " + std::to_string(plan.points()) + " operating points of the simulated "
                   "moving bed, " + std::to_string(plan.x().count) + " of " + plan.x().name + " (" +
                   fmt("%.6g", plan.x().from) + " to " + fmt("%.6g", plan.x().to) + ") by " +
                   std::to_string(plan.y().count) + " of " + plan.y().name + " (" + fmt("%.6g", plan.y().from) +
                   " to " + fmt("%.6g", plan.y().to) + ")");
    std::string fixed;
    if (plan.byRatios())
        for (int j = 0; j < 4; ++j) {
            const std::string name = "m" + std::to_string(j + 1);
            if (name != plan.x().name && name != plan.y().name)
                fixed += (fixed.empty() ? "; " : ", ") + name + " = " + fmt("%.4g", plan.fixedRatios()[j]);
        }
    head.push_back("case         " + std::to_string(columns) + " columns (" + std::to_string(m.layout[0]) + "-" +
                   std::to_string(m.layout[1]) + "-" + std::to_string(m.layout[2]) + "-" +
                   std::to_string(m.layout[3]) + "), " + m.names[0] + " to the extract, " + m.names[1] +
                   " to the raffinate; KA = " + fmt("%g", m.henry[0]) + ", KB = " + fmt("%g", m.henry[1]) +
                   "; switch every " + fmt("%g", m.switchTime) + " s" + fixed);
    head.push_back("numerics     " + describeNumerics(m.numerics) + " per column, the steady state " +
                   (m.steady == SteadyMethod::Direct ? "solved for directly" : "run out cycle after cycle") +
                   (m.numerics.estimate ? ", error estimates from two coarser solutions" : ", no estimates"));
    head.push_back("library      " + library.path() + "; the points' solvers call only its reentrant "
                   "procedures, never the host link");
    head.push_back("run          " + describeRun(ranks, allThreads, machines) + "; settings " + plan.fingerprint());
    return head;
}

// What the run of the points did.
struct RunOutcome {
    int64_t ranNow = 0;              // points run now (infeasible ones too)
    std::vector<int64_t> perRank;    // of them, by the rank that ran them
    std::string writeError;          // "" or why scan.csv took no more rows
    Clock::time_point start;         // when the points began to run
};

// Rank 0 runs the pending points on its threads and those of the other
// ranks, appends every result to scan.csv as it arrives and shows the
// progress; `rows` gains every result.
RunOutcome runPoints(const Settings& s, const ScanPlan& plan, ScanOutput& o, WorkerPool::Task compute,
                     int64_t threads, int ranks, Cluster* cluster, const InterruptGuard& guard,
                     std::map<int64_t, std::string>& rows) {
    RunOutcome r;
    r.perRank.assign(static_cast<std::size_t>(ranks), 0);
    const auto resumed = static_cast<int64_t>(rows.size());
    const int64_t budget = s.scan.stopAfter > 0 ? s.scan.stopAfter : std::numeric_limits<int64_t>::max();
    int64_t toRun = 0;  // of the points that can run, those this run will
    for (std::size_t k = 0; k < o.pending.size() && static_cast<int64_t>(k) < budget; ++k)
        toRun += o.runnable[static_cast<std::size_t>(o.pending[k])];
    const auto start = r.start = Clock::now();
    int64_t solvedNow = 0;
    {
        Progress bar("scan", s.progress);
        WorkerPool pool(static_cast<unsigned>(threads), std::move(compute));
        Coordinator coordinator(std::move(o.pending), budget, cluster, guard);
        coordinator.run(pool, [&](int source, int64_t index, const std::string& text) {
            if (!rows.emplace(index, text).second) return;
            ++r.perRank[static_cast<std::size_t>(source)];
            if (r.writeError.empty() && (std::fprintf(o.out, "%s\n", text.c_str()) < 0 || std::fflush(o.out) != 0))
                r.writeError = "cannot append to " + o.csv;
            ++r.ranNow;
            if (!o.runnable[static_cast<std::size_t>(index)]) return;
            ++solvedNow;
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double left = elapsed / static_cast<double>(solvedNow) * static_cast<double>(toRun - solvedNow);
            bar.update(static_cast<double>(solvedNow) / static_cast<double>(std::max<int64_t>(toRun, 1)),
                       std::to_string(resumed + r.ranNow) + "/" + std::to_string(plan.points()) + " points, " +
                           duration(left) + " left");
        });
        bar.finish();
    }
    std::fclose(o.out);
    o.out = nullptr;
    return r;
}

// Every point in order of its number, those not run marked so, written to
// scan.csv and read back.  Sets `incomplete` when a point was not run;
// "" or what went wrong.
std::string completeRows(const ScanPlan& plan, const std::string& csv, std::map<int64_t, std::string>& rows,
                         std::string writeError, std::vector<ScanRow>& parsed, bool& incomplete) {
    incomplete = false;
    for (int64_t i = 0; i < plan.points(); ++i)
        if (!rows.count(i)) {
            rows.emplace(i, formatRow(interruptedPoint(plan, i)));
            incomplete = true;
        }
    if (writeError.empty()) writeError = writeScanFile(csv, plan, rows);
    parsed.assign(static_cast<std::size_t>(plan.points()), ScanRow{});
    for (const auto& [index, line] : rows)
        if (std::string e = parseRow(line, plan, parsed[static_cast<std::size_t>(index)]); !e.empty())
            writeError = "a row of point " + std::to_string(index) + " does not read back: " + e;
    return writeError;
}

// The purity map and scan-summary.txt; "" or what could not be written.
std::string writeScanReport(const std::string& mapPath, const std::string& summaryPath, const ScanPlan& plan,
                            const std::vector<ScanRow>& parsed, std::ptrdiff_t best,
                            const std::vector<std::string>& lines) {
    std::string e = writePurityMap(mapPath, scanPurityMap(plan, parsed, best));
    if (e.empty())
        e = writeFile(summaryPath, [&lines](std::FILE* f) {
            for (const std::string& line : lines) std::fprintf(f, "%s\n", line.c_str());
        });
    return e;
}

}  // namespace

int runScanCommand(const Settings& s, const Library& library, const EntryPoints& entries) {
    ScanPlan plan;
    if (const Status e = ScanPlan::make(s.smb, s.scan, pointOptions(s), plan); !e.ok()) {
        fail("--" + e.text());
        return kExitBadArguments;
    }
    std::unique_ptr<Cluster> cluster;
    if (const int status = startCluster(s, cluster); status != kGoOn) return status;
    const int rank = cluster ? cluster->rank() : 0;
    const int ranks = cluster ? cluster->size() : 1;
    const int64_t threads = scanThreads(s, cluster.get(), rank);
    const int64_t allThreads = cluster ? cluster->sum(threads) : threads;
    const std::vector<std::string> machines = cluster ? cluster->machines() : std::vector<std::string>{};
    keepFreedMemory();
    InterruptGuard guard;
    auto compute = [&plan, &entries](int64_t index) { return formatRow(computePoint(plan, entries, index)); };

    if (rank != 0) {
        // Rank 0's word on the output folder: go on (0), or its exit status.
        if (const int64_t word = cluster->broadcast(0); word != 0) return static_cast<int>(word);
        WorkerPool pool(static_cast<unsigned>(threads), compute);
        work(pool, *cluster, guard);
        return kExitOk;
    }

    ScanOutput output;
    int status = kExitFailed;
    const std::string problem = prepareOutput(s, plan, output, status);
    if (cluster) cluster->broadcast(problem.empty() ? 0 : status);
    if (!problem.empty()) {
        fail(problem);
        return status;
    }

    const std::vector<std::string> head = banner(plan, library, ranks, allThreads, machines);
    for (const std::string& line : head) printLine(line);
    std::fflush(stdout);
    const ScanFile& earlier = output.earlier;
    if (earlier.found && !earlier.checksums)
        std::fprintf(stderr, "morvane-sim: %s has no checksums (an earlier release wrote it): its rows are checked "
                             "by their content alone\n",
                     output.csv.c_str());
    if (earlier.dropped())
        std::fprintf(stderr, "morvane-sim: %s: %s, their points run again; the first, %s\n", output.csv.c_str(),
                     earlier.droppedText().c_str(), earlier.firstDropped.c_str());

    std::map<int64_t, std::string> rows = earlier.rows;
    const auto resumed = static_cast<int64_t>(rows.size());
    const RunOutcome run = runPoints(s, plan, output, compute, threads, ranks, cluster.get(), guard, rows);
    cluster.reset();  // every rank has finished: MPI ends here
    const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();

    std::vector<ScanRow> parsed;
    bool incomplete = false;
    if (const std::string e = completeRows(plan, output.csv, rows, run.writeError, parsed, incomplete); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    const std::ptrdiff_t best = bestPoint(parsed, plan.base().purityTarget);
    std::vector<std::string> lines = head;
    lines.push_back("points       " + std::to_string(resumed) + " from an earlier run, " +
                    std::to_string(run.ranNow) + " run now in " + fmt("%.1f", seconds) + " s");
    if (earlier.found)
        lines.push_back("resumed      " + std::to_string(resumed) + " rows taken, " + earlier.droppedText() + ", " +
                        std::to_string(earlier.interrupted) + " interrupted" +
                        (earlier.checksums ? "" : "; no checksums (an earlier release's file): rows checked by content"));
    if (ranks > 1) {
        std::string counts;
        for (std::size_t r = 0; r < run.perRank.size(); ++r) counts += (r ? ", " : "") + std::to_string(run.perRank[r]);
        lines.push_back("             points run by ranks 0.." + std::to_string(ranks - 1) + ": " + counts);
    }
    const std::vector<std::string> tail = summary(plan, parsed, best, {});
    lines.insert(lines.end(), tail.begin(), tail.end());
    for (std::size_t i = head.size(); i < lines.size(); ++i) printLine(lines[i]);

    const std::string mapPath = joinPath(output.folder, kScanMapFile);
    const std::string summaryPath = joinPath(output.folder, kScanSummaryFile);
    if (const std::string e = writeScanReport(mapPath, summaryPath, plan, parsed, best, lines); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    printLine("files        " + output.csv);
    for (const std::string& path : {mapPath, summaryPath, joinPath(output.folder, kScanSettingsFile)})
        printLine("             " + path);
    return incomplete ? kExitIncomplete : kExitOk;
}

}  // namespace morvane::sim
