// llsq: linear least squares by Householder reduction with column pivoting.
// Each step reflects the remaining column with the largest remaining squared
// norm onto the diagonal; a back substitution then undoes the interchanges
// as it goes.
//
// The helpers below are steps of llsq, not routines of their own: they run
// under llsq's routine record, so a traceback names their line in this file.
#include "llsq/llsq.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "runtime/mathfn.h"
#include "runtime/runtime.h"

namespace llsq {
namespace {

using std::int32_t;
using Record = runtime::RoutineRecord;

#if defined(MESFIT_CHECKED_INDEX)
inline void check_index(bool inside) {
    if (!inside)
        std::abort();
}
#else
inline void check_index(bool) {}
#endif

// The system of one call, indexed from 1 as the solver's steps are written.
struct System {
    int32_t neq, npar, lda;
    double* am;
    double* ym;
    double* xm;
    Workspace& ws;

    double& a(int32_t i, int32_t j) const {
        check_index(i >= 1 && i <= neq && j >= 1 && j <= npar);
        return am[static_cast<std::ptrdiff_t>(i - 1) * lda + (j - 1)];
    }
    double& y(int32_t i) const {
        check_index(i >= 1 && i <= neq);
        return ym[i - 1];
    }
    double& x(int32_t j) const {
        check_index(j >= 1 && j <= npar);
        return xm[j - 1];
    }
    int32_t& piv(int32_t k) const {
        check_index(k >= 1 && k <= npar);
        return ws.piv(k);
    }
    double& work(int32_t k) const {
        check_index(k >= 1 && k <= 2 * npar);
        return ws.work(k);
    }
};

// The square root of a run's solver reports a fault of its argument; the
// one without markers is the instruction, whose faults the caller finds in
// the flags.
template <class Markers>
double root(double x) {
    if constexpr (std::is_same_v<Markers, runtime::NoMarkers>)
        return std::sqrt(x);
    else
        return runtime::checked_sqrt(x);
}

// Squared norms over all equations; the first pivot is the largest, the
// lowest column winning a tie.
template <class Markers>
void column_norms(Record& rec_, const System& s_, int32_t& kmax, double& dmax) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    STMT; dmax = 0.0;
    for (int32_t j = 1; j <= s_.npar; ++j) {
        STMT; s_.piv(j) = j;
        STMT; double s = 0.0;
        for (int32_t i = 1; i <= s_.neq; ++i) {
            STMT; s = s + a(i, j) * a(i, j);
        }
        STMT; s_.work(j) = s;
        STMT; if (s > dmax) { dmax = s; kmax = j; }
    }
}

// Rows 1..k-1 are left in place: each holds a row of the triangular factor
// in the column order of its own step, which the back substitution relies on.
template <class Markers>
void interchange(Record& rec_, const System& s_, int32_t k, int32_t kmax) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    STMT; std::swap(s_.work(k), s_.work(kmax));
    for (int32_t i = k; i <= s_.neq; ++i) {
        STMT; std::swap(a(i, k), a(i, kmax));
    }
}

// The norm of the pivot column taken afresh; the downdated work(k) has lost
// too many digits to serve as sigma.
template <class Markers>
double pivot_norm(Record& rec_, const System& s_, int32_t k) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    STMT; double s = 0.0;
    for (int32_t i = k; i <= s_.neq; ++i) {
        STMT; s = s + a(i, k) * a(i, k);
    }
    STMT; return root<Markers>(s);
}

// Applies reflection k to the columns right of k and picks the next pivot
// from the downdated norms. Strict comparison: a norm that rounding has made
// zero or negative is never chosen, and kmax then keeps its value.
template <class Markers>
void reduce_columns(Record& rec_, const System& s_, int32_t k, double beta, int32_t& kmax) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    auto work = [&](int32_t j) -> double& { return s_.work(j); };
    STMT; double dmax = 0.0;
    for (int32_t j = k + 1; j <= s_.npar; ++j) {
        STMT; double s = 0.0;
        for (int32_t i = k; i <= s_.neq; ++i) {
            STMT; s = s + a(i, k) * a(i, j);
        }
        STMT; s = beta * s;
        for (int32_t i = k; i <= s_.neq; ++i) {
            STMT; a(i, j) = a(i, j) - s * a(i, k);
        }
        STMT; work(j) = work(j) - a(k, j) * a(k, j);
        STMT; if (work(j) > dmax) { dmax = work(j); kmax = j; }
    }
}

