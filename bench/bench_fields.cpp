// Field conversions against the C library on the values the program writes
// and reads: sums of squares from 1e-3 to 1e2 (progress lines, F20.14) and
// shifts from -500 to 500 MHz (tables and FIT.DAT, F10.3).
#include "recio/fields.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

namespace f = recio::fields;

constexpr std::size_t count = 1024;

const std::vector<double>& values() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> log_sumsq(-3.0, 2.0), shift(-500.0, 500.0);
        std::vector<double> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(i % 2 == 0 ? std::pow(10.0, log_sumsq(rng)) : shift(rng));
        }
        return out;
    }();
    return v;
}

// The same values as F10.3 fields, each followed by a terminating NUL for
// strtod (the conversions under test read only the ten columns).
const std::vector<char>& fields_10_3() {
    static const std::vector<char> t = [] {
        std::vector<char> out(count * 11);
        for (std::size_t i = 0; i < count; ++i) std::snprintf(&out[i * 11], 11, "%10.3f", values()[i]);
        return out;
    }();
    return t;
}

void BM_put_real_F20_14(benchmark::State& state) {
    const auto& v = values();
    char out[20];
    std::size_t i = 0;
    for (auto _ : state) {
        f::put_real(out, 20, 14, v[i++ % count]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_put_real_F20_14);

void BM_snprintf_20_14f(benchmark::State& state) {
    const auto& v = values();
    char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        std::snprintf(out, sizeof out, "%20.14f", v[i++ % count]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_snprintf_20_14f);

void BM_put_real_F10_3(benchmark::State& state) {
    const auto& v = values();
    char out[10];
    std::size_t i = 0;
    for (auto _ : state) {
        f::put_real(out, 10, 3, v[i++ % count]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_put_real_F10_3);

void BM_snprintf_10_3f(benchmark::State& state) {
    const auto& v = values();
    char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        std::snprintf(out, sizeof out, "%10.3f", v[i++ % count]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_snprintf_10_3f);

void BM_get_real_F10_3(benchmark::State& state) {
    const auto& t = fields_10_3();
    std::size_t i = 0;
    double x = 0;
    for (auto _ : state) {
        f::get_real(&t[(i++ % count) * 11], 10, 3, x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_get_real_F10_3);

void BM_strtod_10(benchmark::State& state) {
    const auto& t = fields_10_3();
    std::size_t i = 0;
    for (auto _ : state) {
        double x = std::strtod(&t[(i++ % count) * 11], nullptr);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_strtod_10);

}  // namespace

BENCHMARK_MAIN();
