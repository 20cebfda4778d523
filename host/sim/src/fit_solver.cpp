// SPDX-License-Identifier: Apache-2.0
// The least-squares fit of measured chromatograms with Ceres: the
// residuals of every run at the measured times, their Jacobian by forward
// differences of whole runs (the runs and the perturbed parameters solved
// on threads of their own), Levenberg-Marquardt with the parameters bounded
// below by zero, and the covariance of the parameters from the Jacobian at
// the optimum.
#include <morvane/sim/fit.h>

#include "fit_problem.h"

#include <morvane/sim/parallel.h>
#include <morvane/sim/text.h>

#include <ceres/ceres.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace morvane::sim {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A parameter whose two standard errors reach zero is not determined by
// the data.
constexpr double kDeterminedErrors = 2.0;

class Residuals final : public ceres::CostFunction {
public:
    explicit Residuals(const FitProblem& problem) : problem_(problem) {
        set_num_residuals(static_cast<int>(problem.residuals));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(problem.parameters.size()));
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        return problem_.evaluate(parameters[0], residuals, jacobians ? jacobians[0] : nullptr);
    }

private:
    const FitProblem& problem_;
};

// Every iteration: its record, the progress line, and a stop when the run
// is cancelled.
class Listener final : public ceres::IterationCallback {
public:
    Listener(const FitProblem& problem, const std::vector<double>& theta, FitResult& result)
        : problem_(problem), theta_(theta), result_(result) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        FitIteration it;
        it.iteration = s.iteration;
        it.cost = s.cost;
        it.gradient = s.gradient_max_norm;
        it.step = s.step_norm;
        it.radius = s.trust_region_radius;
        it.accepted = s.step_is_successful;
        for (std::size_t j = 0; j < theta_.size(); ++j) it.values.push_back(theta_[j] * problem_.scale[j]);
        result_.iterations.push_back(it);
        const double maxIterations = static_cast<double>(problem_.fit.maxIterations);
        problem_.context.control.report(std::min(0.95, (s.iteration + 1) / (maxIterations + 1)),
                                        "iteration " + std::to_string(s.iteration) + ", cost " +
                                            fmt("%.4g", s.cost) + ", step " + fmt("%.2g", s.step_norm));
        if (problem_.context.control.cancelled()) return ceres::SOLVER_ABORT;
        return ceres::SOLVER_CONTINUE;
    }

private:
    const FitProblem& problem_;
    const std::vector<double>& theta_;
    FitResult& result_;
};

}  // namespace

bool fitAvailable() { return true; }

