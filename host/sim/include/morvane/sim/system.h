// SPDX-License-Identifier: Apache-2.0
// What an integrator sees of a problem: a system of differential and
// algebraic equations F(y, y') = 0 with the pattern of its Jacobian, and
// the explicit form y' = f(y) with the algebraic unknowns solved for.
// The process layer (one column, the loop of a simulated moving bed) builds
// it from the column discretisations; integrators know nothing else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::sim {

// The sparsity pattern of a square matrix, column by column (compressed
// sparse columns, 0-based, rows ascending within a column).
struct SparsePattern {
    std::size_t n = 0;
    std::vector<int64_t> columnStart;  // n + 1 entries
    std::vector<int64_t> rows;

    static SparsePattern fromEntries(std::size_t n, std::vector<std::pair<int64_t, int64_t>> entries);
    std::size_t nonZeros() const { return rows.size(); }
    // Groups of columns that share no row, so that one evaluation of the
    // residual with all of a group's unknowns moved gives every one of
    // their columns of the Jacobian (greedy colouring, in column order).
    std::vector<std::vector<int64_t>> colourGroups() const;
};

class DaeSystem {
public:
    virtual ~DaeSystem() = default;

    virtual std::size_t size() const = 0;
    // 1 for each algebraic unknown.
    virtual const std::vector<char>& algebraic() const = 0;
    // Typical magnitude of each unknown (absolute tolerances, difference
    // steps).
    virtual const std::vector<double>& scale() const = 0;
    virtual const SparsePattern& pattern() const = 0;
    // Whether F is affine in y and y': its Jacobian is then constant until
    // the equations change.
    virtual bool linear() const = 0;
    // Counts the changes of the equations (an inlet switched, the flows of
    // a new interval), so that a saved Jacobian is known to be stale.
    virtual uint64_t revision() const = 0;

    virtual void residual(const double* y, const double* yp, double* r) = 0;
    // Makes the algebraic unknowns of y consistent with the differential
    // ones and gives y' (0 for the algebraic unknowns).
    virtual void derivative(double* y, double* yp) = 0;
    // The explicit scheme's conserved form, for a bed at equilibrium with
    // a nonlinear isotherm, where the holdup c + F q*(c) is not linear in
    // c: the scheme then advances u = toConserved(y) at the rate
    // conservedRate(y) (which makes y's algebraic unknowns consistent as
    // derivative does) and returns by fromConserved(u, y), y holding a
    // first guess, so that its combinations of stages keep the holdup
    // exactly.  Without it (the default) u is y.
    virtual bool conservedForm() const { return false; }
    virtual void toConserved(const double* y, double* u) { std::copy(y, y + size(), u); }
    virtual void fromConserved(const double* u, double* y) { std::copy(u, u + size(), y); }
    virtual void conservedRate(double* y, double* up) { derivative(y, up); }
    // The longest stable step of an explicit scheme at Courant number 1.
    virtual double stableStep() = 0;
};

// Samples of the solution at given times, taken as the integrator passes
// them (interpolated between its steps).
class Sampler {
public:
    using Take = std::function<void(double t, const double* y)>;
    Sampler(std::vector<double> times, Take take) : times_(std::move(times)), take_(std::move(take)) {}
    // The next time still to be taken, or +infinity.
    double next() const;
    void take(const double* y) { take_(times_[next_++], y); }
    bool done() const { return next_ >= times_.size(); }

private:
    std::vector<double> times_;
    std::size_t next_ = 0;
    Take take_;
};

}  // namespace morvane::sim
