// The cost of the routine records and statement markers: the statements of
// the fit's inner loop (one residual evaluation over 50 measurements, with
// both model terms and their powers) compiled once with the records and
// markers and once without, and the marked version again with the flag
// polling of machines without traps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <type_traits>

#include "runtime/mathfn.h"
#include "runtime/runtime.h"

namespace {

constexpr int nmeas = 50;

struct Data {
    double a[nmeas], c[nmeas], v1[nmeas], v2[nmeas], v3[nmeas], shift[nmeas], rhs[nmeas];
    std::int32_t n[nmeas];
    double p1 = 0.592, p2 = 0.698, p3 = 23.0, p4 = -0.887, p5 = 0.18;
    double sumsq = 0.0;
};

// The values keep the base in model_term positive, as a fractional power needs. Times w, that base
// is at least 0.592 * 0.12 + 0.08 / 2 - 0.698 * 0.126 = 0.023. Keep this in mind when changing a
// range.
Data make_data() {
    Data d;
    for (int j = 0; j < nmeas; ++j) {
        d.a[j] = 100.0 + 13.0 * (j % 3);
        d.c[j] = 2.5 + 0.25 * (j % 3);
        d.v1[j] = 120.0 + 7.0 * j;
        d.v2[j] = 300.0 + 5.0 * j;
        d.v3[j] = 80.0 + 3.0 * j;
        d.shift[j] = 1.5 * j - 30.0;
        d.n[j] = j % 4;
    }
    return d;
}

Data data = make_data();

// Accepts the record and ignores it, so that the declaration of scope compiles unchanged in the
// unmarked version.
struct NoScope {
    explicit NoScope(runtime::RoutineRecord&) {}
};

template <bool M>
using Scope = std::conditional_t<M, runtime::RoutineScope<>, NoScope>;

template <bool M>
inline void mark(runtime::RoutineRecord& r, std::uint32_t line) {
    // Decided at compile time: with M false the call is discarded, and no test of M remains in the
    // timed code.
    if constexpr (M)
        runtime::statement(r, line);
}

// Works only inside a template with a parameter M and a local rec_. The number passed is that of
// the source line, so statements sharing a line share one marker.
#define MARK mark<M>(rec_, __LINE__)

template <bool M>
double model_term(double u1, double u2, double u3, std::int32_t n) {
    // constinit guarantees initialisation before the program runs, so calls need no first-use
    // check that would add to the measured cost.
    static constinit runtime::RoutineRecord rec_{nullptr, 0, "bench"};
    Scope<M> scope(rec_);
    MARK; double t = (static_cast<double>(n) * data.p5 + 1.0) * u2;
    MARK; double q = t * t;
    MARK; double b = (data.p1 * t + u3) - data.p2 * u1;
    MARK; double f = data.p3 * q; return f * runtime::power(b, data.p4);
}

template <bool M>
double observed_term(double u2, double u4, std::int32_t n) {
    static constinit runtime::RoutineRecord rec_{nullptr, 0, "bench"};
    Scope<M> scope(rec_);
    MARK; double t = (static_cast<double>(n) * data.p5 + 1.0) * u2;
    MARK; double q = t * t;
    MARK; double f = data.p3 * q; return f * runtime::power(u4, data.p4);
}

template <bool M>
void eval_residuals() {
    static constinit runtime::RoutineRecord rec_{nullptr, 0, "bench"};
    Scope<M> scope(rec_);
    // Resetting the sum here makes every pass repeat the same work with the same result.
    MARK; data.sumsq = 0.0;
    for (int j = 0; j < nmeas; ++j) {
        MARK; double a = data.a[j] / 1000.0;
        MARK; double c = data.c[j];
        MARK; double x1 = data.v1[j] / 1000.0;
        MARK; double x2 = data.v2[j] / 1000.0;
        MARK; double x3 = data.v3[j] / 1000.0;
        MARK; std::int32_t n = data.n[j];
        MARK; double w = 299.729458 / c;
        MARK; double u1 = a / w;
        MARK; double u2 = x1 / w;
        MARK; double u3 = x3 / (w * 2.0);
        MARK; double u4 = x2 / w + u3;
        // The two terms open their scopes while this routine's own is still open. One marked pass
        // thus opens 1 + 50 * 2 = 101 scopes and executes 1 + 50 * (16 + 4 + 3) = 1151 markers.
        MARK; double r1 = model_term<M>(u1, u2, u3, n);
        MARK; double r2 = observed_term<M>(u2, u4, n);
        MARK; double residual = (r1 - r2) * 2.0 - data.shift[j];
        MARK; data.sumsq = data.sumsq + residual * residual;
        MARK; data.rhs[j] = residual;
    }
}

template <bool Marked, bool Poll>
void BM_eval_residuals(benchmark::State& state) {
    // The setting is global to the process, so it is made before the timed loop and put back to
    // false afterwards.
    runtime::fp_poll = Poll;
    for (auto _ : state) {
        eval_residuals<Marked>();
        benchmark::DoNotOptimize(data.sumsq);
    }
    runtime::fp_poll = false;
    // Counts measurements rather than passes, so the reported rate is residuals per second.
    state.SetItemsProcessed(state.iterations() * nmeas);
}

void BM_eval_residuals_unmarked(benchmark::State& s) { BM_eval_residuals<false, false>(s); }
void BM_eval_residuals_marked_traps(benchmark::State& s) { BM_eval_residuals<true, false>(s); }
void BM_eval_residuals_marked_flags(benchmark::State& s) { BM_eval_residuals<true, true>(s); }

BENCHMARK(BM_eval_residuals_unmarked);
BENCHMARK(BM_eval_residuals_marked_traps);
BENCHMARK(BM_eval_residuals_marked_flags);

}  // namespace

BENCHMARK_MAIN();
