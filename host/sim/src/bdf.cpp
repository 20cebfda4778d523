// SPDX-License-Identifier: Apache-2.0
// The implicit integrator: SUNDIALS' IDA, the variable-order (1 to 5),
// variable-step BDF for F(t, y, y') = 0, with the sparse direct solver KLU.
//
// The Newton matrix is dF/dy + cj dF/dy'.  It is formed by coloured
// differences on the system's pattern: the unknowns of one colour share no
// row, so one residual evaluation per colour gives all their columns.  For
// an affine system the two parts are formed once per revision of the
// equations, with steps of the unknowns' own magnitude (exact up to
// rounding), and only combined with the current cj at each setup; for a
// nonlinear one both are moved together at every setup.
//
// Everything IDA needs lives in the integrator object (its own SUNDIALS
// context), so that integrators on several threads share nothing.
#include <morvane/sim/integrator.h>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace morvane::sim {

namespace {

// The vector operations of IDA on plain arrays, compiled with the host.
// They take the place of the serial vector's own in its table of
// operations (clones copy the table), which is all IDA's step does with
// vectors.  (The serial vector of the Debian package is built without
// optimisation, and its operations took two thirds of a column's run.)
namespace ops {

double* data(N_Vector v) { return NV_DATA_S(v); }
std::size_t length(N_Vector v) { return static_cast<std::size_t>(NV_LENGTH_S(v)); }

void linearSum(double a, N_Vector x, double b, N_Vector y, N_Vector z) {
    const double *xd = data(x), *yd = data(y);
    double* zd = data(z);
    for (std::size_t i = 0, n = length(z); i < n; ++i) zd[i] = a * xd[i] + b * yd[i];
}
void constant(double c, N_Vector z) { std::fill(data(z), data(z) + length(z), c); }
void product(N_Vector x, N_Vector y, N_Vector z) {
    for (std::size_t i = 0, n = length(z); i < n; ++i) data(z)[i] = data(x)[i] * data(y)[i];
}
void divide(N_Vector x, N_Vector y, N_Vector z) {
    for (std::size_t i = 0, n = length(z); i < n; ++i) data(z)[i] = data(x)[i] / data(y)[i];
}
void scale(double c, N_Vector x, N_Vector z) {
    const double* xd = data(x);
    double* zd = data(z);
    for (std::size_t i = 0, n = length(z); i < n; ++i) zd[i] = c * xd[i];
}
void absolute(N_Vector x, N_Vector z) {
    for (std::size_t i = 0, n = length(z); i < n; ++i) data(z)[i] = std::fabs(data(x)[i]);
}
void inverse(N_Vector x, N_Vector z) {
    for (std::size_t i = 0, n = length(z); i < n; ++i) data(z)[i] = 1.0 / data(x)[i];
}
void addConstant(N_Vector x, double b, N_Vector z) {
    for (std::size_t i = 0, n = length(z); i < n; ++i) data(z)[i] = data(x)[i] + b;
}
double maxNorm(N_Vector x) {
    double m = 0.0;
    for (std::size_t i = 0, n = length(x); i < n; ++i) m = std::max(m, std::fabs(data(x)[i]));
    return m;
}
double weightedSquares(N_Vector x, N_Vector w) {
    const double *xd = data(x), *wd = data(w);
    double s = 0.0;
    for (std::size_t i = 0, n = length(x); i < n; ++i) s += (xd[i] * wd[i]) * (xd[i] * wd[i]);
    return s;
}
double weightedRms(N_Vector x, N_Vector w) {
    return std::sqrt(weightedSquares(x, w) / static_cast<double>(length(x)));
}
double weightedRmsMasked(N_Vector x, N_Vector w, N_Vector id) {
    const double *xd = data(x), *wd = data(w), *md = data(id);
    double s = 0.0;
    for (std::size_t i = 0, n = length(x); i < n; ++i)
        if (md[i] > 0.0) s += (xd[i] * wd[i]) * (xd[i] * wd[i]);
    return std::sqrt(s / static_cast<double>(length(x)));
}
// z = sum_j c_j X_j; z may be one of the X_j.
int linearCombination(int nv, double* c, N_Vector* X, N_Vector z) {
    double* zd = data(z);
    const std::size_t n = length(z);
    bool aliased = false;
    for (int j = 1; j < nv; ++j) aliased = aliased || X[j] == z;
    if (aliased || nv < 1) {
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < nv; ++j) s += c[j] * data(X[j])[i];
            zd[i] = s;
        }
        return 0;
    }
    const double* x0 = data(X[0]);
    for (std::size_t i = 0; i < n; ++i) zd[i] = c[0] * x0[i];
    for (int j = 1; j < nv; ++j) {
        const double* xj = data(X[j]);
        const double cj = c[j];
        for (std::size_t i = 0; i < n; ++i) zd[i] += cj * xj[i];
    }
    return 0;
}
// Z_j = a_j x + Y_j.
int scaleAddMulti(int nv, double* a, N_Vector x, N_Vector* Y, N_Vector* Z) {
    const double* xd = data(x);
    for (int j = 0; j < nv; ++j) {
        const double* yd = data(Y[j]);
        double* zd = data(Z[j]);
        for (std::size_t i = 0, n = length(x); i < n; ++i) zd[i] = a[j] * xd[i] + yd[i];
    }
    return 0;
}

