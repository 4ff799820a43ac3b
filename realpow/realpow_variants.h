// The ways the real power is computed, for the tests and benchmarks that
// check each of them. The program calls real_power alone (realpow/realpow.h).
//
// Contract: every variant gives exactly what real_power promises, the same
// bits for the same inputs; they differ only in speed.
// - accurate: the accurate evaluation alone, the one every machine runs
//   where a first attempt cannot tell the rounding for sure.
// - generic: the first attempt from plain IEEE operations, then the
//   accurate evaluation where needed; runs everywhere.
// - fused: the first attempt with fused multiply-adds, then the same
//   accurate evaluation; only where fused_available() is true.
// real_power is `fused` where that is available and `generic` elsewhere.
#pragma once

namespace realpow::variant {

bool accurate(double b, double e, double& result);
bool generic(double b, double e, double& result);
bool fused(double b, double e, double& result);
bool fused_available();

}  // namespace realpow::variant
