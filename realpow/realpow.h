// The real power b^e of a positive base, the same to the last bit on every
// machine.
//
// Contract:
// - For a positive finite base b and a finite exponent e, real_power gives
//   the double nearest to the exact value of b^e (ties to even), subnormal
//   results and zero included, and returns true. The only exception is an
//   exact value that lies within about 2^-89 of its own size of a rounding
//   boundary without being on it, with an exponent that is not q/2^s
//   (|q| <= 64, s <= 5: those are decided exactly); for results within
//   about 2^-30 of 1, decided through logarithms known to 2^-103, only a
//   value within 2^-126 of the boundary is left. Such an input would be
//   one ulp off, the same on every machine; none is known. Exact values,
//   ties included, are always rounded correctly.
// - e == 0 and b == 1 give exactly 1.0.
// - When the correctly rounded result would be beyond the range of doubles
//   (b^e >= 2^1024 - 2^970), it returns false and leaves `result` untouched;
//   the caller reports the overflow.
// - It is built from IEEE additions, subtractions, multiplications,
//   comparisons and integer operations on the bits alone, evaluated in
//   source order (the compiler contracts nothing into fused multiply-adds;
//   no library mathematical function): the same inputs give the same bits
//   on every IEEE machine, whatever its C library.
// - Where the processor has fused multiply-add instructions, a cheaper
//   first attempt uses them, written out one by one: each is the IEEE
//   fused operation, rounded once, so it too gives the same bits on every
//   machine that runs it. Each first attempt (with or without them) returns
//   a result only when its proven error bound shows that it is the
//   correctly rounded one; every other case goes to the one accurate
//   evaluation that all machines run. So which attempt runs never shows in
//   the result, the exception above included.
// - It raises no division by zero, overflow or invalid operation, so it is
//   safe with those traps armed; it may raise inexact and underflow.
// - A zero, negative, infinite or NaN base, or a non-finite exponent, is
//   outside the contract: the caller deals with those before calling.
#pragma once

namespace realpow {

bool real_power(double b, double e, double& result);

}  // namespace realpow
