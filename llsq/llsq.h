// The linear least-squares solver: Householder reduction with column
// pivoting and a back substitution that undoes the interchanges, in the
// shape of LAPACK's least-squares drivers (sizes, matrix and its leading
// dimension, right-hand side, solution, a workspace the caller hands in).
//
// Contract:
// - solve<Markers>(m, n, a, lda, b, x, ws) finds the x(1..n) that minimises
//   the sum over the equations i = 1..m of (sum_j A(i,j) x(j) - b(i))^2.
//   Arguments:
//     m    number of equations (rows of A, elements of b); m >= n.
//     n    number of unknowns (columns of A, elements of x), 0..max_unknowns.
//     a    the matrix, equation by equation: A(i, j) is a[(i-1)*lda + (j-1)],
//          so the n coefficients of one equation are adjacent (the transpose
//          of LAPACK's column order). Overwritten with the reduced system:
//          A(k, j), j > k, the off-diagonal part of row k of the triangular
//          factor; A(i, k), i >= k, the reflection vector of step k.
//     lda  the distance in doubles from one equation to the next, >= n.
//     b    the right-hand side b(1..m) as b[0..m-1]; overwritten with the
//          reduced right-hand side (1..n), then the residual's components.
//     x    the solution x(1..n) as x[0..n-1], x(j) the value of unknown j
//          whatever interchanges were made; nothing beyond n is touched.
//     ws   the solver's pivot record and work vector (Workspace); each call
//          writes every element it reads, so what an earlier call left
//          never matters, and the caller may read them afterwards.
// - It returns its Info, as LAPACK's INFO and a rank: info zero_matrix for
//   an all-zero matrix (or n or m 0), with x, a and b untouched (ws holds
//   the zero norms and the identity pivots) and rank 0; otherwise rank is
//   the number of reduction steps whose diagonal element is not zero, and
//   info is solved when that is n, rank_deficient when it is less. A
//   rank-deficient system is still back-substituted: its division by a
//   zero diagonal element is the caller's fault to find.
// - Markers is the build of the caller. Under runtime::TrappingMarkers or
//   runtime::PollingMarkers it runs under its own routine record, unit
//   "llsq": a fault of its arithmetic (division by zero, overflow, the
//   square root of NaN) is reported at its line in llsq.cpp, called from
//   the caller's statement, and the record is static: never two calls at
//   once. Under runtime::NoMarkers it keeps no record and reports nothing
//   (the square root is the instruction): the caller finds its faults in
//   the floating-point flags, and calls may run in any number of threads.
// - It allocates nothing, writes nothing, reads nothing outside the n
//   columns of the m equations, and knows nothing of the program that
//   calls it.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

namespace llsq {

constexpr std::int32_t max_unknowns = 20;

struct Workspace {
    // piv(k): the column interchanged with column k at step k, k itself if none.
    std::int32_t pivots[max_unknowns];
    // work(j), j <= n: squared norm of column j over the rows not yet reduced,
    // kept only to choose pivots; work(n + k): the diagonal element of step k.
    double norms[2 * max_unknowns];

    std::int32_t& piv(std::int32_t k) { return pivots[k - 1]; }
    double& work(std::int32_t k) { return norms[k - 1]; }
};

struct Info {
    enum Status : std::int32_t { solved = 0, zero_matrix = 1, rank_deficient = 2 };
    Status info;
    std::int32_t rank;
};

template <class Markers>
Info solve(std::int32_t m, std::int32_t n, double* a, std::int32_t lda, double* b, double* x, Workspace& ws);

extern template Info solve<runtime::TrappingMarkers>(std::int32_t, std::int32_t, double*, std::int32_t, double*,
                                                   double*, Workspace&);
extern template Info solve<runtime::PollingMarkers>(std::int32_t, std::int32_t, double*, std::int32_t, double*,
                                                  double*, Workspace&);
extern template Info solve<runtime::NoMarkers>(std::int32_t, std::int32_t, double*, std::int32_t, double*,
                                             double*, Workspace&);

}  // namespace llsq
