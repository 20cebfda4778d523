// SPDX-License-Identifier: Apache-2.0
// Orthogonal-collocation matrices of a column scaled to [0, 1].
//
// For N points x(1..N) -- 0, the N - 2 Gauss-Legendre nodes of [0, 1] in
// ascending order, and 1 -- the first-derivative matrix A and the
// second-derivative matrix B map the values y(j) of a polynomial of degree
// below N at the points to its first and second derivatives there:
//     y'(x_i) = sum_j A(i, j) y(j),   y''(x_i) = sum_j B(i, j) y(j).
// They depend on N alone, so a build is cached in the host's workspace and
// later calls copy it out.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace morvane::column {

// The first workspace entry once the cache is built.  A mark not greater
// than kUnbuiltMark (the host's zeroed workspace) asks for a build, and so
// does kRowOrderMark, the mark of the row-by-row cache that earlier
// releases wrote (read in column order it would give the transposed
// matrices); any other value, and NaN, counts as built.
inline constexpr double kBuiltMark = 2000.0;
inline constexpr double kRowOrderMark = 1000.0;
inline constexpr double kUnbuiltMark = 1e-10;

// Entries of the collocation cache for n points: the mark, the points, A and
// B column by column with leading dimension n (2n^2 + n + 1); 0 when n < 1
// or the count does not fit a 64-bit integer.
int64_t collocationCacheLength(int64_t n);

// The body of SU55IF_COL_MAT.  a and b are the column-by-column outputs with
// leading dimensions ldA and ldB, x the points, n their number.
//
// - n < 1, leading dimensions below n, or sizes whose arithmetic would
//   overflow: nothing is written at all.
// - workspaceLength >= collocationCacheLength(n): the cache in workspace is
//   built if its mark asks for it (in every call mode) and copied out in
//   modes 0 and 4.
// - a shorter workspace is neither read nor written: modes 0 and 4 build
//   straight into the outputs.
// - modes 3 and 4 set the derivative block to zero.
// The outputs are written in modes 0 and 4 only.  A build allocates its
// working storage (about 4n^2 doubles) before it writes anything, so when
// the allocation throws, nothing has been written.
void collocationMatrices(double* a, int64_t ldA, double* b, int64_t ldB, double* x, int64_t n,
                         double* workspace, int64_t workspaceLength,
                         const frame::DerivativeBlock& derivatives, int64_t mode);

}  // namespace morvane::column
