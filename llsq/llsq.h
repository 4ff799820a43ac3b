// The least-squares solver of mesfit.
#pragma once

#include <cstdint>

#include "common/shared.h"

namespace llsq {
namespace MESFIT_BUILD {

// Solves the first `neq` equations of `design` and `rhs` of the shared block
// for the `npar` unknowns, by Householder reduction with column pivoting;
// the result goes to `solution`(1..npar), solution(j) being the value for
// parameter j. `design` and `rhs` are overwritten with the reduced system.
// An all-zero matrix (or npar or neq 0) writes "  MATRIX IS ZERO" to the
// screen and returns with `solution` untouched. Needs npar <= 20,
// neq <= 1000 and neq >= npar.
void llsq();

// For tests only: what the last call left in the solver's own state.
// llsq_pivot(k), k = 1..20: the column interchanged with column k at step k.
// llsq_work(k), k = 1..40: 1..npar the (downdated) squared column norms,
// npar+1..2*npar the diagonal of the triangular factor.
std::int32_t llsq_pivot(std::int32_t k);
double llsq_work(std::int32_t k);

#if defined(MESFIT_FUZZ)
// Fuzz build only, between two runs in one process: the solver's own state
// as at program start (zero).
void llsq_reset();
#endif

}  // namespace MESFIT_BUILD
using namespace MESFIT_BUILD;
}  // namespace llsq
