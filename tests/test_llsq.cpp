// llsq: the small systems whose reduction can be followed by hand, the pivot
// record, the zero-matrix line, and random systems checked against an
// independent long-double solution and against a copy of the solver that
// interchanges whole columns, to show that the checks would catch that fault.
#include "llsq/llsq.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "support/run.h"
#include "support/source.h"

namespace {

// The solver's arguments as the program hands them over: equations of 20
// coefficients each, up to 1000 of them, and the workspace.
constexpr int lda = llsq::max_unknowns;
constexpr int max_equations = 1000;
struct Stage {
    int npar = 0;
    int neq = 0;
    double a[max_equations * lda];
    double y[max_equations];
    double x[llsq::max_unknowns];
    llsq::Workspace ws;

    double& design(int i, int j) { return a[(i - 1) * lda + (j - 1)]; }
    double& rhs(int i) { return y[i - 1]; }
    double& solution(int j) { return x[j - 1]; }
};
Stage stage;

// The build of the solver that the program would choose here.
llsq::Info solve() {
    if (runtime::fp_poll)
        return llsq::solve<runtime::PollingMarkers>(stage.neq, stage.npar, stage.a, lda, stage.y, stage.x, stage.ws);
    return llsq::solve<runtime::TrappingMarkers>(stage.neq, stage.npar, stage.a, lda, stage.y, stage.x, stage.ws);
}

// A system in plain storage: a(i, j) row-major, 1-based accessors.
struct System {
    int npar = 0;
    int neq = 0;
    std::vector<double> a;
    std::vector<double> y;

