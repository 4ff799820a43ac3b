// The whole fit on 99 measurements: to convergence and to 1000 iterations,
// against a bare loop of the same arithmetic without routine records and
// without output.
//
//   bench_fit                 Google Benchmark timings
//   bench_fit --count converge|thousand|bare-converge|bare-thousand
//                             one fit only, for instruction counts:
//   valgrind --tool=callgrind bench_fit --count converge
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bare_loop.h"
#include "mesfit/mesfit.h"

namespace {

using bench::bare_fit;
using bench::load;

// Progress lines go to the null device while the fit is measured.
class Quiet {
public:
    Quiet() : saved_(dup(1)) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~Quiet() {
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_Fit(benchmark::State& state) {
    Quiet quiet;
    for (auto _ : state) {
        load(state.range(0) != 0);
        mesfit::run_fit();
    }
}
BENCHMARK(BM_Fit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareLoop(benchmark::State& state) {
    for (auto _ : state) {
        load(state.range(0) != 0);
        double p1;
        benchmark::DoNotOptimize(bare_fit(p1));
        benchmark::DoNotOptimize(p1);
    }
}
BENCHMARK(BM_BareLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--count") == 0) {
        const std::string what = argv[2];
        load(what.find("thousand") != std::string::npos);
        if (what.rfind("bare", 0) == 0) {
            double p1;
            std::fprintf(stderr, "iterations %d\n", bare_fit(p1));
        } else {
            mesfit::run_fit();
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
