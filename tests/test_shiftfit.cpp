// The fit's library: the program's results from tables in memory, faults
// as values, the caller's floating-point environment kept, no allocation
// per iteration, and fits in threads at once with the same bits.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_loop.h"
#include "recio/fields.h"
#include "platform/fpu.h"
#include "shiftfit/fitter.h"
#include "shiftfit/shiftfit.h"

namespace {

// Allocations made anywhere in this process, for the test that a fit's
// iterations allocate nothing.
std::atomic<std::size_t> allocations{0};

}  // namespace

// g++ takes the free of a replaced operator delete for a mismatch with the
// operator new it pairs; here both are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using shiftfit::Element;
using shiftfit::Measurement;
using shiftfit::Options;
using shiftfit::Result;
using shiftfit::Status;

struct Tables {
    std::vector<Element> elements;
    std::vector<Measurement> measurements;
};

double real_field(const std::string& line, int first, int width) {
    std::string f = line.size() >= static_cast<std::size_t>(first + width) ? line.substr(first, width)
                                                                          : line.substr(std::min(line.size(), std::size_t(first)));
    f.resize(width, ' ');
    double v = std::nan("");
    EXPECT_EQ(recio::fields::get_real(f.data(), width, 3, v), recio::fields::Status::ok) << line;
    return v;
}

std::int32_t int_field(const std::string& line, int first, int width) {
    std::string f = line.substr(first, width);
    f.resize(width, ' ');
    std::int32_t v = 0;
    EXPECT_EQ(recio::fields::get_int(f.data(), width, v), recio::fields::Status::ok) << line;
    return v;
}