void install(N_Vector v) {
    N_Vector_Ops o = v->ops;
    o->nvlinearsum = linearSum;
    o->nvconst = constant;
    o->nvprod = product;
    o->nvdiv = divide;
    o->nvscale = scale;
    o->nvabs = absolute;
    o->nvinv = inverse;
    o->nvaddconst = addConstant;
    o->nvmaxnorm = maxNorm;
    o->nvmaxnormlocal = maxNorm;
    o->nvwrmsnorm = weightedRms;
    o->nvwrmsnormmask = weightedRmsMasked;
    o->nvwsqrsumlocal = weightedSquares;
    o->nvlinearcombination = linearCombination;
    o->nvscaleaddmulti = scaleAddMulti;
}

}  // namespace ops

class BdfIntegrator : public Integrator {
public:
    BdfIntegrator(const IntegratorSettings& settings, DaeSystem& system, const RunControl* control)
        : settings_(settings), system_(system), control_(control) {}

    ~BdfIntegrator() override {
        if (ida_) IDAFree(&ida_);
        if (solver_) SUNLinSolFree(solver_);
        if (matrix_) SUNMatDestroy(matrix_);
        for (N_Vector* v : {&yp_, &id_, &atol_, &work_, &y_})
            if (*v) N_VDestroy(*v);
        if (context_) SUNContext_Free(&context_);
    }

    std::string create() {
        const auto n = static_cast<sunindextype>(system_.size());
        if (SUNContext_Create(nullptr, &context_) != 0) return "SUNDIALS would not create its context";
        y_ = N_VNew_Serial(n, context_);
        if (!y_) return "SUNDIALS would not allocate its vectors";
        ops::install(y_);
        yp_ = N_VClone(y_);
        id_ = N_VClone(y_);
        atol_ = N_VClone(y_);
        work_ = N_VClone(y_);
        if (!yp_ || !id_ || !atol_ || !work_) return "SUNDIALS would not allocate its vectors";
        const SparsePattern& p = system_.pattern();
        groups_ = p.colourGroups();
        matrix_ = SUNSparseMatrix(n, n, static_cast<sunindextype>(std::max<std::size_t>(1, p.nonZeros())),
                                  CSC_MAT, context_);
        if (!matrix_) return "SUNDIALS would not allocate the sparse matrix";
        writePattern();
        solver_ = SUNLinSol_KLU(y_, matrix_, context_);
        if (!solver_) return "SUNDIALS would not create the KLU solver";
        ida_ = IDACreate(context_);
        if (!ida_) return "SUNDIALS would not create IDA";
        // Its messages come back in the failure this integrator reports.
        IDASetErrHandlerFn(ida_, &BdfIntegrator::errorFn, this);
        double* id = N_VGetArrayPointer(id_);
        double* atol = N_VGetArrayPointer(atol_);
        const std::vector<char>& algebraic = system_.algebraic();
        const std::vector<double>& scale = system_.scale();
        for (std::size_t i = 0; i < system_.size(); ++i) {
            id[i] = algebraic[i] ? 0.0 : 1.0;
            atol[i] = settings_.absoluteTolerance * scale[i];
        }
        // IDA starts from zeros here; start() hands it the real state.
        N_VConst(0.0, y_);
        N_VConst(0.0, yp_);
        if (IDAInit(ida_, &BdfIntegrator::residualFn, 0.0, y_, yp_) != IDA_SUCCESS ||
            IDASetUserData(ida_, this) != IDA_SUCCESS ||
            IDASVtolerances(ida_, settings_.relativeTolerance, atol_) != IDA_SUCCESS ||
            IDASetId(ida_, id_) != IDA_SUCCESS ||
            IDASetLinearSolver(ida_, solver_, matrix_) != IDA_SUCCESS ||
            IDASetJacFn(ida_, &BdfIntegrator::jacobianFn) != IDA_SUCCESS)
            return "IDA refused its set-up" + (message_.empty() ? std::string() : ": " + message_);
        return "";
    }

