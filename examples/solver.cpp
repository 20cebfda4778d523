// SPDX-License-Identifier: Apache-2.0
// A host of the C++ solver layer (Morvane::sim, the layer under
// morvane-sim): it describes a simulated moving bed by its parameters, as
// text and by the names morvane-sim's options have, checks the description,
// loads the library by path, links to it, and solves the bed to its cyclic
// steady state, every figure with its estimated error.
//
// The case is the glucose/fructose separation morvane-sim solves by
// default, on eight columns (2-2-2-2), run at flow-rate ratios m1..m4 of
// its own, which lie inside the region of complete separation of
// equilibrium theory (the triangle of linear isotherms).
//
// Build:  target_link_libraries(solver PRIVATE Morvane::sim), with
//         find_package(Morvane COMPONENTS sim); the solver layer does not
//         link the library, it loads it by path at run time.
// Run:    solver [library path]; without a path the library is looked for
//         where librarySearchPath says: $MORVANE_LIBRARY, beside the
//         program, in ../lib beside it (an installed tree) and last by its
//         bare file name (the system's search: /usr/lib for the Debian
//         package, LD_LIBRARY_PATH; on Windows beside the program, where
//         the build puts morvane.dll).  With SUNDIALS in the package the
//         steady state is solved for directly (collocation and BDF), else
//         cycle by cycle with the explicit scheme (a few seconds).  Exits
//         with 1 when a check fails.
#include <morvane/sim/hostlink.h>
#include <morvane/sim/library.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/smb.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace sim = morvane::sim;

namespace {

int failures = 0;

void check(bool holds, const std::string& what) {
    if (holds) return;
    std::printf("solver: FAILED: %s\n", what.c_str());
    ++failures;
}

// A purity or recovery as a percentage with its estimated error.
std::string percent(double value, double error) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f \u00b1 %.1g %%", 100.0 * value, 100.0 * error);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The description, by name and text as morvane-sim's options give it;
    // every parameter keeps its default unless set here.
    sim::SmbCase bed;
    const char* const settings[][2] = {
        {"m", "0.62,0.32,0.47,0.25"},  // m1..m4; the flows follow from them
        {"switch-time", "1552"},       // s
        {"purity", "0.99"},            // the target of both products
    };
    for (const auto& setting : settings) {
        const std::string error = sim::setParameter(bed, setting[0], setting[1]);
        check(error.empty(), "setting " + std::string(setting[0]) + ": " + error);
    }
    // A value the table refuses, with its reason.
    const std::string refused = sim::setParameter(bed, "length", "short");
    check(!refused.empty(), "the length 'short' was taken");
    std::printf("solver: refused, as it should be: %s\n", refused.c_str());
    const sim::Status status = sim::validate(bed);
    check(status.ok(), "the description: " + status.text());
    if (failures > 0) return 1;

    // The library, from the first place of the search path that has it.
    sim::Library library;
    std::string tried;
    if (!sim::loadFirst(library, sim::librarySearchPath(argc > 1 ? argv[1] : ""), tried)) {
        std::printf("solver: cannot load the Morvane library; tried:%s\n", tried.c_str());
        return 1;
    }
    sim::EntryPoints entries;
    entries.resolve(library);
    std::vector<std::string> missing = sim::missingForSmb(entries, bed);
    if (!entries.hxInitialize) missing.emplace_back("HXInitialize");
    for (const std::string& name : missing) check(false, library.path() + " lacks " + name);
    if (failures > 0) return 1;
    std::printf("solver: library %s\n", library.path().c_str());

    // The host link: the layer's message sink and options handler, which
    // the library keeps for the life of the process.
    static sim::HostSink sink(stdout);
    static sim::HostOptions options;
    options.solutionMode = bed.numerics.integrator == sim::IntegratorKind::Bdf ? sim::kSolutionModeImplicit
                                                                               : sim::kSolutionModeExplicit;
    DLLInitializationData record{};
    if (!sim::linkHost(entries, sink, options, record)) {
        std::printf("solver: HXInitialize refused the host's record\n");
        return 1;
    }

    // The run: progress at every quarter of the work.  A host with a
    // window of its own would also give cancelWhen() a test of its stop
    // button.
    sim::RunControl control;
    int quarter = 0;
    control.onProgress([&quarter](double fraction, const std::string& note) {
        if (fraction * 4.0 < quarter + 1) return;
        quarter = static_cast<int>(fraction * 4.0);
        std::printf("solver: %3.0f %% %s\n", 25.0 * quarter, note.c_str());
    });
    const sim::SmbResult result = sim::solveSmb(bed, sim::SimContext{entries, control});
    if (!result.error.empty()) {
        std::printf("solver: the bed was not solved: %s\n", result.error.c_str());
        return 1;
    }

    const sim::SmbFlows& flows = result.flows;
    std::printf("solver: %s columns, m1..m4 = %.4g, %.4g, %.4g, %.4g, %s\n",
                std::to_string(sim::columnCount(bed)).c_str(), flows.m[0], flows.m[1], flows.m[2],
                flows.m[3],
                result.triangle.inside ? "inside the region of complete separation"
                                       : "outside the region of complete separation");
    std::printf("solver: %s, %s\n", sim::describeNumerics(result.run.numerics).c_str(),
                bed.steady == sim::SteadyMethod::Direct ? "steady state solved for directly"
                                                        : "run cycle after cycle");
    check(result.estimated, "the figures have no error estimates");
    check(result.run.steady && !result.run.cycles.empty(), "no cyclic steady state");
    if (failures > 0) return 1;

    const sim::SmbCycle& last = result.run.cycles.back();
    const sim::SmbCycle& error = result.summaryError;
    const sim::Production production = sim::productionOf(bed, result);
    std::printf("solver: extract purity %s %s, raffinate purity %s %s\n",
                percent(last.extractPurity, error.extractPurity).c_str(), bed.names[0].c_str(),
                percent(last.raffinatePurity, error.raffinatePurity).c_str(), bed.names[1].c_str());
    std::printf("solver: productivity %.4g \u00b1 %.1g mol/(m3 s), desorbent %.4g \u00b1 %.1g m3/mol\n",
                production.productivity, production.productivityError, production.desorbent,
                production.desorbentError);

    check(result.triangle.inside, "the operating point lies outside the region of complete separation");
    check(sim::meetsPurity(last.extractPurity, error.extractPurity, bed.purityTarget),
          "the extract misses the purity target");
    check(sim::meetsPurity(last.raffinatePurity, error.raffinatePurity, bed.purityTarget),
          "the raffinate misses the purity target");
    check(std::fabs(last.balanceError) < 1e-6, "the mass balance does not close");
    if (failures > 0) return 1;
    std::printf("solver: both products meet the %g %% target, solved with the solver layer\n",
                100.0 * bed.purityTarget);
    return 0;
}