// A fixture's tables, every line a record (the fixtures used here hold no
// end record and nothing left out).
Tables tables_of(const std::string& fixture) {
    Tables t;
    const std::string dir = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/" + fixture + "/";
    std::ifstream el(dir + "ELEMENT.DAT", std::ios::binary), me(dir + "MESSHIFT.DAT", std::ios::binary);
    for (std::string line; std::getline(el, line);)
        t.elements.push_back({real_field(line, 2, 10), real_field(line, 12, 10), real_field(line, 22, 10)});
    for (std::string line; std::getline(me, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line.resize(62, ' ');
        const bool has_sigma = line.find_first_not_of(' ', 52) != std::string::npos;
        t.measurements.push_back({int_field(line, 0, 2), int_field(line, 2, 2), real_field(line, 4, 15),
                                  real_field(line, 19, 12), real_field(line, 31, 11), real_field(line, 42, 10),
                                  has_sigma ? real_field(line, 52, 10) : 0.0});
    }
    return t;
}

nlohmann::json results_of(const std::string& fixture) {
    std::ifstream in(std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/" + fixture + "/results.json");
    return nlohmann::json::parse(in);
}

// A double of the program's JSON (null: no value).
void expect_same(double mine, const nlohmann::json& theirs, const std::string& what) {
    if (theirs.is_null()) {
        EXPECT_FALSE(std::isfinite(mine)) << what;
        return;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mine), std::bit_cast<std::uint64_t>(theirs.get<double>()))
        << what << ": " << mine << " against " << theirs;
}

struct FixtureCase {
    const char* fixture;
    std::vector<int> fitted;
    std::vector<std::pair<int, double>> values;
    bool weighted;
};

Options options_of(const FixtureCase& c) {
    Options o;
    o.fitted_count = static_cast<std::int32_t>(c.fitted.size());
    for (std::size_t k = 0; k < c.fitted.size(); ++k)
        o.fitted[k] = c.fitted[k];
    for (auto [i, v] : c.values)
        o.values[i - 1] = v;
    o.weighted = c.weighted;
    return o;
}

// The program's --json of the same tables and options, double for double.
TEST(LibraryFit, GivesTheProgramsResultsToTheBit) {
    const FixtureCase cases[] = {
        {"fit-three", {1, 4, 5}, {{2, 0.70}}, false},
        {"fit-weighted", {1, 2}, {}, true},
        {"fit-none", {}, {{1, 0.6}}, false},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Tables t = tables_of(c.fixture);
        const nlohmann::json j = results_of(c.fixture);
        const Result r = shiftfit::fit(t.elements, t.measurements, options_of(c));
        EXPECT_EQ(r.status, c.fitted.empty() ? Status::not_fitted : Status::converged) << r.message;
        if (!c.fitted.empty()) {
            EXPECT_EQ(r.iterations, j["fit"]["iterations"].get<int>());
        }
        for (int i = 0; i < shiftfit::parameters; ++i) {
            const nlohmann::json& p = j["parameters"][i];
            expect_same(r.parameters[i].value, p["value"], r.parameters[i].name + " value");
            expect_same(r.parameters[i].standard_error, p["standard_error"], r.parameters[i].name + " error");
            EXPECT_EQ(r.parameters[i].fitted, p["fitted"].get<bool>());
        }
        expect_same(r.sum_of_squares, j["fit"]["sum_of_squares"], "SSR");
        expect_same(r.rms, j["fit"]["rms"], "RMS");
        for (std::size_t a = 0; a < c.fitted.size(); ++a)
            for (std::size_t b = 0; b < c.fitted.size(); ++b)
                expect_same(r.covariance[a * c.fitted.size() + b], j["fit"]["covariance"][a][b], "covariance");
        ASSERT_EQ(r.per_measurement.size(), j["measurements"].size());
        for (std::size_t n = 0; n < r.per_measurement.size(); ++n) {
            expect_same(r.per_measurement[n].residual, j["measurements"][n]["residual"], "residual");
            expect_same(r.per_measurement[n].standardized, j["measurements"][n]["standardized_residual"], "z");
        }
    }
}

// A covariance and a correlation matrix are symmetric, to the bit.
TEST(LibraryFit, CovarianceAndCorrelationAreSymmetricToTheBit) {
    const FixtureCase cases[] = {
        {"fit-three", {1, 4, 5}, {{2, 0.70}}, false},
        {"fit-weighted", {1, 2, 3, 4, 5}, {}, true},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Tables t = tables_of(c.fixture);
        const Result r = shiftfit::fit(t.elements, t.measurements, options_of(c));
        const std::size_t m = c.fitted.size();
        for (std::size_t a = 0; a < m; ++a)
            for (std::size_t b = 0; b < a; ++b) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(r.covariance[a * m + b]),
                          std::bit_cast<std::uint64_t>(r.covariance[b * m + a]));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(r.correlation[a * m + b]),
                          std::bit_cast<std::uint64_t>(r.correlation[b * m + a]));
            }
    }
}

// The progress handed to the callback is the program's progress lines.
TEST(LibraryFit, ProgressIsTheProgramsProgressLines) {
    const Tables t = tables_of("golden");
    std::ifstream in(std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/stdout.txt", std::ios::binary);
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line) && line.size() == 49 && line.back() == '\r';)
        expected.push_back(line.substr(0, 48));
    ASSERT_EQ(expected.size(), 12u);
    std::vector<std::string> lines;
    auto take = [](const shiftfit::Progress& p, void* ctx) {
        char buf[48];
        recio::fields::put_int(buf, 4, p.iteration);
        recio::fields::put_real(buf + 4, 20, 14, p.sum_of_squares);
        recio::fields::put_real(buf + 24, 12, 8, p.damping);
        recio::fields::put_real(buf + 36, 12, 8, p.first_fitted);
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(buf, sizeof buf);
    };
    const Result r = shiftfit::fit(t.elements, t.measurements, Options{}, take, &lines);
    EXPECT_EQ(r.status, Status::converged);
    EXPECT_EQ(lines, expected);
}