    void loosen(double factor) override {
        if (factor == factor_) return;
        factor_ = factor;
        double* atol = N_VGetArrayPointer(atol_);
        const std::vector<double>& scale = system_.scale();
        for (std::size_t i = 0; i < system_.size(); ++i)
            atol[i] = factor * settings_.absoluteTolerance * scale[i];
        IDASVtolerances(ida_, factor * settings_.relativeTolerance, atol_);
    }

    std::string start(double t, std::vector<double>& y) override {
        double* yy = N_VGetArrayPointer(y_);
        double* yp = N_VGetArrayPointer(yp_);
        system_.derivative(y.data(), yp);
        std::memcpy(yy, y.data(), y.size() * sizeof(double));
        t_ = t;
        message_.clear();
        // A restart clears IDA's counters: keep what they held.
        collectCounts();
        totalSetups_ = counts_.setups;
        totalFailures_ = counts_.errorTestFailures;
        if (IDAReInit(ida_, t, y_, yp_) != IDA_SUCCESS) return "IDA would not restart: " + message_;
        return "";
    }

    std::string advance(double tout, std::vector<double>& y, Sampler* sampler) override {
        takeSamples(sampler, t_);
        if (!(tout > t_)) return "";
        if (IDASetStopTime(ida_, tout) != IDA_SUCCESS) return "IDA refused the stop time " + message_;
        constexpr long kMaxSteps = 2000000;
        // A step a million millionth of the span, a hundred times running,
        // is a state the integrator cannot follow (a trial profile of the
        // steady-state iteration far from any the bed reaches, with a
        // singular isotherm): it fails at once rather than grind on.
        const double tiny = 1e-12 * (tout - t_);
        constexpr long kTinySteps = 100;
        long tinyRun = 0;
        for (long taken = 0;; ++taken) {
            if (taken >= kMaxSteps) return "the BDF integrator took more than 2e6 steps";
            double reached = t_;
            const int flag = IDASolve(ida_, tout, &reached, y_, yp_, IDA_ONE_STEP);
            if (flag < 0)
                return std::string("the BDF integrator failed at t = ") + std::to_string(t_) +
                       " s (" + IDAGetReturnFlagName(flag) + (message_.empty() ? "" : ": " + message_) + ")";
            double h = 0.0;
            IDAGetLastStep(ida_, &h);
            counted(h);
            tinyRun = std::fabs(h) < tiny ? tinyRun + 1 : 0;
            if (tinyRun >= kTinySteps) {
                char text[128];
                std::snprintf(text, sizeof text, "the BDF integrator's step fell below %.3g s at t = %.9g s",
                              tiny, reached);
                return text;
            }
            t_ = reached;
            takeSamples(sampler, t_);
            if (control_) {
                control_->step(t_, h);
                if (control_->cancelled()) return kCancelled;
            }
            if (flag == IDA_TSTOP_RETURN || !(t_ < tout)) break;
        }
        collectCounts();
        t_ = tout;
        std::memcpy(y.data(), N_VGetArrayPointer(y_), y.size() * sizeof(double));
        return "";
    }

private:
    void collectCounts() {
        long setups = 0, failures = 0;
        IDAGetNumLinSolvSetups(ida_, &setups);
        IDAGetNumErrTestFails(ida_, &failures);
        counts_.setups = totalSetups_ + setups;
        counts_.errorTestFailures = totalFailures_ + failures;
    }

    void takeSamples(Sampler* sampler, double now) {
        if (!sampler) return;
        while (!sampler->done() && sampler->next() <= now) {
            const double ts = sampler->next();
            if (ts == now || IDAGetDky(ida_, ts, 0, work_) != IDA_SUCCESS) {
                sampler->take(N_VGetArrayPointer(y_));
                continue;
            }
            sampler->take(N_VGetArrayPointer(work_));
        }
    }

    void writePattern() {
        const SparsePattern& p = system_.pattern();
        sunindextype* start = SUNSparseMatrix_IndexPointers(matrix_);
        sunindextype* rows = SUNSparseMatrix_IndexValues(matrix_);
        for (std::size_t j = 0; j <= p.n; ++j) start[j] = static_cast<sunindextype>(p.columnStart[j]);
        for (std::size_t k = 0; k < p.rows.size(); ++k) rows[k] = static_cast<sunindextype>(p.rows[k]);
    }

    static int residualFn(double, N_Vector y, N_Vector yp, N_Vector r, void* self) {
        auto* me = static_cast<BdfIntegrator*>(self);
        ++me->counts_.residuals;
        double* rr = N_VGetArrayPointer(r);
        me->system_.residual(N_VGetArrayPointer(y), N_VGetArrayPointer(yp), rr);
        for (std::size_t i = 0, n = me->system_.size(); i < n; ++i)
            if (!std::isfinite(rr[i])) return 1;  // recoverable: a smaller step
        return 0;
    }

