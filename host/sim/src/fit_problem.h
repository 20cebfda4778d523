// SPDX-License-Identifier: Apache-2.0
// The residuals of a fit of measured chromatograms and their Jacobian, as
// the least-squares solver asks for them: shared by the fit and by the
// residuals a caller evaluates itself (fitResiduals).
#pragma once

#include <morvane/sim/fit.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::sim {

// The forward-difference step of a scaled parameter (about 1 at the
// start).  The adaptive integration's error moves in jumps with its step
// sequence, about 1e-6 of the outlet at the tolerances 1e-7: a step of
// 1e-4 left the Jacobian of b a fifth off; one of 1e-2 meets the
// curvature of the fronts that a change of H moves by a second or two.
inline constexpr double kDifferenceStep = 1e-3;

// What the fit solves: the parameters scaled by their start values (the
// solver works on numbers about 1 whatever their units), the runs with the
// numerics each is simulated with, and the weights of the residuals.
struct FitProblem {
    FitProblem(const FitCase& f, const SimContext& c) : fit(f), context(c) {}
    const FitCase& fit;
    const SimContext& context;
    std::vector<FitParameter> parameters;
    std::vector<double> scale;             // value = theta x scale
    std::vector<ColumnCase> cases;         // per run, before the parameters are set
    std::vector<std::vector<double>> weight;  // per run and component
    std::size_t residuals = 0;
    unsigned threads = 1;
    mutable std::atomic<int64_t> simulations{0};
    mutable std::mutex failureMutex;
    mutable std::string failure;           // the last simulation that failed

    // Fills in the scales (the values of `model`, where one is 0 a value
    // of its kind's order), the runs' cases with the numerics each is
    // simulated with, and the weights; `starts` gets the start values and
    // `runs` their numerics and weights.  "" or why the runs cannot be
    // simulated there.
    std::string setUp(const ColumnCase& model, std::vector<double>& starts, std::vector<RunFit>& runs);

    ColumnCase caseAt(std::size_t run, const double* theta) const {
        ColumnCase c = cases[run];
        for (std::size_t j = 0; j < parameters.size(); ++j)
            setFitValue(c, parameters[j], theta[j] * scale[j]);
        return c;
    }

    // The simulated outlet of a run at the measured times; false (and the
    // failure kept) when the solution failed.
    bool simulate(std::size_t run, const double* theta, const SimContext& ctx,
                  std::vector<std::vector<double>>& out) const {
        const ColumnCase c = caseAt(run, theta);
        ++simulations;
        const ColumnResult r = solveColumn(c, ctx);
        if (!r.error.empty()) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = r.error;
            return false;
        }
        const MeasuredRun& m = fit.runs[run];
        out.resize(m.outlet.size());
        for (std::size_t k = 0; k < m.outlet.size(); ++k) out[k] = resample(r.run.times, r.run.outlet[k], m.times);
        return true;
    }

    // Runs `count` tasks on the threads, the calling one among them (the
    // one whose run control the caller polls: it keeps the context given),
    // the others with run controls of their own that stop when it does.
    template <class Task>
    bool runAll(std::size_t count, const Task& task) const {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> ok{true};
        auto work = [&](const SimContext& ctx) {
            for (std::size_t i; (i = next++) < count;)
                if (!ok.load() || ctx.control.cancelled() || !task(i, ctx)) ok = false;
        };
        std::vector<std::thread> workers;
        const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(threads, count)) - 1;
        for (unsigned w = 0; w < extra; ++w)
            workers.emplace_back([&] {
                RunControl own;
                own.cancelWhen([this] { return context.control.cancelled(); }, 0.0);
                work(SimContext{context.entries, own});
            });
        work(context);
        for (std::thread& t : workers) t.join();
        return ok.load() && !context.control.cancelled();
    }

    // The last evaluation with its Jacobian: the covariance and the fitted
    // outlets at the optimum, where the solver ended, use it again.
    mutable std::vector<double> lastTheta, lastResidual, lastJacobian;
    mutable std::vector<std::vector<std::vector<double>>> lastOutlets;  // per run

    // Weighted residuals of every run (and their Jacobian, row-major by
    // residual as Ceres has it, into `jacobian` when given).
    bool evaluate(const double* theta, double* residual, double* jacobian) const {
        const std::size_t Pn = parameters.size();
        if (!lastTheta.empty() && std::equal(lastTheta.begin(), lastTheta.end(), theta) &&
            (!jacobian || !lastJacobian.empty())) {
            std::copy(lastResidual.begin(), lastResidual.end(), residual);
            if (jacobian) std::copy(lastJacobian.begin(), lastJacobian.end(), jacobian);
            return true;
        }
        if (!evaluateAnew(theta, residual, jacobian)) return false;
        if (jacobian) {
            lastTheta.assign(theta, theta + Pn);
            lastResidual.assign(residual, residual + residuals);
            lastJacobian.assign(jacobian, jacobian + residuals * Pn);
        }
        return true;
    }

    bool evaluateAnew(const double* theta, double* residual, double* jacobian) const {
        const std::size_t P = parameters.size(), R = fit.runs.size();
        const std::size_t variants = jacobian ? P + 1 : 1;
        std::vector<std::vector<std::vector<double>>> outlets(variants * R);
        std::vector<double> steps(P);
        for (std::size_t j = 0; j < P; ++j) steps[j] = kDifferenceStep * std::max(std::fabs(theta[j]), 0.1);
        const bool ok = runAll(variants * R, [&](std::size_t task, const SimContext& ctx) {
            const std::size_t v = task / R, run = task % R;
            std::vector<double> at(theta, theta + P);
            if (v > 0) at[v - 1] += steps[v - 1];
            return simulate(run, at.data(), ctx, outlets[task]);
        });
        if (!ok) return false;
        if (jacobian) lastOutlets.assign(outlets.begin(), outlets.begin() + static_cast<std::ptrdiff_t>(R));
        std::size_t row = 0;
        for (std::size_t run = 0; run < R; ++run) {
            const MeasuredRun& m = fit.runs[run];
            for (std::size_t k = 0; k < m.outlet.size(); ++k)
                for (std::size_t i = 0; i < m.times.size(); ++i, ++row) {
                    const double w = weight[run][k];
                    const double base = outlets[run][k][i];
                    residual[row] = (base - m.outlet[k][i]) / w;
                    for (std::size_t j = 0; jacobian && j < P; ++j)
                        jacobian[row * P + j] = (outlets[(j + 1) * R + run][k][i] - base) / (w * steps[j]);
                }
        }
        for (std::size_t i = 0; i < residuals; ++i)
            if (!std::isfinite(residual[i])) return false;
        return true;
    }
};

}  // namespace morvane::sim