// A fault is a status with the program's error code and the measurement:
// the same tables end the program's run with that report.
TEST(LibraryFaults, EachFaultIsAStatusWithTheProgramsCode) {
    const struct {
        const char* fixture;
        shiftfit::Reason reason;
        const char* code;
        std::int32_t measurement;
    } cases[] = {
        {"ex01-zero-base", shiftfit::Reason::zero_power, "EX-01", 1},
        {"ex02-negative-base", shiftfit::Reason::negative_power, "EX-02", 1},
        {"ko01-zero-column", shiftfit::Reason::divide_by_zero, "KO-01", 0},
        {"ko02-overflow", shiftfit::Reason::overflow, "KO-02", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        Tables t = tables_of(c.fixture);
        const Result r = shiftfit::fit(t.elements, t.measurements, Options{});
        EXPECT_EQ(r.status, Status::fault);
        EXPECT_EQ(r.reason, c.reason);
        ASSERT_NE(r.code, nullptr);
        EXPECT_STREQ(r.code, c.code);
        if (c.measurement)
            EXPECT_EQ(r.measurement, c.measurement);
        else
            EXPECT_GE(r.measurement, 1);
        EXPECT_NE(r.message.find(c.code), std::string::npos) << r.message;
        EXPECT_FALSE(r.fit_ended);
    }
}

// P3 = P4 = P5 = 0 are the bits a kept observed term's key starts from: the
// first evaluation computes the term all the same, and its zero base with
// the exponent 0 is refused.
TEST(LibraryFaults, AKeyNeverTakenHoldsForNoParameters) {
    Tables t = tables_of("golden");
    for (Measurement& m : t.measurements)
        m.v2 = m.v3 = 0.0;
    Options o;
    o.values[2] = o.values[3] = o.values[4] = 0.0;
    const Result r = shiftfit::fit(t.elements, t.measurements, o);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.reason, shiftfit::Reason::zero_power);
    EXPECT_EQ(r.measurement, 1);
}

// The element whose third value is 0 is named by the first measurement of
// it that the evaluation reaches.
TEST(LibraryFaults, ADivisionByZeroNamesItsMeasurement) {
    Tables t = tables_of("golden");
    t.elements[1].c = 0.0;
    std::int32_t first = 0;
    for (std::size_t j = 0; j < t.measurements.size() && !first; ++j)
        if (t.measurements[j].element == 2)
            first = static_cast<std::int32_t>(j + 1);
    const Result r = shiftfit::fit(t.elements, t.measurements, Options{});
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_STREQ(r.code, "KO-01");
    EXPECT_EQ(r.measurement, first);
}

TEST(LibraryFaults, InvalidArgumentsAreRefusedBeforeAnyArithmetic) {
    const Tables t = tables_of("golden");
    struct Case {
        const char* name;
        Options o;
    };
    std::vector<Case> cases;
    Options o;
    o.fitted_count = 6;
    cases.push_back({"six fitted", o});
    o = Options{};
    o.fitted[0] = 7;
    cases.push_back({"no parameter 7", o});
    o = Options{};
    o.fitted_count = 2;
    o.fitted = {2, 1};
    cases.push_back({"not ascending", o});
    o = Options{};
    o.max_iterations = 0;
    cases.push_back({"no iteration", o});
    o = Options{};
    o.weighted = true;
    cases.push_back({"weighted without uncertainties", o});
    o = Options{};
    o.bounds[1] = {0.0, 1.0};
    cases.push_back({"a bound of a parameter that is not fitted", o});
    o = Options{};
    o.bounds[0] = {0.6, 1.0};
    cases.push_back({"a start below its bound", o});
    o = Options{};
    o.bounds[0] = {0.5, 0.5};
    cases.push_back({"an empty range", o});
    o = Options{};
    o.bounds[0] = {std::nan(""), 1.0};
    cases.push_back({"a NaN bound", o});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = shiftfit::fit(t.elements, t.measurements, c.o);
        EXPECT_EQ(r.status, Status::invalid_input);
        EXPECT_FALSE(r.message.empty());
    }
}

