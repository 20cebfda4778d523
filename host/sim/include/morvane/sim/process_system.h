// SPDX-License-Identifier: Apache-2.0
// The process layer: a single column with a given inlet, and the loop of
// columns of a simulated moving bed joined at nodes where ports add or draw
// off streams.  Each is a DaeSystem built from a column discretisation.
// (Not "process.h": the MinGW runtime has a header of that name, which its
// pthread.h includes from the host's include path.)
#pragma once

#include <morvane/sim/discretisation.h>
#include <morvane/sim/system.h>

#include <memory>
#include <vector>

namespace morvane::sim {

// One column fed at a constant inlet concentration (changed between
// integrations: a feed pulse is two of them).
class ColumnSystem : public DaeSystem {
public:
    ColumnSystem(std::unique_ptr<ColumnDiscretisation> column, double velocity, double cref);

    ColumnDiscretisation& column() { return *column_; }
    void setInlet(const std::vector<double>& cin) { inlet_ = cin; }

    std::size_t size() const override { return column_->size(); }
    const std::vector<char>& algebraic() const override { return algebraic_; }
    const std::vector<double>& scale() const override { return scale_; }
    const SparsePattern& pattern() const override { return pattern_; }
    bool linear() const override { return column_->linear(); }
    uint64_t revision() const override { return 0; }  // the inlet enters affinely
    void residual(const double* y, const double* yp, double* r) override;
    void derivative(double* y, double* yp) override;
    double stableStep() override { return column_->stableStep(u_); }
    bool conservedForm() const override { return column_->holdupForm(); }
    void toConserved(const double* y, double* u) override { column_->toHoldup(y, u); }
    void fromConserved(const double* u, double* y) override { column_->fromHoldup(u, y); }
    void conservedRate(double* y, double* up) override;

private:
    std::unique_ptr<ColumnDiscretisation> column_;
    double u_;
    std::vector<double> inlet_;
    std::vector<char> algebraic_;
    std::vector<double> scale_;
    SparsePattern pattern_;
};

// The node at the inlet of each column of the loop: what arrives from the
// column before it, less what an outlet port draws off, mixed with what an
// inlet port brings,
//   Q_j c_in,j = (Q_(j-1) - W_j) c_out,(j-1) + Q_in,j c_port,j,
// so c_in,j = upstream_j c_out,(j-1) + source_j (per component).
struct NodeMixing {
    std::vector<double> velocity;  // interstitial, in column j
    std::vector<double> upstream;  // (Q_(j-1) - W_j) / Q_j
    std::vector<double> source;    // Q_in,j c_port,j / Q_j, component fastest
};

// The loop: P columns of the same discretisation, each with its own
// velocity, joined by the node mixing; and per column and component the
// integral of its outlet concentration over time, from which the products
// drawn at the outlet ports follow.  State: the columns one after another,
// then the P n integrals.
class LoopSystem : public DaeSystem {
public:
    LoopSystem(std::unique_ptr<ColumnDiscretisation> column, std::size_t columns, double cref,
               double interval);

    ColumnDiscretisation& column() { return *column_; }
    std::size_t columns() const { return P_; }
    std::size_t columnSize() const { return S_; }
    // Offset of column j's outlet integrals in the state.
    std::size_t integralsAt(std::size_t j) const { return P_ * S_ + j * n_; }
    // The mixing of the interval to come; the revision moves only when the
    // flows change (new inlet concentrations enter affinely).
    void configure(const NodeMixing& mixing);
    const NodeMixing& mixing() const { return mixing_; }
    // Outlet concentrations of every column (component fastest) of a
    // consistent state.
    void outlets(const double* y, double* out);

    std::size_t size() const override { return P_ * S_ + P_ * n_; }
    const std::vector<char>& algebraic() const override { return algebraic_; }
    const std::vector<double>& scale() const override { return scale_; }
    const SparsePattern& pattern() const override { return pattern_; }
    bool linear() const override { return column_->linear(); }
    uint64_t revision() const override { return revision_; }
    void residual(const double* y, const double* yp, double* r) override;
    void derivative(double* y, double* yp) override;
    double stableStep() override;
    bool conservedForm() const override { return column_->holdupForm(); }
    void toConserved(const double* y, double* u) override;
    void fromConserved(const double* u, double* y) override;
    void conservedRate(double* y, double* up) override;

private:
    // The explicit form of derivative (holdup false) or of conservedRate.
    void explicitRates(double* y, double* yp, bool holdup);

    std::unique_ptr<ColumnDiscretisation> column_;
    std::size_t P_, S_, n_;
    NodeMixing mixing_;
    uint64_t revision_ = 0;
    std::vector<char> algebraic_;
    std::vector<double> scale_;
    SparsePattern pattern_;
    std::vector<double> out_, in_, alpha_, beta_, offset_, gain_;
};

}  // namespace morvane::sim
