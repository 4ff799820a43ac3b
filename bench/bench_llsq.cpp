// llsq on the system of one fit iteration (one parameter, 99 measurements
// and the damping equation) and on a full system of 20 columns and 1000
// equations. Each iteration reloads the system, which the solver overwrites.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "common/shared.h"
#include "mesfit/mesfit.h"

namespace {

using common::blk;

void run(benchmark::State& state, int npar, int neq) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    blk.npar = npar;
    blk.neq = neq;
    for (int i = 1; i <= neq; ++i) {
        for (int j = 1; j <= npar; ++j)
            blk.design(i, j) = normal(rng);
        blk.rhs(i) = normal(rng);
    }
    static decltype(blk.design) design;
    static decltype(blk.rhs) rhs;
    design = blk.design;
    rhs = blk.rhs;
    for (auto _ : state) {
        std::memcpy(blk.design.v, design.v, sizeof(double) * common::max_par * neq);
        std::memcpy(blk.rhs.v, rhs.v, sizeof(double) * neq);
        mesfit::llsq();
        benchmark::DoNotOptimize(blk.solution.v[0]);
    }
}

void BM_llsq_fit_iteration(benchmark::State& state) { run(state, 1, 100); }
void BM_llsq_20_by_1000(benchmark::State& state) { run(state, 20, 1000); }

}  // namespace

BENCHMARK(BM_llsq_fit_iteration);
BENCHMARK(BM_llsq_20_by_1000);
BENCHMARK_MAIN();