// A shaped fit's trial step where the model has no value (a power's base
// below 0) is halved back instead of ending the fit: from starts whose
// first step overshoots that far it ends where the fit from the model's own
// start ends, within a millionth of the standard error (where the stop
// rule leaves any fit).
TEST(GuardedFit, AStepOutOfTheModelsDomainIsCutBackAndTheFitConverges) {
    const Tables t = tables_of("golden");
    const Result from_start = shiftfit::fit(t.elements, t.measurements, Options{});
    ASSERT_EQ(from_start.status, Status::converged);
    EXPECT_EQ(from_start.refused_steps, 0);
    for (const std::size_t n : {std::size_t{4}, t.measurements.size()})
        for (const double start : {1.5, 3.0}) {
            SCOPED_TRACE(std::to_string(n) + " measurements from P1 = " + std::to_string(start));
            const std::vector<Measurement> some(t.measurements.begin(), t.measurements.begin() + n);
            Options o;
            o.values[0] = start;
            const Result r = shiftfit::fit(t.elements, some, o);
            ASSERT_EQ(r.status, Status::converged) << r.message;
            EXPECT_GE(r.refused_steps, 1);
            const Result reference = shiftfit::fit(t.elements, some, Options{});
            EXPECT_NEAR(r.parameters[0].value, reference.parameters[0].value,
                        1e-6 * reference.parameters[0].standard_error);
        }
}

// The data not determining a fitted parameter stop the fit before its
// first step, with the parameter named: a P3 of 0 makes every model term 0;
// two measurements cannot determine three parameters.
TEST(GuardedFit, AParameterTheDataDoNotDetermineIsNamed) {
    const Tables t = tables_of("golden");
    Options zero;
    zero.values[2] = 0.0;
    const Result r = shiftfit::fit(t.elements, t.measurements, zero);
    EXPECT_EQ(r.status, Status::undetermined);
    EXPECT_EQ(r.undetermined, 1);
    EXPECT_TRUE(r.zero_derivative);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.parameters[0].value, 0.592);
    EXPECT_EQ(r.message.rfind("P1 is not determined by the data: ", 0), 0u) << r.message;

    Options three;
    three.fitted_count = 3;
    three.fitted = {1, 2, 3};
    const std::vector<Measurement> two(t.measurements.begin(), t.measurements.begin() + 2);
    const Result few = shiftfit::fit(t.elements, two, three);
    EXPECT_EQ(few.status, Status::undetermined);
    EXPECT_FALSE(few.zero_derivative);

    // P1 and P2 enter the base as P1 t - P2 u1: with t and u1 in one ratio
    // for every measurement (one element, one multiplier, one first
    // quantity) they act as one, and the reduction names the second.
    std::vector<Measurement> alike;
    for (int j = 0; j < 6; ++j)
        alike.push_back({1, 0, 1334.283, 150.0 + 10.0 * j, 168.248, -151.5 + 0.01 * j, 0.0});
    Options pair;
    pair.fitted_count = 2;
    pair.fitted = {1, 2};
    const Result dependent = shiftfit::fit(t.elements, alike, pair);
    EXPECT_EQ(dependent.status, Status::undetermined);
    EXPECT_FALSE(dependent.zero_derivative);
    EXPECT_NE(dependent.undetermined, 0);
}

