// The real power against the C library's pow on the program's case (bases
// from 0.05 to 50, exponent -0.887) and on random exponents; and each of
// its variants that this machine runs.
#include "realpow/realpow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "realpow/realpow_variants.h"

namespace {

// Being a power of two, this lets the index i % count reduce to a bit mask, so stepping through
// the inputs adds little to the measured time.
constexpr std::size_t count = 1024;

struct Inputs {
    std::vector<double> b, e;
};

// Bases log-uniform in [0.05, 50]; exponents -0.887 or uniform in [-4, 4].
const Inputs& inputs(bool random_exponent) {
    // Both sets are built together on the first call. The benchmarks fetch their set before the
    // timed loop, so neither the random draws nor the check of this static is measured, and the
    // fixed seeds give every function the same inputs.
    static const Inputs sets[2] = {
        [] {
            std::mt19937_64 rng(1);
            // Drawing the logarithm gives each factor of the range equal weight: about half of the
            // bases fall below sqrt(0.05 * 50) = 1.58. A plain uniform draw would put only about 3
            // % of them there.
            std::uniform_real_distribution<double> lb(std::log(0.05), std::log(50.0));
            Inputs in;
            for (std::size_t i = 0; i < count; ++i) {
                in.b.push_back(std::exp(lb(rng)));
                in.e.push_back(-0.887);
            }
            return in;
        }(),
        [] {
            std::mt19937_64 rng(2);
            std::uniform_real_distribution<double> lb(std::log(0.05), std::log(50.0)), ue(-4.0, 4.0);
            Inputs in;
            for (std::size_t i = 0; i < count; ++i) {
                in.b.push_back(std::exp(lb(rng)));
                in.e.push_back(ue(rng));
            }
            return in;
        }(),
    };
    return sets[random_exponent ? 1 : 0];
}

void BM_real_power(benchmark::State& state) {
    const Inputs& in = inputs(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        double r;
        bool ok = realpow::real_power(in.b[i % count], in.e[i % count], r);
        // Both the flag and the power are kept alive; otherwise the compiler could drop work whose
        // result nobody reads.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_real_power)->ArgName("random_e")->Arg(0)->Arg(1);

// The function is a template argument rather than a run-time pointer, so each variant gets its own
// loop with a direct call.
template <bool (*Power)(double, double, double&)>
void BM_variant(benchmark::State& state) {
    const Inputs& in = inputs(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        double r;
        bool ok = Power(in.b[i % count], in.e[i % count], r);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_variant<realpow::variant::generic>)->Name("BM_real_power_generic")->ArgName("random_e")->Arg(0)->Arg(1);
BENCHMARK(BM_variant<realpow::variant::accurate>)->Name("BM_real_power_accurate")->ArgName("random_e")->Arg(0)->Arg(1);

void BM_real_power_fused(benchmark::State& state) {
    // This test must precede the loop: where it fails, the fused variant is never called and the
    // report shows the message instead of a time.
    if (!realpow::variant::fused_available()) {
        state.SkipWithError("no fused multiply-add on this processor");
        return;
    }
    BM_variant<realpow::variant::fused>(state);
}
BENCHMARK(BM_real_power_fused)->ArgName("random_e")->Arg(0)->Arg(1);

void BM_std_pow(benchmark::State& state) {
    const Inputs& in = inputs(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        double r = std::pow(in.b[i % count], in.e[i % count]);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_std_pow)->ArgName("random_e")->Arg(0)->Arg(1);

// Dependent calls: each base depends on the previous result, so the
// latency of one call shows rather than the throughput of many.
void BM_real_power_chained(benchmark::State& state) {
    const Inputs& in = inputs(false);
    std::size_t i = 0;
    double carry = 0.0;
    for (auto _ : state) {
        double r;
        realpow::real_power(in.b[i % count] + carry, -0.887, r);
        // The largest power, 0.05^-0.887, is about 14.3, so carry stays near 1.2e-23. Half a unit
        // in the last place of 0.05 is about 3.5e-18, so adding carry leaves the base unchanged,
        // yet the processor must wait for r before it can start the next call.
        carry = r * 0x1p-80;
        ++i;
    }
    benchmark::DoNotOptimize(carry);
}
BENCHMARK(BM_real_power_chained);

// It pays for the same addition and multiplication per step as the chained real_power, so the two
// times differ by the power functions alone.
void BM_std_pow_chained(benchmark::State& state) {
    const Inputs& in = inputs(false);
    std::size_t i = 0;
    double carry = 0.0;
    for (auto _ : state) {
        double r = std::pow(in.b[i % count] + carry, -0.887);
        carry = r * 0x1p-80;
        ++i;
    }
    benchmark::DoNotOptimize(carry);
}
BENCHMARK(BM_std_pow_chained);

}  // namespace

BENCHMARK_MAIN();
