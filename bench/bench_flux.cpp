// SPDX-License-Identifier: Apache-2.0
// Flux-limited upwind derivatives over a column profile of 1000 elements,
// every scheme code, against the same formula evaluated inline here.
//
// A host calls SU55IF_FLXLMTRE once per element (nine input cells, one
// output), so one timed iteration is a sweep over the 1000 elements.  The baseline is the sweep a host would make
// if it had the limited derivative compiled in: the same operations in the
// same order, reading the stencil straight from the profile.  The scalars
// that arrive in every call's frame (length, tolerance, count, scheme) are
// re-read for every element, so the compiler can neither fold the element
// width into a constant nor hoist the scheme switch out of the sweep or
// vectorise across elements, which no per-element call could do either; the
// ratio then measures the call and the argument frame.
#include "registry.h"

#include "flux/limiters.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::bench {

namespace {

constexpr int64_t kElements = 1000;
constexpr double kLength = 0.25;      // column length, m
constexpr double kTolerance = 1e-12;  // denominators smaller than this are zero

// Concentration profile of a loading column: a breakthrough front with a
// displaced peak ahead of it and small oscillations behind, so the ratios of
// successive differences take both signs, small and large magnitudes, and
// flat stretches (the limiters take all their branches).
std::vector<double> columnProfile() {
    std::vector<double> v(static_cast<std::size_t>(kElements) + 3);
    for (std::size_t k = 0; k < v.size(); ++k) {
        const double z = static_cast<double>(k) / static_cast<double>(kElements);
        const double front = 0.5 * (1.0 - std::tanh((z - 0.55) * 40.0));
        const double peak = 0.8 * std::exp(-std::pow((z - 0.62) / 0.03, 2.0));
        const double ripple = 0.002 * std::sin(z * 900.0) * (z < 0.5 ? 1.0 : 0.0);
        v[k] = front + peak + ripple;
    }
    return v;
}

// v(i) for element index i = 0..N, with clamped neighbours at both ends.
double at(const std::vector<double>& v, int64_t i) {
    if (i < 0) i = 0;
    if (i > kElements) i = kElements;
    return v[static_cast<std::size_t>(i)];
}

// The profile with two ghost cells at each end holding the clamped
// neighbours, as a host keeps its state vector, so the inline sweep indexes
// it directly.
std::vector<double> withGhostCells() {
    const std::vector<double> v = columnProfile();
    std::vector<double> g(static_cast<std::size_t>(kElements) + 5);
    for (int64_t i = -2; i <= kElements + 2; ++i) g[static_cast<std::size_t>(i + 2)] = at(v, i);
    return g;
}

// ---------------------------------------------------------------------------
// The inline formula: smoothed ratio, limiter by scheme code, limited
// gradient, written out in the benchmark.  A limiter of the library's table
// that is not written out here is taken from the library's own function.

constexpr double kEpsilon = 9.99999949475751e-11;
constexpr double kThird = 0.3333333333333333;
constexpr double kTwoThirds = 0.6666666666666666;

inline double ratio(double u0, double u1, double u2, double tol) {
    const double d = u1 - u0;
    const double x = tol > std::fabs(d) ? 0.0 : (u2 - u1) / d;
    double q = std::sqrt(x * x + kEpsilon);
    if (x < 0) q = -q;
    return (x + q) * 0.5;
}

// max and min as two-way selections (maxsd/minsd), as a limiter is written.
inline double mx(double a, double b) { return a > b ? a : b; }
inline double mn(double a, double b) { return a < b ? a : b; }

inline double guarded(double num, double den, double tol) {
    return tol > std::fabs(den) ? 1.0 : num / den;
}

inline double psi(double r, double tol, int64_t scheme) {
    switch (scheme) {
    case 0: return r;
    case 1: return mx(0.0, mx(mn(2 * r, 1.0), mn(r, 2.0)));
    case 2: return (r + std::fabs(r)) / (1 + std::fabs(r));
    case 3: return mx(0.0, mn(2 * r, mn(0.75 * r + 0.25, 4.0)));
    case 4: return mx(0.0, mn(1.0, r));
    case 5: return (r + r * r) / (1 + r * r);
    case 6: return guarded((r + r * r) * 1.5, (1 + r * r) + r, tol);
    case 7: return mx(0.0, mn(2 * r, mn(0.5 * r + 0.5, 2.0)));
    case 8:
        return tol > std::fabs(1 + r) ? 1.0
                                      : ((std::fabs(r) + r) * (1 + 3 * r)) / (((1 + r) * (1 + r)) * 2);
    case 9:
        return mx(0.0, mn(2 * r, mn(0.75 * r + 0.25, mn(0.25 * r + 0.75, 2.0))));
    case 10: return mx(0.0, mn((1 + r) * 0.5, mn(2.0, 2 * r)));
    case 11: return mx(0.0, mn(2 * r, mn(kTwoThirds * r + kThird, 2.0)));
    case 12: return guarded((r + r * r) * 2, (2 + r * r) + r, tol);
    case 13: return guarded(2 * (r * r) + r, (1 + r * r) + r, tol);
    case 14: return ((3 + r) * r) / (r * r + 3);
    case 15: return ((2 + r) * r) / (r * r + 2);
    case 16:
        return mx(0.0, mn(2 * r, mn(kTwoThirds * r + kThird,
                                                         mn(kTwoThirds + kThird * r, 2.0))));
    case 17: return guarded((r + std::fabs(r)) * 1.5, 2 + r, tol);
    case 18: return guarded((r + std::fabs(r)) * 2, 3 + r, tol);
    default: return flux::limiterValue(r, tol, scheme);
    }
}

inline double gradient(double p1, double p2, double p3, double p4, double length, double tol,
                       int64_t i, int64_t n, int64_t scheme) {
    double g;
    double h;
    if (i == 0) {
        g = p3;
        h = p4;
    } else if (i == 1 || i == n) {
        g = p2;
        h = p3;
    } else {
        const double d1 = p3 - p2;
        const double d0 = p2 - p1;
        const double rR = ratio(p2, p3, p4, tol);
        const double rL = ratio(p1, p2, p3, tol);
        double psiR = 1.0;
        double psiL = 1.0;
        if (static_cast<uint64_t>(scheme) < MORVANE_LIMITER_COUNT) {
            psiR = psi(rR, tol, scheme);
            psiL = psi(rL, tol, scheme);
        }
        h = p3 + (d1 * psiR) * 0.5;
        g = p2 + (d0 * psiL) * 0.5;
    }
    const double dz = length / static_cast<double>(n);
    return (h - g) / dz;
}

// ---------------------------------------------------------------------------
// Through the library.
//
// Packed: the host keeps the inputs of all elements in one table (one row
// of cells per element, the same offsets for every row) and the outputs in
// one vector, and hands each call its row and its output; the other slots
// are shared.  Scattered: every element has a frame of its own, each array
// allocated apart, as a host that instantiates the procedure once per
// element equation would; the frames together take about 1 MB, so this
// measures the host's memory traffic as much as the call.

// The input cells of element i (1-based) of the sweep.
void fluxInputs(HostFrame& f, const std::vector<double>& v, int64_t i, int64_t scheme,
                bool bidirectional) {
    if (bidirectional) {
        for (int64_t k = -2; k <= 2; ++k) f.real(at(v, i + k));
        f.real(kLength);
        f.real(0.75);  // direction weight
    } else {
        for (int64_t k = -2; k <= 1; ++k) f.real(at(v, i + k));
        f.real(kLength);
    }
    f.real(kTolerance);
    f.integer(i);
    f.integer(kElements);
    f.integer(scheme);
    f.output(1);
    f.finish();
}

class FluxSweep {
public:
    FluxSweep(const char* name, int64_t scheme, bool bidirectional, bool scattered)
        : p_(procedure(name)), scattered_(scattered) {
        const std::vector<double> v = columnProfile();
        frames_.resize(static_cast<std::size_t>(kElements));
        for (int64_t i = 1; i <= kElements; ++i)
            fluxInputs(frames_[static_cast<std::size_t>(i - 1)], v, i, scheme, bidirectional);
        stride_ = frames_[0].inputBytes().size();
        for (const HostFrame& f : frames_) table_.insert(table_.end(), f.inputBytes().begin(), f.inputBytes().end());
        results_.assign(static_cast<std::size_t>(kElements), 0.0);
        if (!scattered_) frames_.resize(1);  // the shared slots
    }
    void iterate() {
        if (scattered_) {
            for (HostFrame& f : frames_) f.call(p_);
        } else {
            HostFrame& shared = frames_[0];
            const unsigned char* row = table_.data();
            double* out = results_.data();
            for (int64_t i = 0; i < kElements; ++i, row += stride_) shared.call(p_, row, out + i);
        }
        benchmark::DoNotOptimize(results_.data());
        benchmark::DoNotOptimize(frames_.data());
        benchmark::ClobberMemory();
    }

private:
    MorvaneProcedure* p_;
    bool scattered_;
    std::vector<HostFrame> frames_;
    HostArray<unsigned char> table_;
    HostArray<double> results_;
    std::size_t stride_ = 0;
};

// ---------------------------------------------------------------------------
// Inline baselines over the same profile.
//
// The scalars that every call receives in its frame (length, tolerance,
// element count, scheme code, weight) are made opaque to the compiler for
// each element: otherwise it would fold dz = L / N into a constant and hoist
// the scheme switch out of the sweep, work that a per-element call must do
// every time.

struct Scalars {
    double length = kLength;
    double tolerance = kTolerance;
    double weight = 0.75;
    int64_t count = kElements;
    int64_t scheme = 0;
};

// The compiler forgets what the register holds, without the memory clobber
// of benchmark::DoNotOptimize, which would force every value of the sweep
// through memory.
inline void opaque(double& v) { asm volatile("" : "+x"(v)); }
inline void opaque(int64_t& v) { asm volatile("" : "+r"(v)); }

inline Scalars scalars(int64_t scheme) {
    Scalars k;
    k.scheme = scheme;
    opaque(k.length);
    opaque(k.tolerance);
    opaque(k.weight);
    opaque(k.count);
    opaque(k.scheme);
    return k;
}

class InlineFlux {
public:
    explicit InlineFlux(int64_t scheme)
        : v_(withGhostCells()), out_(static_cast<std::size_t>(kElements)), scheme_(scheme) {}
    void iterate() {
        const double* v = v_.data() + 2;  // v[i] is v(i), i = -2 .. N + 2
        for (int64_t i = 1; i <= kElements; ++i) {
            Scalars k = scalars(scheme_);
            out_[static_cast<std::size_t>(i - 1)] =
                gradient(v[i - 2], v[i - 1], v[i], v[i + 1], k.length,
                         k.tolerance, i, k.count, k.scheme);
        }
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<double> v_;
    std::vector<double> out_;
    int64_t scheme_;
};

class InlineFluxBidirectional {
public:
    explicit InlineFluxBidirectional(int64_t scheme)
        : v_(withGhostCells()), out_(static_cast<std::size_t>(kElements)), scheme_(scheme) {}
    void iterate() {
        const double* v = v_.data() + 2;  // v[i] is v(i), i = -2 .. N + 2
        for (int64_t i = 1; i <= kElements; ++i) {
            Scalars k = scalars(scheme_);
            const double m2 = v[i - 2], m1 = v[i - 1], c = v[i];
            const double p1 = v[i + 1], p2 = v[i + 2];
            const double forward =
                gradient(m2, m1, c, p1, k.length, k.tolerance, i, k.count, k.scheme);
            const double backward = gradient(-p2, -p1, -c, -m1, k.length, k.tolerance,
                                             k.count - i, k.count, k.scheme);
            out_[static_cast<std::size_t>(i - 1)] = forward * k.weight + (1 - k.weight) * backward;
        }
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<double> v_;
    std::vector<double> out_;
    int64_t scheme_;
};

}  // namespace

void registerFlux() {
    // Every code of the limiter table and the first code outside it (the
    // fallback psi = 1), then one code with every element in a frame of its
    // own.
    struct Family {
        const char* entry;
        bool bidirectional;
        const char* baselineLabel;
        const char* target;
    };
    const Family families[] = {
        {"SU55IF_FLXLMTRE", false, "inline formula",
         "SU55IF_FLXLMTRE <= 1.5x inline formula per element"},
        {"SU55IF_FLXLMTREBD", true, "two inline formulas",
         "SU55IF_FLXLMTREBD <= 1.5x two inline formulas per element"},
    };
    for (const Family& fam : families) {
        const std::string entry = fam.entry;
        for (int64_t scheme = 0; scheme <= MORVANE_LIMITER_COUNT + 1; ++scheme) {
            const bool scattered = scheme == MORVANE_LIMITER_COUNT + 1;
            const int64_t code = scattered ? 7 : scheme;
            const std::string suffix = scattered ? "scattered/scheme:7" : "scheme:" + std::to_string(code);
            std::string size = "1000 el, scheme " + std::to_string(code);
            if (fam.bidirectional) size += ", w 0.75";
            if (scattered) size += ", own frames";

            Case base;
            base.name = "inline/" + entry.substr(7) + "/scheme:" + std::to_string(code);
            if (!scattered) {
                base.procedure = fam.baselineLabel;
                base.size = size;
                base.callsPerIteration = static_cast<double>(kElements);
                if (fam.bidirectional) addBaseline<InlineFluxBidirectional>(base, code);
                else addBaseline<InlineFlux>(base, code);
            }

            Case c;
            c.name = entry + "/" + suffix;
            c.procedure = entry;
            c.size = size;
            c.baseline = base.name;
            c.callsPerIteration = static_cast<double>(kElements);
            if (!scattered) {
                c.maxRatio = 1.5;
                c.targetText = fam.target;
            }
            addCase<FluxSweep>(c, {fam.entry}, fam.entry, code, fam.bidirectional, scattered);
        }
    }
}

}  // namespace morvane::bench
