// The least-squares solver of mesfit.
#pragma once

namespace mesfit {

// Solves the first `neq` equations of `design` and `rhs` of the shared block
// for the `npar` unknowns, by Householder reduction with column pivoting;
// the result goes to `solution`(1..npar). `design` and `rhs` are overwritten.
void llsq();

}  // namespace mesfit
