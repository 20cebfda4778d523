// SPDX-License-Identifier: Apache-2.0
// The benchmark program: registers every case, probes allocations, runs the
// timings (Google Benchmark: the time per call), measures each case against
// its baseline in paired rounds (the ratio), and prints the table of
// procedure, size, time per call and ratio, then whether each target holds.
//
// Own flags: --console also prints Google Benchmark's own report lines;
// --rounds=N sets the paired rounds of every ratio (default 201).
// --benchmark_filter=REGEX selects cases by name (each with its baseline).
// Every other flag goes to Google Benchmark (--benchmark_min_time,
// --benchmark_repetitions, --benchmark_out, ...).
#include "pairing.h"
#include "registry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvane::bench {

// Runs the whole benchmark: it parses the flags, loads the library, lets each group register its
// cases in one shared list, and then works through that list several times. One pass probes
// allocations and registers the timings, the next collects times per call, another pairs cases
// with their baselines, and the last ones print the table and the targets. Results are joined by
// case name, so names have to be unique. The two counters below the list hand out stack shifts and
// heap pads, so that repeated measurements do not all share one placement.
std::vector<Case>& cases() {
    static std::vector<Case> list;
    return list;
}

// Steps through offsets within a 4096-byte range: 0, 1040, 2080, 3120, then 4160 % 4096 = 64, and
// so on. Since 1040 is a multiple of 16, so is each shift, and 256 different values come up before
// the sequence repeats.
int nextStackShift() {
    static int step = 0;
    return (step++ * 1040) % 4096;
}

// Returns pad sizes from 64 to 4096 bytes in multiples of 64: 64, 1152, 2240, 3328, then 64 + 4352
// % 4096 = 320. The pad is never empty, so the allocation made with it does take up heap space
// ahead of the fixtures.
int nextPlacementPad() {
    static int step = 0;
    return 64 + (step++ * 1088) % 4096;
}

namespace {

// Keeps the time per iteration of every case (the median when repetitions
// are asked for), optionally passing the runs on to the console reporter.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(bool console) : console_(console) {}

    bool ReportContext(const Context& context) override {
        // Google Benchmark runs nothing if this returns false, so the quiet mode still has to
        // return true.
        return console_ ? ConsoleReporter::ReportContext(context) : true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The plain registered name, without the suffixes of the printed name, so that it
            // matches Case::name in the lookups of run().
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) continue;
            // The median wins over single repetitions when both come.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    nsPerIteration[name] = run.GetAdjustedRealTime();
                    // Marks the name so that a single repetition reported later cannot overwrite
                    // the median.
                    fromMedian_[name] = true;
                }
            } else if (!fromMedian_[name]) {
                nsPerIteration[name] = run.GetAdjustedRealTime();
            }
        }
        if (console_) ConsoleReporter::ReportRuns(runs);
        else std::fprintf(stderr, ".");
    }
    void Finalize() override {
        if (console_) ConsoleReporter::Finalize();
        else std::fprintf(stderr, "\n");
    }

    std::map<std::string, double> nsPerIteration;

private:
    bool console_;
    std::map<std::string, bool> fromMedian_;
};

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            // Skips the colon and the blank after it.
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a.empty() ? "unknown" : a + " " + b + " " + c;
}

// Keeps fewer decimals as times grow: 12.345 prints with two, 123.45 with one, and 100000 or more
// with none.
std::string formatNs(double ns) {
    char buffer[32];
    if (ns >= 100000.0) std::snprintf(buffer, sizeof buffer, "%.0f", ns);
    else if (ns >= 100.0) std::snprintf(buffer, sizeof buffer, "%.1f", ns);
    else std::snprintf(buffer, sizeof buffer, "%.2f", ns);
    return buffer;
}

// Text that is already too long is returned whole, not cut, so a long label shifts its row instead
// of losing characters.
std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}
std::string padLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

struct Measured {
    bool timed = false;
    double ns = 0.0;  // per call
};

}  // namespace

