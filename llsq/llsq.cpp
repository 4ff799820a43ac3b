// llsq: linear least squares by Householder reduction with column pivoting.
// Each step reflects the remaining column with the largest remaining squared
// norm onto the diagonal; a back substitution then undoes the interchanges
// as it goes.
//
// The helpers below are steps of llsq, not routines of their own: they run
// under llsq's routine record, so a traceback names their line in this file.
#include "llsq/llsq.h"

#include <cstdint>
#include <utility>

#include "common/shared.h"
#include "runtime/mathfn.h"
#include "recio/record.h"
#include "runtime/runtime.h"

namespace llsq {
namespace MESFIT_BUILD {
namespace {

// The solver works on the program's shared block and its tables.
using namespace common;
using std::int32_t;
using Record = runtime::RoutineRecord;

// piv(k): the column interchanged with column k at step k, k itself if none.
Table<int32_t, max_par> piv;
// work(j), j <= npar: squared norm of column j over the rows not yet reduced,
// kept only to choose pivots; work(npar + k): diagonal element of step k.
Table<double, 2 * max_par> work;

// Squared norms over all equations; the first pivot is the largest, the
// lowest column winning a tie.
void column_norms(Record& rec_, int32_t& kmax, double& dmax) {
    auto& a = common::blk.design;
    STMT; dmax = 0.0;
    for (int32_t j = 1; j <= common::blk.npar; ++j) {
        STMT; piv(j) = j;
        STMT; double s = 0.0;
        for (int32_t i = 1; i <= common::blk.neq; ++i) {
            STMT; s = s + a(i, j) * a(i, j);
        }
        STMT; work(j) = s;
        STMT; if (s > dmax) { dmax = s; kmax = j; }
    }
}

// Rows 1..k-1 are left in place: each holds a row of the triangular factor
// in the column order of its own step, which the back substitution relies on.
void interchange(Record& rec_, int32_t k, int32_t kmax) {
    auto& a = common::blk.design;
    STMT; std::swap(work(k), work(kmax));
    for (int32_t i = k; i <= common::blk.neq; ++i) {
        STMT; std::swap(a(i, k), a(i, kmax));
    }
}

// The norm of the pivot column taken afresh; the downdated work(k) has lost
// too many digits to serve as sigma.
double pivot_norm(Record& rec_, int32_t k) {
    auto& a = common::blk.design;
    STMT; double s = 0.0;
    for (int32_t i = k; i <= common::blk.neq; ++i) {
        STMT; s = s + a(i, k) * a(i, k);
    }
    STMT; return runtime::checked_sqrt(s);
}

// Applies reflection k to the columns right of k and picks the next pivot
// from the downdated norms. Strict comparison: a norm that rounding has made
// zero or negative is never chosen, and kmax then keeps its value.
void reduce_columns(Record& rec_, int32_t k, double beta, int32_t& kmax) {
    auto& a = common::blk.design;
    STMT; double dmax = 0.0;
    for (int32_t j = k + 1; j <= common::blk.npar; ++j) {
        STMT; double s = 0.0;
        for (int32_t i = k; i <= common::blk.neq; ++i) {
            STMT; s = s + a(i, k) * a(i, j);
        }
        STMT; s = beta * s;
        for (int32_t i = k; i <= common::blk.neq; ++i) {
            STMT; a(i, j) = a(i, j) - s * a(i, k);
        }
        STMT; work(j) = work(j) - a(k, j) * a(k, j);
        STMT; if (work(j) > dmax) { dmax = work(j); kmax = j; }
    }
}

void reduce_rhs(Record& rec_, int32_t k, double beta) {
    auto& a = common::blk.design;
    auto& y = common::blk.rhs;
    STMT; double s = 0.0;
    for (int32_t i = k; i <= common::blk.neq; ++i) {
        STMT; s = s + a(i, k) * y(i);
    }
    STMT; s = beta * s;
    for (int32_t i = k; i <= common::blk.neq; ++i) {
        STMT; y(i) = y(i) - s * a(i, k);
    }
}

// Row r of the factor is in the column order of step r. Undoing the exchange
// of step r right after component r is found leaves x(r..npar) in the order
// of step r-1, and after r = 1 in parameter order.
void back_substitute(Record& rec_) {
    auto& a = common::blk.design;
    auto& x = common::blk.solution;
    const int32_t npar = common::blk.npar;
    STMT; x(npar) = common::blk.rhs(npar) / work(2 * npar);
    for (int32_t r = npar - 1; r >= 1; --r) {
        STMT; double t = common::blk.rhs(r);
        for (int32_t j = r + 1; j <= npar; ++j) {
            STMT; t = t - a(r, j) * x(j);
        }
        STMT; t = t / work(npar + r);
        STMT; x(r) = x(piv(r));
        STMT; x(piv(r)) = t;
    }
}

}  // namespace

void llsq() {
    ROUTINE("llsq");
    auto& a = common::blk.design;
    int32_t kmax = 0;
    double dmax = 0.0;
    STMT; column_norms(rec_, kmax, dmax);
    STMT; if (!(dmax > 0.0)) {
        STMT; recio::write(recio::screen(), "('  MATRIX IS ZERO')");
        return;
    }
    STMT; double sigma = runtime::checked_sqrt(dmax);
    for (int32_t k = 1; k <= common::blk.npar; ++k) {
        // A search that found no positive norm left kmax at an earlier step's
        // column; this step then makes no interchange and records k itself.
        STMT; if (kmax < k) kmax = k;
        STMT; if (k < kmax) interchange(rec_, k, kmax);
        STMT; if (k > 1) sigma = pivot_norm(rec_, k);
        STMT; double t = a(k, k);
        STMT; if (t < 0.0) sigma = -sigma;
        STMT; piv(k) = kmax;
        STMT; a(k, k) = t + sigma;
        STMT; double beta = 1.0 / (sigma * (t + sigma));
        STMT; work(common::blk.npar + k) = -sigma;
        STMT; if (k < common::blk.npar) reduce_columns(rec_, k, beta, kmax);
        STMT; reduce_rhs(rec_, k, beta);
    }
    STMT; back_substitute(rec_);
}

int32_t llsq_pivot(int32_t k) { return piv(k); }
double llsq_work(int32_t k) { return work(k); }

#if defined(MESFIT_FUZZ)
void llsq_reset() {
    piv = {};
    work = {};
}
#endif

}  // namespace MESFIT_BUILD
}  // namespace llsq