template <class Markers>
void reduce_rhs(Record& rec_, const System& s_, int32_t k, double beta) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    auto y = [&](int32_t i) -> double& { return s_.y(i); };
    STMT; double s = 0.0;
    for (int32_t i = k; i <= s_.neq; ++i) {
        STMT; s = s + a(i, k) * y(i);
    }
    STMT; s = beta * s;
    for (int32_t i = k; i <= s_.neq; ++i) {
        STMT; y(i) = y(i) - s * a(i, k);
    }
}

// Row r of the factor is in the column order of step r. Undoing the exchange
// of step r right after component r is found leaves x(r..npar) in the order
// of step r-1, and after r = 1 in parameter order.
template <class Markers>
void back_substitute(Record& rec_, const System& s_) {
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    auto x = [&](int32_t j) -> double& { return s_.x(j); };
    auto work = [&](int32_t j) -> double& { return s_.work(j); };
    auto piv = [&](int32_t j) -> int32_t& { return s_.piv(j); };
    const int32_t npar = s_.npar;
    STMT; x(npar) = s_.y(npar) / work(2 * npar);
    for (int32_t r = npar - 1; r >= 1; --r) {
        STMT; double t = s_.y(r);
        for (int32_t j = r + 1; j <= npar; ++j) {
            STMT; t = t - a(r, j) * x(j);
        }
        STMT; t = t / work(npar + r);
        STMT; x(r) = x(piv(r));
        STMT; x(piv(r)) = t;
    }
}

}  // namespace

template <class Markers>
Info solve(int32_t m, int32_t n, double* am, int32_t lda, double* b, double* xm, Workspace& ws) {
    ROUTINE("llsq");
    check_index(n >= 0 && n <= max_unknowns && lda >= n);
    const System s_{m, n, lda, am, b, xm, ws};
    auto a = [&](int32_t i, int32_t j) -> double& { return s_.a(i, j); };
    int32_t kmax = 0;
    double dmax = 0.0;
    STMT; column_norms<Markers>(rec_, s_, kmax, dmax);
    STMT; if (!(dmax > 0.0)) return {Info::zero_matrix, 0};
    STMT; double sigma = root<Markers>(dmax);
    // Steps whose column had nothing left: the rank falls short by each.
    int32_t short_of_rank = 0;
    for (int32_t k = 1; k <= n; ++k) {
        // A search that found no positive norm left kmax at an earlier step's
        // column; this step then makes no interchange and records k itself.
        STMT; if (kmax < k) kmax = k;
        STMT; if (k < kmax) interchange<Markers>(rec_, s_, k, kmax);
        STMT; if (k > 1) sigma = pivot_norm<Markers>(rec_, s_, k);
        STMT; double t = a(k, k);
        STMT; if (t < 0.0) sigma = -sigma;
        STMT; s_.piv(k) = kmax;
        STMT; a(k, k) = t + sigma;
        STMT; double beta = 1.0 / (sigma * (t + sigma));
        STMT; s_.work(n + k) = -sigma;
        if (sigma == 0.0) [[unlikely]]
            ++short_of_rank;
        STMT; if (k < n) reduce_columns<Markers>(rec_, s_, k, beta, kmax);
        STMT; reduce_rhs<Markers>(rec_, s_, k, beta);
    }
    STMT; back_substitute<Markers>(rec_, s_);
    if (short_of_rank != 0) [[unlikely]]
        return {Info::rank_deficient, n - short_of_rank};
    return {Info::solved, n};
}

template Info solve<runtime::TrappingMarkers>(int32_t, int32_t, double*, int32_t, double*, double*, Workspace&);
template Info solve<runtime::PollingMarkers>(int32_t, int32_t, double*, int32_t, double*, double*, Workspace&);
template Info solve<runtime::NoMarkers>(int32_t, int32_t, double*, int32_t, double*, double*, Workspace&);

}  // namespace llsq