// The order of the phases matters: the library is loaded before registration, because cases look
// up entry points as they register, and registration ends before pointers into cases() are taken.
int run(int argc, char** argv) {
    bool console = false;
    std::vector<char*> args;
    std::string filter = ".";
    int rounds = 201;
    const char kFilterFlag[] = "--benchmark_filter=";
    const char kRoundsFlag[] = "--rounds=";
    // Own flags and the filter are kept out of args, since Google Benchmark would reject the
    // former and apply the latter itself, dropping baselines that do not match. The program name
    // at index 0 passes through. sizeof counts the terminating zero, hence the - 1: "--rounds=51"
    // leaves "51".
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--console") == 0) console = true;
        else if (std::strncmp(argv[i], kRoundsFlag, sizeof kRoundsFlag - 1) == 0)
            rounds = std::atoi(argv[i] + sizeof kRoundsFlag - 1);
        else if (std::strncmp(argv[i], kFilterFlag, sizeof kFilterFlag - 1) == 0)
            filter = argv[i] + sizeof kFilterFlag - 1;
        else args.push_back(argv[i]);
    }
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 2;

    Library& library = Library::shared();
    std::printf("library:  %s\n", library.path().c_str());
    if (!library.loaded()) {
        std::printf("cannot load the library: %s\n", library.error().c_str());
        return 1;
    }
    std::printf("machine:  %s, %u logical CPUs\n", cpuModel().c_str(),
                std::thread::hardware_concurrency());
    std::printf("load:     %s (1, 5, 15 min averages at the start)\n", loadAverage().c_str());
    const bool hook = allocationHookActive();
    std::printf("allocation counter: %s\n",
                hook ? "sees every shared object's malloc"
                     : "NOT ACTIVE (the dynamic linker does not hand out the executable's malloc)");

    registerCallFloor();
    registerRunControl();
    registerFlux();
    registerColumn();
    registerPorts();
    registerChromatogram();
    registerMassTransfer();
    registerHostLink();

    // --benchmark_filter picks cases here, each with its baseline, and only
    // those are registered with Google Benchmark.
    if (filter.empty() || filter == "all") filter = ".";
    const std::regex pattern(filter);
    std::set<std::string> chosen;
    for (const Case& c : cases()) {
        // The search is unanchored, so any part of a name can match. The filter
        // "TEARVECTOR1D/n=16" picks that case and, through its baseline field, "memcpy/tear/n=16",
        // which does not match by itself.
        if (!std::regex_search(c.name, pattern)) continue;
        chosen.insert(c.name);
        if (!c.baseline.empty()) chosen.insert(c.baseline);
    }
    auto isSelected = [&chosen](const std::string& name) { return chosen.count(name) != 0; };

    std::map<std::string, AllocationProbe> probes;
    for (Case& c : cases()) {
        if (!c.run || !isSelected(c.name)) continue;
        // The unit matters beyond display: GetAdjustedRealTime() returns time in this unit, and
        // the reporter stores it as nanoseconds.
        benchmark::RegisterBenchmark(c.name.c_str(), c.run)->Unit(benchmark::kNanosecond);
        probes[c.name] = c.probe();
    }

    CollectingReporter reporter(console);
    // Progress goes to stderr, so buffered stdout is flushed first to keep the header ahead of the
    // dots on a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "timing");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, Measured> measured;
    // An iteration may hold many calls: 5000 ns for a sweep of 1000 calls is 5 ns per call.
    for (const Case& c : cases()) {
        auto it = reporter.nsPerIteration.find(c.name);
        if (it != reporter.nsPerIteration.end())
            measured[c.name] = {true, it->second / c.callsPerIteration};
    }

    // The ratios, each case in paired rounds against its baseline.
    std::map<std::string, const Case*> byName;
    // These pointers, and those in pairs, refer to elements of the vector in cases(). Adding a
    // case from here on could reallocate it and leave them dangling.
    for (const Case& c : cases()) byName[c.name] = &c;
    std::map<std::string, PairedRatio> ratios;
    std::vector<std::pair<const Case*, const Case*>> pairs;
    for (const Case& c : cases()) {
        if (c.baseline.empty() || !c.timer || !isSelected(c.name)) continue;
        auto b = byName.find(c.baseline);
        // A baseline that was never registered or has no timer leaves the case without a ratio;
        // its own time is still shown.
        if (b == byName.end() || !b->second->timer) continue;
        pairs.emplace_back(&c, b->second);
    }
    std::fprintf(stderr, "pairing");
    const std::vector<PairedRatio> paired = pairedRatios(pairs, rounds);
    // pairedRatios() returns one result per pair in the order given, so the index ties each result
    // to its case.
    for (std::size_t k = 0; k < pairs.size(); ++k) ratios[pairs[k].first->name] = paired[k];
    std::fprintf(stderr, "\n");
    // A case with a baseline shows the times of the paired rounds, so that
    // its row and its baseline's agree with the ratio.
    std::set<std::string> fromPairing;
    for (const auto& [name, r] : ratios) {
        if (r.rounds == 0) continue;
        measured[name] = {true, r.caseNs};
        const std::string& base = byName[name]->baseline;
        // A baseline shared by several cases takes its time from the first of them in name order.
        // The other ratios come from their own rounds, so dividing the printed times need not
        // reproduce them exactly.
        if (fromPairing.insert(base).second) measured[base] = {true, r.baselineNs};
    }

    // The table.
    std::printf("\n%s %s %s %s %s  %s\n", pad("procedure", 30).c_str(), pad("size", 36).c_str(),
                padLeft("ns/call", 10).c_str(), pad("  baseline", 22).c_str(),
                pad("ratio (quartiles)", 18).c_str(), "allocations after 1st call");
    std::printf("%s\n", std::string(150, '-').c_str());
    for (const Case& c : cases()) {
        if (!isSelected(c.name)) continue;
        if (!c.missing.empty()) {
            std::printf("%s %s %s\n", pad(c.procedure, 30).c_str(), pad(c.size, 36).c_str(),
                        ("   skipped: not exported (" + c.missing + ")").c_str());
            continue;
        }
        // A case without a timing gets a default entry here, with timed false, and prints "-".
        const Measured& m = measured[c.name];
        const std::string ns = m.timed ? formatNs(m.ns) : "-";
        std::string base = "  ";
        std::string ratio;
        if (!c.baseline.empty()) {
            if (byName.count(c.baseline)) base += byName[c.baseline]->procedure;
            auto r = ratios.find(c.name);
            if (r != ratios.end() && r->second.rounds > 0) {
                char buffer[48];
                std::snprintf(buffer, sizeof buffer, "%.2f (%.2f-%.2f)", r->second.ratio,
                              r->second.low, r->second.high);
                ratio = buffer;
            }
        }
        std::string allocs;
        if (!c.isBaseline) {
            const AllocationProbe& p = probes[c.name];
            char buffer[96];
            // Such cases are expected to allocate, so the total over the later iterations is
            // divided by their number to give a count per build.
            if (c.buildsEveryCall)
                std::snprintf(buffer, sizeof buffer, "%llu per build (expected)",
                              static_cast<unsigned long long>(p.laterIterations /
                                                              static_cast<uint64_t>(p.laterCount)));
            else
                std::snprintf(buffer, sizeof buffer, "%llu (first: %llu)",
                              static_cast<unsigned long long>(p.laterIterations),
                              static_cast<unsigned long long>(p.firstIteration));
            allocs = buffer;
        }
        const std::string label = c.isBaseline ? "  " + c.procedure : c.procedure;
        std::printf("%s %s %s %s %s  %s\n", pad(label, 30).c_str(), pad(c.size, 36).c_str(),
                    padLeft(ns, 10).c_str(), pad(base, 22).c_str(), pad(ratio, 18).c_str(),
                    allocs.c_str());
    }

    std::printf("\nload at the end: %s\n", loadAverage().c_str());

    // The targets, on the paired ratios.
    std::printf("\ntargets\n");
    // Sums up the cases that share one targetText. The flag any separates a target that holds from
    // one that had nothing to measure, since holds starts out true.
    struct Target {
        double worst = 0.0;
        std::string worstCase;
        bool any = false;
        bool holds = true;
        double limit = 0.0;
    };
    // The map sorts by text, so this list keeps the order of registration for printing.
    std::vector<std::string> order;
    std::map<std::string, Target> targets;
    for (const Case& c : cases()) {
        if (c.maxRatio <= 0.0 || !isSelected(c.name)) continue;
        if (!targets.count(c.targetText)) order.push_back(c.targetText);
        Target& t = targets[c.targetText];
        t.limit = c.maxRatio;
        auto r = ratios.find(c.name);
        if (r == ratios.end() || r->second.rounds == 0) continue;
        const double ratio = r->second.ratio;
        if (!t.any || ratio > t.worst) {
            t.worst = ratio;
            t.worstCase = c.size;
        }
        t.any = true;
        // Each case is judged against its own maxRatio. With a limit of 1 / 0.8 = 1.25, a ratio of
        // 1.20 holds and 1.30 misses, and a single miss fails the whole target.
        if (ratio > c.maxRatio) t.holds = false;
    }
    for (const std::string& key : order) {
        const Target& t = targets[key];
        if (!t.any) {
            std::printf("  %-64s not measured (entry point not exported)\n", key.c_str());
            continue;
        }
        std::printf("  %-64s %s: worst time ratio %.2f (limit %.2f) at %s\n", key.c_str(),
                    t.holds ? "holds" : "MISSED", t.worst, t.limit, t.worstCase.c_str());
    }
    int allocating = 0;
    int probed = 0;
    for (const Case& c : cases()) {
        // Baselines and cases that build on each call are left out of the allocation verdict.
        if (c.isBaseline || c.buildsEveryCall || !probes.count(c.name)) continue;
        ++probed;
        if (probes[c.name].laterIterations != 0) {
            ++allocating;
            std::printf("  allocates after its first call: %s %s\n", c.procedure.c_str(),
                        c.size.c_str());
        }
    }
    // Without the hook the counts mean nothing, so that check comes before the count of allocating
    // cases.
    std::printf("  %-64s %s (%d cases, %d iterations each after the first)\n",
                "no allocation after the first call (collocation build aside)",
                !hook ? "NOT MEASURED" : allocating ? "MISSED" : "holds", probed, kProbeIterations);
    // A missed target changes only the printed text, not the exit code; 1 stands for a library
    // that did not load and 2 for unrecognized arguments.
    return 0;
}

}  // namespace morvane::bench

int main(int argc, char** argv) { return morvane::bench::run(argc, argv); }