    // One column group moved: the residual's change, row by row, into the
    // values of the group's columns.
    void differences(const double* y, const double* yp, const double* r0, double yFactor,
                     double ypFactor, const std::vector<double>& step, double* values) {
        const SparsePattern& p = system_.pattern();
        const std::size_t n = system_.size();
        std::vector<double>& yy = scratchY_;
        std::vector<double>& yyp = scratchYp_;
        std::vector<double>& r = scratchR_;
        yy.assign(y, y + n);
        yyp.assign(yp, yp + n);
        r.resize(n);
        for (const std::vector<int64_t>& group : groups_) {
            for (int64_t j : group) {
                const auto J = static_cast<std::size_t>(j);
                yy[J] = y[J] + yFactor * step[J];
                yyp[J] = yp[J] + ypFactor * step[J];
            }
            system_.residual(yy.data(), yyp.data(), r.data());
            ++counts_.residuals;
            for (int64_t j : group) {
                const auto J = static_cast<std::size_t>(j);
                yy[J] = y[J];
                yyp[J] = yp[J];
                for (auto k = p.columnStart[J]; k < p.columnStart[J + 1]; ++k) {
                    const auto row = static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)]);
                    values[k] = (r[row] - r0[row]) / step[J];
                }
            }
        }
    }

    static int jacobianFn(double, double cj, N_Vector y, N_Vector yp, N_Vector r, SUNMatrix J,
                          void* self, N_Vector, N_Vector, N_Vector) {
        auto* me = static_cast<BdfIntegrator*>(self);
        ++me->counts_.jacobians;
        me->writePattern();
        double* values = SUNSparseMatrix_Data(J);
        const std::size_t n = me->system_.size(), nnz = me->system_.pattern().nonZeros();
        const double* yy = N_VGetArrayPointer(y);
        const double* yyp = N_VGetArrayPointer(yp);
        const std::vector<double>& scale = me->system_.scale();
        std::vector<double>& step = me->step_;
        step.resize(n);
        if (me->system_.linear()) {
            if (me->revision_ != me->system_.revision() || me->dy_.size() != nnz) {
                // F(y + s e_j) - F(y) = s J e_j exactly for an affine F: steps
                // of the unknowns' own size keep the rounding small.
                const double* r0 = N_VGetArrayPointer(r);
                for (std::size_t i = 0; i < n; ++i) step[i] = scale[i];
                me->dy_.assign(nnz, 0.0);
                me->dyp_.assign(nnz, 0.0);
                me->differences(yy, yyp, r0, 1.0, 0.0, step, me->dy_.data());
                me->differences(yy, yyp, r0, 0.0, 1.0, step, me->dyp_.data());
                me->revision_ = me->system_.revision();
            }
            for (std::size_t k = 0; k < nnz; ++k) values[k] = me->dy_[k] + cj * me->dyp_[k];
            return 0;
        }
        // Moving y_j by s and y'_j by cj s gives the column of dF/dy + cj dF/dy'.
        const double root = std::sqrt(std::numeric_limits<double>::epsilon());
        for (std::size_t i = 0; i < n; ++i) step[i] = root * std::max(std::fabs(yy[i]), scale[i]);
        me->differences(yy, yyp, N_VGetArrayPointer(r), 1.0, cj, step, values);
        return 0;
    }

    static void errorFn(int, const char*, const char*, char* text, void* self) {
        static_cast<BdfIntegrator*>(self)->message_ = text ? text : "";
    }

    IntegratorSettings settings_;
    DaeSystem& system_;
    const RunControl* control_;
    SUNContext context_ = nullptr;
    N_Vector y_ = nullptr, yp_ = nullptr, id_ = nullptr, atol_ = nullptr, work_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver solver_ = nullptr;
    void* ida_ = nullptr;
    double t_ = 0.0, factor_ = 1.0;
    std::string message_;
    std::vector<std::vector<int64_t>> groups_;
    uint64_t revision_ = ~uint64_t{0};
    std::vector<double> dy_, dyp_, step_, scratchY_, scratchYp_, scratchR_;
    long totalSetups_ = 0, totalFailures_ = 0;
};

}  // namespace

std::unique_ptr<Integrator> makeBdfIntegrator(const IntegratorSettings& settings, DaeSystem& system,
                                              const RunControl* control, std::string& error) {
    auto integrator = std::make_unique<BdfIntegrator>(settings, system, control);
    error = integrator->create();
    if (!error.empty()) return nullptr;
    return integrator;
}

}  // namespace morvane::sim