FitResult fitColumn(const FitCase& f, const SimContext& context) {
    const auto start = Clock::now();
    FitResult result;
    if (Status s = validate(f); !s.ok()) {
        result.error = s.text();
        return result;
    }
    FitProblem problem(f, context);
    if (std::string e = fitParameters(f, problem.parameters); !e.empty()) {
        result.error = "fit " + e;
        return result;
    }
    const std::size_t P = problem.parameters.size(), R = f.runs.size();
    const std::size_t n = f.model.henry.size();

    // The start: the model's values, the Henry coefficients and b from the
    // data where asked.
    FitStart s = startFromData(f);
    result.startNotes = s.notes;
    ColumnCase model = f.model;
    model.henry = s.henry;
    if (model.isotherm.kind != IsothermKind::Linear) model.isotherm.affinity = s.affinity;
    std::vector<double> starts;
    if (std::string e = problem.setUp(model, starts, result.runs); !e.empty()) {
        result.error = e;
        return result;
    }
    std::vector<double> theta(P);
    for (std::size_t j = 0; j < P; ++j) theta[j] = starts[j] > 0.0 ? 1.0 : 0.0;
    result.observations = static_cast<int64_t>(problem.residuals);

    ceres::Problem::Options problemOptions;
    problemOptions.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem solverProblem(problemOptions);
    solverProblem.AddResidualBlock(new Residuals(problem), nullptr, theta.data());
    for (std::size_t j = 0; j < P; ++j) solverProblem.SetParameterLowerBound(theta.data(), static_cast<int>(j), 0.0);

    ceres::Solver::Options options;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = static_cast<int>(f.maxIterations);
    // The residuals carry the integration's noise, which moves the cost by
    // a few 1e-7 of itself from one evaluation to the next: a relative
    // change of the cost below 1e-6, or a step below 1e-5 of the scaled
    // parameters (a twentieth of a standard error of 2e-4, which 1 % noise
    // leaves on well-determined ones), ends the fit.
    options.function_tolerance = 1e-6;
    options.gradient_tolerance = 1e-10;
    options.parameter_tolerance = 1e-5;
    // No line search along the step projected onto the bounds: it takes a
    // Jacobian (every run once per parameter) at every trial point.
    options.max_num_line_search_step_size_iterations = 0;
    options.num_threads = 1;  // the runs go on threads of their own
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.update_state_every_iteration = true;
    Listener listener(problem, theta, result);
    options.callbacks.push_back(&listener);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &solverProblem, &summary);
    result.termination = summary.message;
    result.cost = summary.final_cost;
    if (context.control.cancelled()) {
        result.error = kCancelled;
        return result;
    }
    if (summary.termination_type == ceres::FAILURE || !summary.IsSolutionUsable()) {
        result.error = "the least-squares solver failed: " + summary.message +
                       (problem.failure.empty() ? "" : " (a simulation: " + problem.failure + ")");
        return result;
    }

    // The covariance of the scaled parameters, (J^T J)^-1 at the optimum
    // by the singular values of J (a rank-deficient J: the data do not
    // determine every parameter), times the residual variance.
    const double dof = static_cast<double>(problem.residuals) - static_cast<double>(P);
    const double variance = dof > 0.0 ? 2.0 * result.cost / dof : NAN;
    result.residualDeviation = std::sqrt(variance);
    ceres::Covariance::Options covarianceOptions;
    covarianceOptions.algorithm_type = ceres::DENSE_SVD;
    covarianceOptions.null_space_rank = 0;
    covarianceOptions.min_reciprocal_condition_number = 1e-14;
    covarianceOptions.num_threads = 1;
    ceres::Covariance covariance(covarianceOptions);
    std::vector<std::pair<const double*, const double*>> blocks{{theta.data(), theta.data()}};
    std::vector<double> cov(P * P, NAN);
    const bool determined = covariance.Compute(blocks, &solverProblem) &&
                            covariance.GetCovarianceBlock(theta.data(), theta.data(), cov.data());

    result.fitted = model;
    for (std::size_t j = 0; j < P; ++j) setFitValue(result.fitted, problem.parameters[j], theta[j] * problem.scale[j]);
    std::vector<std::string> undetermined;
    for (std::size_t j = 0; j < P; ++j) {
        FittedValue v;
        v.parameter = problem.parameters[j];
        v.name = fitParameterName(v.parameter, model);
        v.start = starts[j];
        v.value = theta[j] * problem.scale[j];
        v.error = determined ? std::sqrt(std::max(0.0, cov[j * P + j] * variance)) * problem.scale[j] : NAN;
        v.atBound = !(theta[j] > 1e-8);
        if (v.atBound) result.warnings.push_back(v.name + " is at its bound 0");
        if (!std::isfinite(v.error) || kDeterminedErrors * v.error >= std::fabs(v.value)) undetermined.push_back(v.name);
        result.values.push_back(v);
    }
    result.correlation.assign(P, std::vector<double>(P, NAN));
    for (std::size_t i = 0; i < P && determined; ++i)
        for (std::size_t j = 0; j < P; ++j) {
            const double d = std::sqrt(cov[i * P + i] * cov[j * P + j]);
            result.correlation[i][j] = d > 0.0 ? cov[i * P + j] / d : NAN;
        }
    for (std::size_t i = 0; i < P; ++i)
        for (std::size_t j = i + 1; j < P; ++j)
            if (std::fabs(result.correlation[i][j]) > f.correlationWarning)
                result.warnings.push_back(result.values[i].name + " and " + result.values[j].name +
                                          " are strongly correlated (" + fmt("%.3f", result.correlation[i][j]) +
                                          "): the data determine a combination of the two better than either");

    // The fitted outlets, and with a tolerance the check of the numerics
    // at the optimum.
    for (std::size_t r = 0; r < R; ++r) {
        ColumnCase c = problem.caseAt(r, theta.data());
        if (f.model.accuracy.tolerance > 0.0) {
            c.numerics.estimate = true;
            c.accuracy = f.model.accuracy;
            const ColumnResult check = solveColumn(c, context);
            ++problem.simulations;
            if (check.error.empty() && !check.accuracy.steps.empty()) {
                result.runs[r].accuracyChecked = true;
                result.runs[r].accuracyRatio = check.accuracy.steps.back().worst;
                if (!check.accuracy.met)
                    result.warnings.push_back("at the optimum the simulation of " + f.runs[r].source +
                                              " is not within the tolerance " + fmt("%g", c.accuracy.tolerance) +
                                              ": " + check.accuracy.shortfall);
            }
        }
        if (problem.lastOutlets.size() == R && problem.lastTheta == theta) result.runs[r].fitted = problem.lastOutlets[r];
        else problem.simulate(r, theta.data(), context, result.runs[r].fitted);
        const MeasuredRun& m = f.runs[r];
        for (std::size_t k = 0; k < n; ++k) {
            double sum = 0;
            for (std::size_t i = 0; i < m.times.size() && k < result.runs[r].fitted.size(); ++i) {
                const double d = result.runs[r].fitted[k][i] - m.outlet[k][i];
                sum += d * d;
            }
            result.runs[r].rms.push_back(std::sqrt(sum / static_cast<double>(m.times.size())));
        }
    }
    result.simulations = problem.simulations.load();
    result.seconds = secondsSince(start);
    if (!determined || !undetermined.empty()) {
        result.refused = true;
        std::string names;
        for (std::size_t i = 0; i < undetermined.size(); ++i)
            names += (i ? (i + 1 == undetermined.size() ? " and " : ", ") : "") + undetermined[i];
        bool affinity = false;
        for (const FittedValue& v : result.values)
            affinity = affinity || ((v.parameter.kind == FitKind::Affinity || v.parameter.kind == FitKind::Affinity2) &&
                                    std::find(undetermined.begin(), undetermined.end(), v.name) != undetermined.end());
        result.error = "the data do not determine " +
                       (names.empty() ? std::string("every parameter (their effects on the outlets are not independent)")
                                      : names + " (" + fmt("%g", kDeterminedErrors) +
                                            " standard errors reach zero)") +
                       (affinity ? "; b shows only where the isotherm bends: add pulses of higher loading" : "");
    }
    context.control.report(1.0, "done");
    return result;
}

}  // namespace morvane::sim
