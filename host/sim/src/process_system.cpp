// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/process_system.h>

#include <algorithm>

namespace morvane::sim {

// ---------------------------------------------------------------------------
// One column

ColumnSystem::ColumnSystem(std::unique_ptr<ColumnDiscretisation> column, double velocity,
                           double cref)
    : column_(std::move(column)), u_(velocity), inlet_(column_->components(), 0.0) {
    // The column is asked through column_ from here on, because the constructor's parameter has
    // been moved from and is null.
    const std::size_t n = column_->size();
    algebraic_.assign(n, 0);
    column_->algebraic(algebraic_.data());
    scale_.assign(n, 0.0);
    column_->scale(cref, scale_.data());
    ColumnPattern p;
    column_->pattern(p);
    // The pattern is fixed at construction. It depends on the discretisation alone, so a change of
    // the inlet or the velocity needs no new one.
    pattern_ = SparsePattern::fromEntries(n, std::move(p.entries));
}

void ColumnSystem::residual(const double* y, const double* yp, double* r) {
    column_->residual(y, yp, u_, inlet_.data(), r);
}

// The column gets y as a non-const pointer and may alter it, so a caller must go on with the y it
// gets back.
void ColumnSystem::derivative(double* y, double* yp) {
    column_->derivative(y, u_, inlet_.data(), yp);
}

void ColumnSystem::conservedRate(double* y, double* up) {
    column_->holdupRate(y, u_, inlet_.data(), up);
}

// ---------------------------------------------------------------------------
// The loop of columns

LoopSystem::LoopSystem(std::unique_ptr<ColumnDiscretisation> column, std::size_t columns,
                       double cref, double interval)
    : column_(std::move(column)), P_(columns), S_(column_->size()), n_(column_->components()) {
    // Layout of the state: column j holds the S_ unknowns from j * S_ on, and the outlet
    // integrals, n_ to a column, follow from P_ * S_.
    const std::size_t N = size();
    // The integrals keep the 0 set here, since their rows carry a time derivative. Only the blocks
    // of the columns are passed on for marking.
    algebraic_.assign(N, 0);
    scale_.assign(N, 0.0);
    for (std::size_t j = 0; j < P_; ++j) {
        column_->algebraic(algebraic_.data() + j * S_);
        column_->scale(cref, scale_.data() + j * S_);
    }
    // An outlet integral grows by about cref over each second of the interval.
    std::fill(scale_.begin() + static_cast<std::ptrdiff_t>(P_ * S_), scale_.end(), cref * interval);

    ColumnPattern p;
    column_->pattern(p);
    std::vector<std::pair<int64_t, int64_t>> entries;
    // The 16 * n_ is room for the coupling entries and only saves reallocations; a larger pattern
    // still fits.
    entries.reserve(P_ * (p.entries.size() + 16 * n_));
    const auto S = static_cast<int64_t>(S_);
    for (std::size_t j = 0; j < P_; ++j) {
        const int64_t at = static_cast<int64_t>(j) * S;
        // P_ is added before the 1 is taken off because the index is unsigned: with four columns,
        // column 0 gets (0 + 4 - 1) % 4 = 3, the last one, which closes the loop.
        const int64_t up = static_cast<int64_t>((j + P_ - 1) % P_) * S;
        for (const auto& [row, col] : p.entries) entries.emplace_back(at + row, at + col);
        for (std::size_t k = 0; k < n_; ++k) {
            // The inlet rows of column j read the outlet of the column before.
            for (int64_t row : p.inletRows[k])
                for (int64_t col : p.outletUnknowns[k]) entries.emplace_back(at + row, up + col);
            // The outlet integral of column j reads its own outlet.
            const auto m = static_cast<int64_t>(integralsAt(j) + k);
            // The diagonal entry stands for yp[m] in the residual of the integral, which does not
            // read y[m] itself.
            entries.emplace_back(m, m);
            for (int64_t col : p.outletUnknowns[k]) entries.emplace_back(m, at + col);
        }
    }
    pattern_ = SparsePattern::fromEntries(N, std::move(entries));
    // These zeros give the arrays their lengths before the first configure. The node values are
    // indexed by column, the sources and the work arrays by j * n_ + k.
    mixing_.velocity.assign(P_, 0.0);
    mixing_.upstream.assign(P_, 0.0);
    mixing_.source.assign(P_ * n_, 0.0);
    out_.assign(P_ * n_, 0.0);
    in_.assign(P_ * n_, 0.0);
    alpha_.assign(P_ * n_, 0.0);
    beta_.assign(P_ * n_, 0.0);
    offset_.assign(P_, 0.0);
    gain_.assign(P_, 0.0);
}

// The revision counts changes of the velocities and upstream factors, which multiply unknowns in
// the residual. The source is only added to an inlet, so a change of it leaves the derivatives
// with respect to y as they were. The comparison has to come before the assignment. The new mixing
// must have the lengths set in the constructor.
void LoopSystem::configure(const NodeMixing& mixing) {
    if (mixing.velocity != mixing_.velocity || mixing.upstream != mixing_.upstream) ++revision_;
    mixing_ = mixing;
}

void LoopSystem::outlets(const double* y, double* out) {
    for (std::size_t j = 0; j < P_; ++j) column_->outlet(y + j * S_, out + j * n_);
}

// All outlets are taken before the first inlet is formed, because column 0 reads the last column.
// The residual needs no solve around the loop: the outlets come straight from y.
void LoopSystem::residual(const double* y, const double* yp, double* r) {
    outlets(y, out_.data());
    for (std::size_t j = 0; j < P_; ++j) {
        const std::size_t up = (j + P_ - 1) % P_;
        for (std::size_t k = 0; k < n_; ++k)
            in_[j * n_ + k] = mixing_.upstream[j] * out_[up * n_ + k] + mixing_.source[j * n_ + k];
        column_->residual(y + j * S_, yp + j * S_, mixing_.velocity[j], in_.data() + j * n_,
                          r + j * S_);
        // Setting yp[m] equal to the outlet makes y[m] the time integral of that outlet
        // concentration.
        for (std::size_t k = 0; k < n_; ++k) {
            const std::size_t m = integralsAt(j) + k;
            r[m] = yp[m] - out_[j * n_ + k];
        }
    }
}

void LoopSystem::derivative(double* y, double* yp) { explicitRates(y, yp, false); }

void LoopSystem::conservedRate(double* y, double* up) { explicitRates(y, up, true); }

// Only the columns' unknowns have a conserved form. The integrals are the same in both and are
// copied, here and in fromConserved.
void LoopSystem::toConserved(const double* y, double* u) {
    for (std::size_t j = 0; j < P_; ++j) column_->toHoldup(y + j * S_, u + j * S_);
    std::copy(y + P_ * S_, y + size(), u + P_ * S_);
}

void LoopSystem::fromConserved(const double* u, double* y) {
    for (std::size_t j = 0; j < P_; ++j) column_->fromHoldup(u + j * S_, y + j * S_);
    std::copy(u + P_ * S_, u + size(), y + P_ * S_);
}

// Unlike residual, this cannot read the outlets from y first, since an outlet may depend on the
// inlet that is sought. It solves for all inlets, then asks each column for its rates or, with
// holdup set, its holdup rates.
void LoopSystem::explicitRates(double* y, double* yp, bool holdup) {
    // Each outlet is alpha + beta c_in (beta = 0 for the finite volumes),
    // and each inlet follows from the outlet before it: around the loop,
    // c_in,j = g_j c_in,0 + o_j, closed by the node of column 0.
    for (std::size_t j = 0; j < P_; ++j)
        column_->outletResponse(y + j * S_, mixing_.velocity[j], alpha_.data() + j * n_,
                                beta_.data() + j * n_);
    for (std::size_t k = 0; k < n_; ++k) {
        // Column 0 is expressed by its own unknown inlet: 0 + 1 * c_in,0.
        offset_[0] = 0.0;
        gain_[0] = 1.0;
        for (std::size_t j = 1; j < P_; ++j) {
            const std::size_t u = (j - 1) * n_ + k;
            // The outlet before, alpha + beta * (o + g * c_in,0), goes through the node. With
            // upstream 0.5, alpha 2, beta 0.1 and source 1, column 1 gets offset 0.5 * 2 + 1 = 2
            // and gain 0.5 * 0.1 = 0.05.
            offset_[j] = mixing_.upstream[j] * (alpha_[u] + beta_[u] * offset_[j - 1]) +
                         mixing_.source[j * n_ + k];
            gain_[j] = mixing_.upstream[j] * beta_[u] * gain_[j - 1];
        }
        const std::size_t last = (P_ - 1) * n_ + k;
        const double a0 = mixing_.upstream[0];
        // The last outlet feeds column 0, which leaves one linear equation in in0. Two columns
        // with the numbers above, a0 = 1, the same alpha and beta, and no source at column 0 give
        // (2 + 0.1 * 2) / (1 - 0.1 * 0.05) = 2.211. With beta 0 the divisor is 1.
        const double in0 = (a0 * (alpha_[last] + beta_[last] * offset_[P_ - 1]) + mixing_.source[k]) /
                           (1.0 - a0 * beta_[last] * gain_[P_ - 1]);
        for (std::size_t j = 0; j < P_; ++j) in_[j * n_ + k] = offset_[j] + gain_[j] * in0;
    }
    for (std::size_t j = 0; j < P_; ++j) {
        double* yj = y + j * S_;
        const double* in = in_.data() + j * n_;
        if (holdup) column_->holdupRate(yj, mixing_.velocity[j], in, yp + j * S_);
        else column_->derivative(yj, mixing_.velocity[j], in, yp + j * S_);
    }
    // The outlets are read after the column calls, which may have altered y, so that the rates of
    // the integrals belong to the state handed back.
    outlets(y, out_.data());
    for (std::size_t j = 0; j < P_; ++j)
        for (std::size_t k = 0; k < n_; ++k) yp[integralsAt(j) + k] = out_[j * n_ + k];
}

// One step serves the whole loop, so the column with the smallest limit decides.
double LoopSystem::stableStep() {
    double step = 1e300;
    for (std::size_t j = 0; j < P_; ++j) step = std::min(step, column_->stableStep(mixing_.velocity[j]));
    return step;
}

}  // namespace morvane::sim