// A bound the optimum lies beyond: the fit ends on it, reported as on it,
// without a symmetric error; the others are fitted with it held there and
// are the fit of the others with that value set.
TEST(GuardedFit, AnOptimumBeyondABoundEndsOnIt) {
    const Tables t = tables_of("golden");
    Options o;
    o.fitted_count = 2;
    o.fitted = {1, 2};
    o.bounds[1] = {0.5, 0.6975};
    o.values[1] = 0.69;
    const Result r = shiftfit::fit(t.elements, t.measurements, o);
    ASSERT_EQ(r.status, Status::converged) << r.message;
    EXPECT_EQ(r.parameters[1].value, 0.6975);
    EXPECT_EQ(r.parameters[1].at_bound, 1);
    EXPECT_TRUE(std::isnan(r.parameters[1].standard_error));
    EXPECT_FALSE(r.parameters[1].note.empty());
    EXPECT_EQ(r.parameters[0].at_bound, 0);
    EXPECT_TRUE(std::isfinite(r.parameters[0].standard_error));
    EXPECT_TRUE(std::isnan(r.covariance[1 * 2 + 1]));
    Options held;
    held.values[1] = 0.6975;
    const Result reference = shiftfit::fit(t.elements, t.measurements, held);
    EXPECT_NEAR(r.parameters[0].value, reference.parameters[0].value, 1e-10);
    EXPECT_NEAR(r.parameters[0].standard_error, reference.parameters[0].standard_error,
                1e-6 * reference.parameters[0].standard_error);

    // A bound the optimum lies inside changes nothing, to the bit.
    Options wide;
    wide.bounds[0] = {0.5, 0.7};
    const Result inside = shiftfit::fit(t.elements, t.measurements, wide);
    const Result plain = shiftfit::fit(t.elements, t.measurements, Options{});
    EXPECT_EQ(std::bit_cast<std::uint64_t>(inside.parameters[0].value),
              std::bit_cast<std::uint64_t>(plain.parameters[0].value));
    EXPECT_EQ(inside.iterations, plain.iterations);
}

// The unit of the uncertainties changes nothing of a weighted fit's steps:
// every scale from 1e-6 to 1e100 gives the same values and iterations, and
// equal uncertainties the unweighted fit.
TEST(GuardedFit, AWeightedFitDoesNotDependOnTheUncertaintiesUnit) {
    Tables t = tables_of("fit-weighted");
    Options o;
    o.fitted_count = 2;
    o.fitted = {1, 2};
    o.weighted = true;
    const Result reference = shiftfit::fit(t.elements, t.measurements, o);
    ASSERT_EQ(reference.status, Status::converged);
    for (const double scale : {1e-6, 1e-3, 7.0, 1e6, 1e20, 1e50, 1e100}) {
        SCOPED_TRACE(scale);
        Tables scaled = t;
        for (Measurement& m : scaled.measurements)
            m.uncertainty = m.uncertainty * scale;
        const Result r = shiftfit::fit(scaled.elements, scaled.measurements, o);
        EXPECT_EQ(r.status, Status::converged);
        EXPECT_EQ(r.iterations, reference.iterations);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(r.parameters[i].value, reference.parameters[i].value,
                        1e-10 * std::fabs(reference.parameters[i].value));
        EXPECT_NEAR(r.chi_square, reference.chi_square / (scale * scale), 1e-9 * r.chi_square);
    }
    for (Measurement& m : t.measurements)
        m.uncertainty = 0.25;
    const Result equal = shiftfit::fit(t.elements, t.measurements, o);
    o.weighted = false;
    const Result unweighted = shiftfit::fit(t.elements, t.measurements, o);
    EXPECT_EQ(equal.iterations, unweighted.iterations);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(equal.parameters[0].value),
              std::bit_cast<std::uint64_t>(unweighted.parameters[0].value));
}

// The model is linear in P3: its profile is a parabola, and the profile's
// intervals are the Student ones; the points hold the fitted value with the
// minimum's sum.
TEST(Profiles, WhereTheModelIsLinearTheyAreTheStudentIntervals) {
    const Tables t = tables_of("golden");
    Options o;
    o.fitted = {3};
    o.profile = true;
    const Result r = shiftfit::fit(t.elements, t.measurements, o);
    ASSERT_EQ(r.status, Status::converged);
    const shiftfit::Parameter& p3 = r.parameters[2];
    ASSERT_TRUE(p3.profile.computed);
    EXPECT_EQ(p3.profile.low_95.status, shiftfit::EndStatus::found);
    EXPECT_NEAR(p3.profile.low_95.value, p3.low_95, 1e-8 * std::fabs(p3.low_95));
    EXPECT_NEAR(p3.profile.high_95.value, p3.high_95, 1e-8 * std::fabs(p3.high_95));
    const double half = p3.value - p3.profile.low_68.value;
    EXPECT_NEAR(p3.profile.high_68.value - p3.value, half, 1e-7 * half);
    bool fitted_value_among_points = false;
    for (std::size_t k = 0; k < p3.profile.points.size(); ++k) {
        if (k > 0) {
            EXPECT_LT(p3.profile.points[k - 1].value, p3.profile.points[k].value);
        }
        if (p3.profile.points[k].value == p3.value) {
            fitted_value_among_points = true;
            EXPECT_EQ(p3.profile.points[k].sum, p3.profile.minimum_sum);
        }
    }
    EXPECT_TRUE(fitted_value_among_points);
    EXPECT_NEAR(p3.profile.minimum_sum, r.sum_of_squares, 1e-12 * r.sum_of_squares);
}

