// SPDX-License-Identifier: Apache-2.0
// Cyclic port and zone management of a multi-column process: the loop has
// N ports numbered 1..N, and at every switch all real ports (feeds and
// draws) move together from their port to the next one, port N wrapping to
// port 1.
//
// This header holds the integer arithmetic the four procedures share (the
// switch count, the position after k switches, the rounding of a double that
// stands for a port number), written so that no input, however extreme, can
// reach an undefined conversion or a signed overflow, and the bodies of the
// four procedures.
#pragma once

#include "frame/frame.h"

#include <cmath>
#include <cstdint>

namespace morvane::ports {

// 2^63, exact in double.  A double d converts to int64_t without undefined
// behaviour exactly when -2^63 - 1 < d < 2^63.
inline constexpr double kTwoTo63 = 9223372036854775808.0;

// Number of completed switch intervals at `time`: time / switchInterval in
// doubles, truncated toward zero.  No switch has happened while `holdFlag`
// is non-zero or when the interval is exactly zero.  A quotient that no
// 64-bit count can hold (NaN, an infinity, a value outside [-2^63, 2^63))
// also counts as no switch, so the host sees the initial layout rather than an
// arbitrary one.
inline int64_t switchCount(double time, double switchInterval, int64_t holdFlag) {
    if (holdFlag != 0 || switchInterval == 0.0) return 0;
    const double quotient = time / switchInterval;
    if (quotient >= -kTwoTo63 && quotient < kTwoTo63) return static_cast<int64_t>(quotient);
    return 0;
}

// Port of a real port that started on port p (1 <= p <= n) after k switches:
// ((k + p - 1) mod n) + 1 with the remainder taken in 0..n-1, so that a
// negative count moves the real ports backwards around the loop and every
// result is a port of the loop.  The sum k + p - 1 is never formed: it would
// overflow for k near the 64-bit limits.  Requires n >= 1.
inline int64_t cyclicPosition(int64_t k, int64_t p, int64_t n) {
    int64_t shift = k % n;  // n >= 1: no overflow, |shift| < n
    if (shift < 0) shift += n;
    const int64_t start = p - 1;      // 0..n-1
    const int64_t room = n - start;   // steps from p to the wrap, 1..n
    return (shift >= room ? shift - room : shift + start) + 1;
}

// Port number a double stands for: the nearest integer, halves away from
// zero (2.5 -> 3, 0.5 -> 1, -0.5 -> -1).  NaN, infinities and values whose
// rounding lies outside (-2^63, 2^63) give 0, which is no port of any loop,
// so such a position is connected to nothing.  The range is symmetric, so the
// magnitude of every result is representable.
//
// The rounding is done here rather than by std::round: some runtimes (the
// MinGW one among them) compute round(x) as floor(x + 0.5), which rounds
// 0.49999999999999994 up to 1.  x - trunc(x) is exact for every double, so
// comparing it with 0.5 decides the half correctly.
inline double roundHalfAwayFromZero(double x) {
    const double t = std::trunc(x);
    return std::fabs(x - t) >= 0.5 ? t + std::copysign(1.0, x) : t;
}

inline int64_t roundPort(double position) {
    const double r = roundHalfAwayFromZero(position);
    if (r > -kTwoTo63 && r < kTwoTo63) return static_cast<int64_t>(r);
    return 0;
}

// The largest number of zones (real ports of both groups together) that the
// zone configuration handles.
inline constexpr int64_t kMaxZones = 100;

// Current port of each of the `realPorts` real ports after the switches
// so far.  Checks the initial layout in every call mode (status -1, -2, -3
// with their records); writes `positions` in modes 0 and 4 and all-ones
// derivatives in modes 3 and 4.
void portSwitching(int64_t portCount, const frame::Input& initialPositions, int64_t realPorts,
                   double time, double switchInterval, int64_t holdFlag, double* positions,
                   int64_t* status, int64_t mode, const frame::DerivativeBlock& derivatives);

// Connection map of `realPorts` real ports to `ports` ports (1.0 where the
// rounded position of real port K is port J), stored with K fastest, in
// modes 0 and 4.  In modes 3 and 4 element (K, J) goes to row
// (J - 1) * realPorts + K of derivative column K, where that row and column
// lie inside the derivative array; nothing else of it is written.
void connectionMap(const frame::Input& positions, int64_t realPorts, int64_t ports,
                   double* map, int64_t mode, const frame::DerivativeBlock& derivatives);

// Zone flags of two groups of real ports.  Checks in every call mode that a
// real port started at port 1 (status -2) and that there are at most
// kMaxZones zones (status -3); writes the flags in modes 0 and 4 and
// all-zero derivatives in modes 3 and 4.
void zoneFlags(const frame::Input& initialFirst, const frame::Input& currentFirst,
               int64_t firstCount, const frame::Input& initialSecond,
               const frame::Input& currentSecond, int64_t secondCount, double* flagsFirst,
               double* flagsSecond, int64_t* status, int64_t mode,
               const frame::DerivativeBlock& derivatives);

// Indicator of the current step of a cycle of `stepCount` switches over
// `records` elements, in modes 0 and 4; all-zero derivatives in modes 3
// and 4.
void activeRecord(int64_t stepCount, double time, double switchInterval, int64_t holdFlag,
                  double* record, int64_t records, int64_t mode,
                  const frame::DerivativeBlock& derivatives);

}  // namespace morvane::ports
