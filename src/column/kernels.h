// SPDX-License-Identifier: Apache-2.0
// Small dense kernels of the column discretization: Gauss-Legendre nodes and
// weights on [0, 1], LU factorisation with scaled partial pivoting, the solve
// from those factors, and the inverse of a matrix.
//
// Conventions: arrays are passed by their first element and indexed from 1
// in the comments; matrices are stored column by column, element (i, j) of a
// matrix with leading dimension ld at position (j - 1) * ld + i, and only the
// leading n x n block is read or written.  Orders below 1 do nothing.
//
// The kernels hold no state of their own.  Every factorisation works in
// scale storage that its caller provides, so there is no limit on the order
// and any number of factorisations may run on different threads at once.
#pragma once

#include <cstdint>

namespace morvane::column {

// The pivot that replaces an exact zero on the diagonal: 1e-20 rounded to
// single precision.  It keeps the factorisation and the solve going on a
// singular matrix, which then yields very large entries instead of an error.
inline constexpr double kZeroPivot = 9.999999682655225e-21;

// Nodes x(1..n) of the n-point Gauss-Legendre rule mapped to [0, 1], in
// ascending order, and their weights w(1..n), which sum to 1.  The rule
// integrates every polynomial of degree up to 2n - 1 exactly.
void GAUSS_LEGENDRE(double* x, double* w, int64_t n);

// Replaces a by its LU factors with scaled partial pivoting: the strict lower
// triangle holds the multipliers of a unit lower-triangular L, the diagonal
// and upper triangle hold U, and L * U equals a with its rows exchanged as
// recorded in piv (after step j, row j was exchanged with row piv(j)).
// d = +1.0 for an even number of exchanges, -1.0 for an odd one.  scale is
// working storage of n doubles; its content afterwards has no meaning.
void LU_FACTOR(double* a, int64_t n, int64_t ld, int64_t* piv, double& d, double* scale);

// Replaces b(1..n) by the solution of the system whose factors LU_FACTOR
// left in a and piv (the system as it stood before the row exchanges).
void LU_SOLVE(const double* a, int64_t n, int64_t ld, const int64_t* piv, double* b);

// r = inverse of a (leading dimensions lda and ldr); a is left holding its
// factored form.  Allocates two vectors of n entries, so it may throw
// std::bad_alloc; it writes r only after both are in hand.
void MATRIX_INVERSE(double* a, double* r, int64_t lda, int64_t ldr, int64_t n);

}  // namespace morvane::column