// An end beyond a bound is the bound; a fit that its iteration limit ended
// short of its minimum is taken again from the lower sums its profile
// finds, and ends where the full fit ends.
TEST(Profiles, ABoundIsAnEndAndALowerMinimumRetakesTheFit) {
    const Tables t = tables_of("golden");
    const Result full = shiftfit::fit(t.elements, t.measurements, Options{});
    Options bounded;
    bounded.profile = true;
    bounded.bounds[0] = {0.5, full.parameters[0].value + 1e-5};
    const Result b = shiftfit::fit(t.elements, t.measurements, bounded);
    ASSERT_EQ(b.status, Status::converged);
    EXPECT_EQ(b.parameters[0].profile.high_95.status, shiftfit::EndStatus::bound);
    EXPECT_EQ(b.parameters[0].profile.high_95.value, bounded.bounds[0].high);
    EXPECT_EQ(b.parameters[0].profile.low_95.status, shiftfit::EndStatus::found);

    Options short_of_it;
    short_of_it.values[0] = 0.3;
    short_of_it.max_iterations = 4;
    short_of_it.profile = true;
    const Result r = shiftfit::fit(t.elements, t.measurements, short_of_it);
    EXPECT_GE(r.minima_retaken, 1);
    EXPECT_EQ(r.parameters[0].start, 0.3);
    EXPECT_NEAR(r.parameters[0].value, full.parameters[0].value, 1e-3 * full.parameters[0].standard_error)
        << r.message;
}

// A fit begins from clear flags, whatever an earlier computation on its
// thread left raised (a profile's inner fit that stopped at an overflow
// leaves the flag up for the next one): the library's fit with the overflow
// flag up is the fit without it.
TEST(Profiles, EachFitBeginsFromClearFlags) {
    const Tables t = tables_of("golden");
    Options o;
    o.fitted_count = 2;
    o.fitted = {1, 2};
    const Result clean = shiftfit::fit(t.elements, t.measurements, o);
    ASSERT_EQ(clean.status, Status::converged);
    const platform::fpu::DefaultEnvironment env;
    volatile double big = 1e308;
    volatile double overflowed = big * 10.0;
    (void)overflowed;
    const shiftfit::detail::Tables tables{t.elements, t.measurements};
    const Result after = shiftfit::detail::run_fit(tables, o, nullptr, nullptr);
    EXPECT_EQ(after.status, Status::converged) << after.message;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(after.parameters[i].value),
                  std::bit_cast<std::uint64_t>(clean.parameters[i].value));
    }
}

// Fits with profiles at once in threads give the same bits.
TEST(LibraryThreads, ProfilesInThreadsGiveTheSameBits) {
    const Tables t = tables_of("golden");
    Options o;
    o.fitted_count = 2;
    o.fitted = {1, 2};
    o.profile = true;
    const Result alone = shiftfit::fit(t.elements, t.measurements, o);
    std::vector<Result> at_once(3);
    std::vector<std::thread> threads;
    for (Result& r : at_once)
        threads.emplace_back([&] { r = shiftfit::fit(t.elements, t.measurements, o); });
    for (std::thread& th : threads)
        th.join();
    for (const Result& r : at_once)
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(r.parameters[i].profile.low_95.value),
                      std::bit_cast<std::uint64_t>(alone.parameters[i].profile.low_95.value));
            EXPECT_EQ(r.parameters[i].profile.points.size(), alone.parameters[i].profile.points.size());
        }
}

