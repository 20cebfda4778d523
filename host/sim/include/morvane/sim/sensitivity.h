// SPDX-License-Identifier: Apache-2.0
// Derivatives of the cyclic steady state of the simulated moving bed with
// respect to its operating point.  At the fixed point x* = M(x*, p) of one
// switch interval turned by a column, the sensitivity to a parameter p_k
// solves
//   (I - M_x) x_k = M_k,
// the same linearised system as a Newton step of the steady state, by the
// same restarted GMRES; M_k comes from central differences of one interval
// at p_k +- h.  A figure F of the steady interval (a purity, a recovery,
// the productivity, the desorbent spent) then changes by
//   dF/dp_k = F_x x_k + F_k,
// the central difference of one interval from x* +- h x_k at p_k +- h.
#pragma once

#include <morvane/sim/smb.h>

#include <string>
#include <vector>

namespace morvane::sim {

// The figures of a steady interval that an operating point is judged by.
struct SmbFigures {
    double extractPurity = 0, raffinatePurity = 0;
    double extractRecovery = 0, raffinateRecovery = 0;
    double productivity = 0;  // mol / (m3 s), as productionOf
    double desorbent = 0;     // m3 / mol, as productionOf
};

// The figures of one interval's row for the case (its flows and columns).
SmbFigures figuresOf(const SmbCase& m, const SmbCycle& row);

struct SmbSensitivity {
    std::string error;               // non-empty: no derivative stands
    std::vector<std::string> names;  // "m1".."m4" and, when asked, "switch-time"
    std::vector<double> parameters;  // their values at the steady state
    std::vector<double> steps;       // the difference step h of each
    std::vector<SmbFigures> gradient;  // per parameter: d figure / d parameter
    SmbFigures value;                // the figures of the interval from x*
    int products = 0;                // Krylov products M_x v, all parameters
    int intervals = 0;               // switch intervals integrated, products included
    double residual = 0;             // the largest relative GMRES residual reached
    double seconds = 0;
};

// The derivatives of the figures of a steady state solved directly
// (`solved`, by solveSmb for `m`: its reported run's numerics and fixed
// point) with respect to m1..m4 and, with `switchTime`, the switch time
// at fixed m-values (every flow then scales with 1 / t_s).
SmbSensitivity smbSensitivity(const SmbCase& m, const SmbResult& solved, const SimContext& context,
                              bool switchTime);

// The case with its operating point given as m-values (and a switch time):
// the flows follow from them.
SmbCase withOperatingPoint(const SmbCase& m, const double (&mValues)[4], double switchTime);

}  // namespace morvane::sim
