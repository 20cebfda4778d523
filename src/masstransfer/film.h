// SPDX-License-Identifier: Apache-2.0
// Film mass-transfer coefficient of a particle in a flowing fluid, from the
// Sherwood-number correlation
//
//     Sh = 2 + Sc^(1/3) Re^0.6,     k = Sh D / (2 a),
//
// the diffusion limit 2 of a sphere in a stagnant fluid plus a convective
// term with the factor 1.  Re = u dp rho / mu and Sc = mu / (rho Dm) are
// formed in SI units from the host's inputs:
//
//     a   particle radius        cm       dp = (a 0.01) 2            m
//     D   molecular diffusivity  cm2/min  Dm = (D 0.0001) / 60       m2/s
//     mu  dynamic viscosity      Pa s     (mPa s for PFILMMTC2)
//     rho fluid density          kg/m3
//     u   fluid velocity         cm/min   (|u| 0.01) / 60            m/s
//
// and the coefficient k comes out in cm/min.
//
// The correlation entries take the first six slots only and count their
// offsets from 0: input k is cell inputOffsets[k] of `inputs` with the first
// cell at 0, the result goes to element outputOffsets[1] of `outputs`
// counted the same way.
#pragma once

#include <cstdint>

namespace morvane::masstransfer {

// Below this, Re or Sc counts as zero and Sh is the stagnant-fluid limit 2.
inline constexpr double kNegligible = 1e-10;

// Sh from Re and Sc.  The thresholds are strict (exactly 1e-10 takes the
// correlation), and a NaN takes the correlation and passes through.
double sherwoodNumber(double reynolds, double schmidt);

// k in cm/min from a (cm), D (cm2/min), mu (Pa s), rho (kg/m3), u (cm/min).
// No input is checked: IEEE values pass through.
double filmCoefficient(double radius, double diffusivity, double viscosity,
                       double density, double velocity);

}  // namespace morvane::masstransfer