// The iteration limit is a status of its own: the fit did not converge.
TEST(LibraryFit, TheIterationLimitIsNotConvergence) {
    const Tables t = tables_of("golden");
    Options o;
    o.max_iterations = 5;
    const Result r = shiftfit::fit(t.elements, t.measurements, o);
    EXPECT_EQ(r.status, Status::iteration_limit);
    EXPECT_FALSE(r.converged());
    EXPECT_EQ(r.iterations, 5);
}

// Rounding, flags and traps of the caller: the same after the call, a
// failing one and a succeeding one, and the results those of the default
// environment.
TEST(LibraryEnvironment, TheCallersEnvironmentIsKeptAndDoesNotChangeTheResult) {
    const Tables good = tables_of("fit-three");
    const Tables bad = tables_of("ex02-negative-base");
    const Result reference = shiftfit::fit(good.elements, good.measurements, Options{});
    ASSERT_EQ(reference.status, Status::converged);
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::fesetround(FE_UPWARD);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
    const Result r = shiftfit::fit(good.elements, good.measurements, Options{});
    const Result f = shiftfit::fit(bad.elements, bad.measurements, Options{});
    const int round = std::fegetround();
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved);
    EXPECT_EQ(round, FE_UPWARD);
    EXPECT_EQ(flags, FE_INEXACT);
    EXPECT_EQ(f.status, Status::fault);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.parameters[0].value),
              std::bit_cast<std::uint64_t>(reference.parameters[0].value));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.parameters[0].standard_error),
              std::bit_cast<std::uint64_t>(reference.parameters[0].standard_error));
}

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__s390x__))
// With the caller's traps armed, a fit that divides by zero still comes
// back as a status, and the traps are armed again after it.
TEST(LibraryEnvironment, ArmedTrapsNeitherFireNorAreLost) {
    Tables t = tables_of("golden");
    t.elements[0].c = 0.0;
    const int armed = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
    const int before = feenableexcept(armed);
    const Result r = shiftfit::fit(t.elements, t.measurements, Options{});
    const int after = fegetexcept();
    fedisableexcept(armed);
    feenableexcept(before);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_STREQ(r.code, "KO-01");
    EXPECT_EQ(after & armed, armed);
}
#endif

// Memory is taken once per call: a fit of 3 iterations and one of 12 make
// the same allocations.
TEST(LibraryFit, AllocatesNothingPerIteration) {
    const Tables t = tables_of("golden");
    auto count = [&](int limit) {
        Options o;
        o.max_iterations = limit;
        const std::size_t before = allocations;
        const Result r = shiftfit::fit(t.elements, t.measurements, o);
        EXPECT_EQ(r.iterations, std::min(limit, 12));
        return allocations - before;
    };
    EXPECT_EQ(count(3), count(1000));
}

// Any number of measurements and elements: a thousand generated
// measurements of twelve elements.
TEST(LibraryFit, AThousandMeasurements) {
    Tables t;
    for (int k = 1; k <= 12; ++k)
        t.elements.push_back({100.0 + 10.0 * k, 1.0, 280.0 + 2.0 * k});
    std::uint64_t seed = 12345;
    auto uniform = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    Options truth;
    truth.values[0] = 0.6;
    for (int j = 0; j < 1000; ++j)
        t.measurements.push_back({1 + j % 12, j % 3, 800.0 + 600.0 * uniform(), 150.0 + 350.0 * uniform(),
                                  150.0 + 100.0 * uniform(), 0.0, 0.02});
    // The observed shifts of the model at P1 = 0.6, plus a little noise.
    const Result exact = shiftfit::analyse(t.elements, t.measurements, truth, truth.values);
    for (int j = 0; j < 1000; ++j)
        t.measurements[j].observed = exact.per_measurement[j].model + 0.02 * (uniform() - 0.5);
    const Result r = shiftfit::fit(t.elements, t.measurements, Options{});
    EXPECT_EQ(r.status, Status::converged) << r.message;
    EXPECT_EQ(r.measurements, 1000);
    EXPECT_EQ(r.degrees_of_freedom, 999);
    EXPECT_NEAR(r.parameters[0].value, 0.6, 1e-4);
    EXPECT_TRUE(std::isfinite(r.parameters[0].standard_error));
    EXPECT_TRUE(std::isfinite(r.t_quantile));
}