    System(int npar_, std::vector<std::vector<double>> rows, std::vector<double> rhs)
        : npar(npar_), neq(static_cast<int>(rows.size())), y(std::move(rhs)) {
        for (const auto& r : rows)
            for (int j = 0; j < npar; ++j)
                a.push_back(r[j]);
    }
    double& A(int i, int j) { return a[(i - 1) * npar + (j - 1)]; }
    double A(int i, int j) const { return a[(i - 1) * npar + (j - 1)]; }
};

void load(const System& s) {
    stage.npar = s.npar;
    stage.neq = s.neq;
    for (int i = 1; i <= s.neq; ++i) {
        for (int j = 1; j <= s.npar; ++j)
            stage.design(i, j) = s.A(i, j);
        stage.rhs(i) = s.y[i - 1];
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything written to file descriptor 1 while `body` runs (the record layer
// writes the screen with plain write(1), past any stdio buffer).
std::string capture_fd1(const std::function<void()>& body) {
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(tmp), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        out.push_back(static_cast<char>(c));
    std::fclose(tmp);
    return out;
}

// A plain-vector copy of the reduction, in the same operation order as the
// solver. `whole_columns` exchanges rows 1..neq at an interchange instead of
// rows k..neq: the fault that the back substitution's unscrambling cannot
// undo.
struct RefResult {
    std::vector<double> x;  // x[1..npar]
    std::vector<int> piv;   // piv[1..npar]
};

RefResult reference_llsq(System s, bool whole_columns) {
    const int n = s.npar;
    const int m = s.neq;
    auto y = [&](int i) -> double& { return s.y[i - 1]; };
    std::vector<double> work(2 * n + 1);
    RefResult r{std::vector<double>(n + 1), std::vector<int>(n + 1)};
    int kmax = 0;
    double dmax = 0.0;
    for (int j = 1; j <= n; ++j) {
        r.piv[j] = j;
        double t = 0.0;
        for (int i = 1; i <= m; ++i)
            t = t + s.A(i, j) * s.A(i, j);
        work[j] = t;
        if (t > dmax) {
            dmax = t;
            kmax = j;
        }
    }
    double sigma = std::sqrt(dmax);
    for (int k = 1; k <= n; ++k) {
        if (kmax < k)
            kmax = k;
        if (k < kmax) {
            std::swap(work[k], work[kmax]);
            for (int i = whole_columns ? 1 : k; i <= m; ++i)
                std::swap(s.A(i, k), s.A(i, kmax));
        }
        if (k > 1) {
            double q = 0.0;
            for (int i = k; i <= m; ++i)
                q = q + s.A(i, k) * s.A(i, k);
            sigma = std::sqrt(q);
        }
        const double t = s.A(k, k);
        if (t < 0.0)
            sigma = -sigma;
        r.piv[k] = kmax;
        s.A(k, k) = t + sigma;
        const double beta = 1.0 / (sigma * (t + sigma));
        work[n + k] = -sigma;
        dmax = 0.0;
        for (int j = k + 1; j <= n; ++j) {
            double q = 0.0;
            for (int i = k; i <= m; ++i)
                q = q + s.A(i, k) * s.A(i, j);
            q = beta * q;
            for (int i = k; i <= m; ++i)
                s.A(i, j) = s.A(i, j) - q * s.A(i, k);
            work[j] = work[j] - s.A(k, j) * s.A(k, j);
            if (work[j] > dmax) {
                dmax = work[j];
                kmax = j;
            }
        }
        double q = 0.0;
        for (int i = k; i <= m; ++i)
            q = q + s.A(i, k) * y(i);
        q = beta * q;
        for (int i = k; i <= m; ++i)
            y(i) = y(i) - q * s.A(i, k);
    }
    auto& x = r.x;
    x[n] = y(n) / work[2 * n];
    for (int k = n - 1; k >= 1; --k) {
        double t = y(k);
        for (int j = k + 1; j <= n; ++j)
            t = t - s.A(k, j) * x[j];
        t = t / work[n + k];
        x[k] = x[r.piv[k]];
        x[r.piv[k]] = t;
    }
    return r;
}

// The least-squares solution from the normal equations, formed and solved by
// Cholesky in long double: independent of the solver's reflections and order.
std::vector<long double> normal_equations_solution(const System& s) {
    const int n = s.npar;
    std::vector<std::vector<long double>> g(n + 1, std::vector<long double>(n + 1));
    std::vector<long double> c(n + 1);
    for (int i = 1; i <= s.neq; ++i)
        for (int j = 1; j <= n; ++j) {
            c[j] += static_cast<long double>(s.A(i, j)) * s.y[i - 1];
            for (int l = 1; l <= n; ++l)
                g[j][l] += static_cast<long double>(s.A(i, j)) * s.A(i, l);
        }
    for (int j = 1; j <= n; ++j) {  // g = L L^T, L in the lower triangle
        for (int l = 1; l < j; ++l)
            g[j][j] -= g[j][l] * g[j][l];
        g[j][j] = std::sqrt(g[j][j]);
        for (int i = j + 1; i <= n; ++i) {
            for (int l = 1; l < j; ++l)
                g[i][j] -= g[i][l] * g[j][l];
            g[i][j] /= g[j][j];
        }
    }
    for (int j = 1; j <= n; ++j) {
        for (int l = 1; l < j; ++l)
            c[j] -= g[j][l] * c[l];
        c[j] /= g[j][j];
    }
    for (int j = n; j >= 1; --j) {
        for (int l = j + 1; l <= n; ++l)
            c[j] -= g[l][j] * c[l];
        c[j] /= g[j][j];
    }
    return c;
}

long double residual_sum_of_squares(const System& s, const std::vector<long double>& x) {
    long double sum = 0;
    for (int i = 1; i <= s.neq; ++i) {
        long double r = -static_cast<long double>(s.y[i - 1]);
        for (int j = 1; j <= s.npar; ++j)
            r += s.A(i, j) * x[j];
        sum += r * r;
    }
    return sum;
}

long double max_relative_error(const std::vector<double>& x, const std::vector<long double>& ref, int n) {
    long double worst = 0;
    for (int j = 1; j <= n; ++j)
        worst = std::max(worst, std::fabs(x[j] - ref[j]) / std::fabs(ref[j]));
    return worst;
}

std::vector<double> solution_of_stage(int n) {
    std::vector<double> x(n + 1);
    for (int j = 1; j <= n; ++j)
        x[j] = stage.solution(j);
    return x;
}

// ---------------------------------------------------------------------------

struct Worked {
    const char* name;
    System sys;
    std::vector<int> piv;
    std::vector<double> solution;
};

std::vector<Worked> worked_systems() {
    return {
        {"one_column", System(1, {{3}, {4}}, {1, 2}), {1}, {0.44}},
        {"negative_first_coefficient", System(1, {{-3}, {4}}, {1, 2}), {1}, {0.2}},
        {"second_column_first", System(2, {{1, 0}, {0, 2}, {0, 0}}, {1, 4, 5}), {2, 2}, {1, 2}},
        {"interchange_at_step_2",
         System(3, {{3, 2, 1}, {0, 1, 0}, {0, 0, 2}, {0, 0, 0}}, {10, 2, 6, 0}), {1, 3, 3}, {1, 2, 3}},
        {"tie_in_first_norms", System(2, {{1, 0}, {0, 1}, {0, 0}}, {2, 3, 0}), {1, 2}, {2, 3}},
        {"tie_in_downdated_norms", System(3, {{3, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, {3, 1, 1, 0}),
         {1, 2, 3}, {1, 1, 1}},
    };
}

TEST(Llsq, WorkedSystemsGiveTheirPivotsAndSolutions) {
    for (const Worked& w : worked_systems()) {
        SCOPED_TRACE(w.name);
        load(w.sys);
        const int n = w.sys.npar;
        stage.solution(n + 1) = 123.0;  // beyond npar: never touched
        solve();
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(stage.ws.piv(k), w.piv[k - 1]) << "step " << k;
            EXPECT_NEAR(stage.solution(k), w.solution[k - 1], 1e-15) << "component " << k;
        }
        EXPECT_EQ(stage.solution(n + 1), 123.0);
    }
}

TEST(Llsq, OneColumnLeavesTheResidualBelowTheSolvedPart) {
    load(System(1, {{3}, {4}}, {1, 2}));
    solve();
    EXPECT_NEAR(stage.rhs(1), -2.2, 1e-15);
    EXPECT_NEAR(stage.rhs(2) * stage.rhs(2), 0.16, 1e-15);
    EXPECT_EQ(stage.design(1, 1), 8.0);  // pivot element 3 plus sigma 5
    EXPECT_EQ(stage.ws.work(2), -5.0);

    // With a negative first coefficient sigma is -5 and the reflected vector
    // (-8, 4) is orthogonal to (1, 2): the right-hand side stays as it was.
    load(System(1, {{-3}, {4}}, {1, 2}));
    solve();
    EXPECT_EQ(stage.ws.work(2), 5.0);
    EXPECT_EQ(stage.design(1, 1), -8.0);
    EXPECT_TRUE(same_bits(stage.rhs(1), 1.0));
    EXPECT_TRUE(same_bits(stage.rhs(2), 2.0));
    EXPECT_TRUE(same_bits(stage.solution(1), 1.0 / 5.0));
}

// The diagonal element of each step is -sigma, and sigma takes the sign of
// the pivot element; a pivot element of zero, +0 or -0, leaves it positive.
TEST(Llsq, SigmaFollowsTheSignOfThePivotElement) {
    struct Case {
        const char* name;
        System sys;
        std::vector<double> diagonal;
    };
    const Case cases[] = {
        {"positive", System(1, {{3}, {4}}, {1, 2}), {-5}},
        {"negative", System(1, {{-3}, {4}}, {1, 2}), {5}},
        {"plus_zero", System(1, {{0.0}, {3}}, {1, 6}), {-3}},
        {"minus_zero", System(1, {{-0.0}, {3}}, {1, 6}), {-3}},
        {"zero_after_interchange", System(2, {{1, 0}, {0, 2}, {0, 0}}, {1, 4, 5}), {-2, 1}},
        {"negative_at_step_2", System(2, {{2, 1}, {0, -1}}, {3, -1}), {-2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.sys);
        solve();
        for (int k = 1; k <= c.sys.npar; ++k)
            EXPECT_TRUE(same_bits(stage.ws.work(c.sys.npar + k), c.diagonal[k - 1])) << "step " << k;
    }
}

// Every rounding of the one-column system, done by hand in the solver's order.
TEST(Llsq, OneColumnRoundsExactlyAsTheStepsAreWritten) {
    volatile double a1 = 3.0, a2 = 4.0, y1 = 1.0, y2 = 2.0;
    double s = 0.0;
    s = s + a1 * a1;
    s = s + a2 * a2;
    const double sigma = std::sqrt(s);
    const double t = a1;
    const double v1 = t + sigma;
    const double beta = 1.0 / (sigma * (t + sigma));
    double q = 0.0;
    q = q + v1 * y1;
    q = q + a2 * y2;
    q = beta * q;
    const double r1 = y1 - q * v1;
    const double r2 = y2 - q * a2;
    const double x = r1 / -sigma;
    ASSERT_EQ(sigma, 5.0);
    ASSERT_EQ(beta, 1.0 / 40.0);

    load(System(1, {{3}, {4}}, {1, 2}));
    solve();
    EXPECT_TRUE(same_bits(stage.design(1, 1), v1));
    EXPECT_TRUE(same_bits(stage.ws.work(2), -sigma));
    EXPECT_TRUE(same_bits(stage.rhs(1), r1));
    EXPECT_TRUE(same_bits(stage.rhs(2), r2));
    EXPECT_TRUE(same_bits(stage.solution(1), x));
    // The exact quotient is 0.44; the roundings of 1/40 and 1 - 3.2 leave the
    // stored result one unit in the last place above the double nearest 0.44.
    EXPECT_EQ(x, std::nextafter(0.44, 1.0));
}

TEST(Llsq, WholeColumnInterchangeGetsTheThreeColumnSystemWrong) {
    const System s(3, {{3, 2, 1}, {0, 1, 0}, {0, 0, 2}, {0, 0, 0}}, {10, 2, 6, 0});
    const RefResult good = reference_llsq(s, false);
    const RefResult bad = reference_llsq(s, true);
    EXPECT_NEAR(good.x[1], 1.0, 1e-15);
    EXPECT_GT(std::fabs(bad.x[1] - 1.0), 0.1);
    load(s);
    solve();
    for (int j = 1; j <= 3; ++j)
        EXPECT_TRUE(same_bits(stage.solution(j), good.x[j])) << j;
}

// A search after step 1 that finds no positive downdated norm (columns 2
// and 3 are copies of column 1 / 3) leaves kmax at 1. Step 2 must then record
// itself: a record of 1 would make the back substitution move the value
// that solution(1) held before the call into solution(2).
TEST(Llsq, ExhaustedColumnsRecordNoInterchange) {
    const System s(3, {{12, 4, 4}, {6, 2, 2}, {9, 3, 3}}, {1, 2, 3});
    std::vector<double> first;
    for (double before : {111.0, -5.0}) {
        load(s);
        for (int j = 1; j <= 3; ++j)
            stage.solution(j) = before;
        solve();
        ASSERT_LE(stage.ws.work(2), 0.0);
        ASSERT_LE(stage.ws.work(3), 0.0);
        EXPECT_EQ(stage.ws.piv(1), 1);
        EXPECT_EQ(stage.ws.piv(2), 2);
        EXPECT_EQ(stage.ws.piv(3), 3);
        std::vector<double> x = solution_of_stage(3);
        for (int j = 1; j <= 3; ++j)
            EXPECT_NE(x[j], before);
        if (first.empty())
            first = x;
        else
            for (int j = 1; j <= 3; ++j)
                EXPECT_TRUE(same_bits(x[j], first[j])) << j;
    }
}

TEST(Llsq, ZeroMatrixIsItsInfoAndLeavesEverythingElse) {
    struct Case {
        const char* name;
        System sys;
    };
    const Case cases[] = {
        {"all_zero", System(2, {{0, 0}, {0, 0}, {0, 0}}, {1, 2, 3})},
        {"negative_zero", System(1, {{-0.0}, {0.0}}, {4, 5})},
        {"npar_0", System(0, {{}, {}, {}}, {1, 2, 3})},
        {"neq_0", System(2, {}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(System(2, {{1, 0}, {0, 2}, {0, 0}}, {1, 4, 5}));
        solve();  // leaves piv(1) = 2 behind
        stage.design(1, 1) = 7.0;  // outside the zero system when it has no column
        stage.design(2, 1) = 8.0;
        load(c.sys);
        for (int j = 1; j <= 3; ++j)
            stage.solution(j) = 10.0 + j;
        static Stage before;
        before = stage;

        llsq::Info info{};
        // The solver writes nothing: the line is its caller's.
        EXPECT_EQ(capture_fd1([&] { info = solve(); }), "");
        EXPECT_EQ(info.info, llsq::Info::zero_matrix);
        EXPECT_EQ(info.rank, 0);

        EXPECT_EQ(std::memcmp(before.a, stage.a, sizeof stage.a), 0);
        EXPECT_EQ(std::memcmp(before.y, stage.y, sizeof stage.y), 0);
        EXPECT_EQ(std::memcmp(before.x, stage.x, sizeof stage.x), 0);
        for (int j = 1; j <= c.sys.npar; ++j) {
            EXPECT_EQ(stage.ws.piv(j), j);
            EXPECT_EQ(stage.ws.work(j), 0.0);
        }
    }
}

// Rows (2, 1) twice: after step 1 rounding leaves column 2 a downdated norm
// of 4.4e-16 while its element in row 2 is exactly 0. Step 2 then has sigma
// 0 and the reflection's scale is a division by zero, which ends the run.
TEST(Llsq, ExhaustedPivotColumnEndsTheRunWithTheDivideByZeroReport) {
    load(System(2, {{2, 1}, {2, 1}}, {1, 1}));
    solve();  // no traps armed in this process: the quotient is only infinite
    ASSERT_GT(stage.ws.work(2), 0.0);
    ASSERT_EQ(stage.ws.work(4), 0.0);  // -sigma of step 2
    const int line = testsupport::source_line("llsq/llsq.cpp", "double beta = 1.0 / (sigma * (t + sigma));");
    ASSERT_GT(line, 0);
    const testsupport::RunResult r = testsupport::run_in_child([] {
        runtime::start_run();
        load(System(2, {{2, 1}, {2, 1}}, {1, 1}));
        solve();
    });
    EXPECT_EQ(r.out, "*ERR* KO-01 floating-point divide by zero\r\n - Executing line " + std::to_string(line) +
                         " in file llsq\r\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Random systems: columns of norms spread over eight decades in random
// order, so the pivots are taken out of order at many steps after the first.

struct RandomCase {
    System sys;
    std::vector<double> x_true;
};

RandomCase random_system(std::mt19937_64& rng, int npar, int neq) {
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> decade(-4.0, 4.0);
    std::uniform_real_distribution<double> magnitude(0.5, 2.0);
    std::vector<double> scale(npar + 1), x(npar + 1);
    for (int j = 1; j <= npar; ++j) {
        scale[j] = std::pow(10.0, decade(rng));
        x[j] = (rng() & 1 ? 1.0 : -1.0) * magnitude(rng) / scale[j];
    }
    std::vector<std::vector<double>> rows(neq, std::vector<double>(npar));
    std::vector<double> y(neq);
    for (int i = 0; i < neq; ++i) {
        double b = 0.1 * normal(rng);  // a residual that no x removes
        for (int j = 1; j <= npar; ++j) {
            rows[i][j - 1] = normal(rng) * scale[j];
            b += rows[i][j - 1] * x[j];
        }
        y[i] = b;
    }
    return {System(npar, std::move(rows), std::move(y)), x};
}

bool interchanges_after_step_1(int npar) {
    for (int k = 2; k < npar; ++k)
        if (stage.ws.piv(k) != k)
            return true;
    return false;
}

TEST(Llsq, RandomSystemsAgreeWithTheNormalEquationsInLongDouble) {
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> pick_npar(1, 20);
    std::vector<std::pair<int, int>> shapes = {{1, 1}, {1, 100}, {3, 8}, {20, 42}, {20, 1000}, {12, 1000}};
    for (int n = 0; n < 120; ++n) {
        const int npar = pick_npar(rng);
        shapes.emplace_back(npar, std::uniform_int_distribution<int>(2 * npar + 2, 1000)(rng));
    }
    int out_of_order = 0;
    for (auto [npar, neq] : shapes) {
        SCOPED_TRACE(testing::Message() << "npar " << npar << ", neq " << neq);
        const RandomCase rc = random_system(rng, npar, neq);
        const std::vector<long double> ref = normal_equations_solution(rc.sys);
        load(rc.sys);
        solve();
        const std::vector<double> x = solution_of_stage(npar);

        EXPECT_LT(max_relative_error(x, ref, npar), 1e-12L);
        long double rest = 0;
        for (int i = npar + 1; i <= neq; ++i)
            rest += static_cast<long double>(stage.rhs(i)) * stage.rhs(i);
        const long double minimum = residual_sum_of_squares(rc.sys, ref);
        long double yy = 0;
        for (double v : rc.sys.y)
            yy += static_cast<long double>(v) * v;
        EXPECT_LT(std::fabs(rest - minimum), 1e-11L * minimum + 1e-28L * yy);

        // The copy with the row range of the solver reproduces it exactly, so
        // the whole-column copy differs from it in nothing but that range.
        const RefResult same = reference_llsq(rc.sys, false);
        for (int j = 1; j <= npar; ++j)
            ASSERT_TRUE(same_bits(same.x[j], x[j])) << j;
        if (interchanges_after_step_1(npar)) {
            ++out_of_order;
            const RefResult flawed = reference_llsq(rc.sys, true);
            EXPECT_GT(max_relative_error(flawed.x, ref, npar), 1e-6L);
        }
    }
    // Most of the systems must exercise interchanges after the first step.
    EXPECT_GT(out_of_order, 90);
}

}  // namespace

// The rank is the number of reduction steps with a diagonal element that
// is not zero, as LAPACK's rank-revealing QR counts it; a system short of
// full rank is told so (its back substitution divides by the zero element:
// no traps are armed in this process, so the quotient is only infinite).
TEST(Llsq, InfoGivesTheRank) {
    struct Case {
        const char* name;
        System sys;
        llsq::Info::Status info;
        int rank;
    };
    const Case cases[] = {
        {"full rank", System(2, {{1, 0}, {0, 2}, {1, 1}}, {1, 4, 5}), llsq::Info::solved, 2},
        {"a zero column", System(2, {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}), llsq::Info::rank_deficient, 1},
        {"a zero column between two others", System(3, {{1, 0, 0}, {2, 0, 1}, {0, 0, 1}, {1, 0, 1}}, {1, 2, 3, 4}),
         llsq::Info::rank_deficient, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.sys);
        const llsq::Info info = solve();
        EXPECT_EQ(info.info, c.info);
        EXPECT_EQ(info.rank, c.rank);
    }
}

// The build without markers, the fit library's, gives the program's bits
// and finds nothing to report: its faults are the caller's to read.
TEST(Llsq, WithoutMarkersTheSameBitsAsTheProgramsBuild) {
    const System sys(3, {{1.5, -2.0, 0.25}, {3.0, 1.0, -1.0}, {0.5, 0.5, 2.0}, {-1.0, 4.0, 1.0}, {2.0, 0.0, 1.0}},
                     {1.0, -2.0, 0.5, 3.0, 1.25});
    load(sys);
    ASSERT_EQ(solve().info, llsq::Info::solved);
    double program[3];
    std::memcpy(program, stage.x, sizeof program);
    load(sys);
    const llsq::Info info =
        llsq::solve<runtime::NoMarkers>(stage.neq, stage.npar, stage.a, lda, stage.y, stage.x, stage.ws);
    EXPECT_EQ(info.info, llsq::Info::solved);
    EXPECT_EQ(info.rank, 3);
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(same_bits(stage.x[j], program[j])) << j;
}