// Two fits in two threads at once give the bits of one after the other.
TEST(LibraryThreads, TwoFitsAtOnceGiveTheSameBits) {
    const Tables a = tables_of("fit-three"), b = tables_of("fit-weighted");
    Options oa = options_of({"fit-three", {1, 4, 5}, {{2, 0.70}}, false});
    Options ob = options_of({"fit-weighted", {1, 2}, {}, true});
    const Result ra = shiftfit::fit(a.elements, a.measurements, oa);
    const Result rb = shiftfit::fit(b.elements, b.measurements, ob);
    for (int round = 0; round < 20; ++round) {
        Result ta, tb, tc;
        std::thread x([&] { ta = shiftfit::fit(a.elements, a.measurements, oa); });
        std::thread y([&] { tb = shiftfit::fit(b.elements, b.measurements, ob); });
        std::thread z([&] { tc = shiftfit::fit(a.elements, a.measurements, oa); });
        x.join();
        y.join();
        z.join();
        for (const Result* t : {&ta, &tc})
            for (int i = 0; i < shiftfit::parameters; ++i) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(t->parameters[i].value),
                          std::bit_cast<std::uint64_t>(ra.parameters[i].value));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(t->parameters[i].standard_error),
                          std::bit_cast<std::uint64_t>(ra.parameters[i].standard_error));
            }
        for (int i = 0; i < shiftfit::parameters; ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(tb.parameters[i].value),
                      std::bit_cast<std::uint64_t>(rb.parameters[i].value));
        EXPECT_EQ(ta.covariance, ra.covariance);
        EXPECT_EQ(tb.covariance, rb.covariance);
    }
}

// The benchmarks' bare loop measures the fit's own arithmetic: on its data
// it ends where the library's fit ends, to the bit and the iteration.
TEST(LibraryFit, TheBenchmarksBareLoopIsTheLibrarysFit) {
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "random");
        bench::load(flat);
        double p1 = 0.0;
        const int iterations = bench::bare_fit(p1);
        std::vector<Element> elements;
        for (int k = 1; k <= 3; ++k)
            elements.push_back({common::blk.elem_a(k), common::blk.elem_b(k), common::blk.elem_c(k)});
        std::vector<Measurement> measurements;
        for (int j = 1; j <= common::blk.nmeas; ++j)
            measurements.push_back({common::blk.meas_elem(j), common::blk.meas_n(j), common::blk.meas_v1(j),
                                    common::blk.meas_v2(j), common::blk.meas_v3(j), common::blk.meas_shift(j)});
        const Result r = shiftfit::fit(elements, measurements, Options{});
        if (flat) {
            // Without a first quantity the model term is 0 whatever P1 is:
            // the loop runs to its limit, the library says why it will not.
            EXPECT_EQ(iterations, 1000);
            EXPECT_EQ(r.status, shiftfit::Status::undetermined);
            EXPECT_EQ(r.undetermined, 1);
            EXPECT_TRUE(r.zero_derivative);
            EXPECT_EQ(r.parameters[0].value, 0.592);
            continue;
        }
        EXPECT_EQ(r.iterations, iterations);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.parameters[0].value), std::bit_cast<std::uint64_t>(p1));
    }
}

}  // namespace
