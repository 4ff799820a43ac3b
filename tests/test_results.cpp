// The run's results through the real program: --json holds what the
// console, FIT.DAT and PARNEW.DAT show (the same values, its doubles the
// same bits), it is written at every ending; --summary; and the exit
// statuses of --batch, which tell the ending.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "recio/fields.h"
#include "support/child.h"
#include "support/run.h"
#include "support/tables.h"
#include "support/unformatted.h"

using nlohmann::json;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

const std::string source = MESFIT_SOURCE_DIR;
const std::string fixtures = source + "/tests/fixtures/";

void copy_inputs(const TempDir& dir, const std::string& folder) {
    for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
        if (const std::string bytes = read_file(folder + "/" + name); !bytes.empty())
            dir.write(name, bytes);
}

// Fw.d as the program writes it (the field itself is tested on its own).
std::string field(int w, int d, double v) {
    std::string s(static_cast<std::size_t>(w), '?');
    recio::fields::put_real(s.data(), w, d, v);
    return s;
}

double parnew(const std::string& bytes, int i) { return testsupport::le_double(bytes, 4 + 8 * (static_cast<std::size_t>(i) - 1)); }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The JSON file `name` of `dir`, which the schema document must accept
// (checked by python3-jsonschema, an implementation of its own).
json valid_json(const TempDir& dir, const std::string& name = "r.json") {
    const RunResult v = testsupport::check_results_schema(dir.path(), name);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    return json::parse(dir.read(name));
}

const char* const every_key[][2] = {
    {"program", "name"}, {"program", "version"}, {"ending", "kind"}, {"ending", "code"}, {"ending", "text"},
    {"fit", "iterations"}, {"fit", "stop"}, {"fit", "measurements"}, {"fit", "degrees_of_freedom"},
    {"fit", "sum_of_squares"}, {"fit", "rms"}, {"fit", "residual_standard_deviation"},
};

// The sample: every key, and every value as the console and the files show
// it, the doubles to the bit where a file holds the bits.
TEST(Json, HoldsWhatTheConsoleAndTheFilesShow) {
    TempDir dir;
    copy_inputs(dir, source + "/examples/sample");
    const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", "r.json"});
    ASSERT_EQ(r.status, 0);
    const std::string text = dir.read("r.json");
    const json j = valid_json(dir);
    EXPECT_EQ(j["schema_version"], 3);
    for (const auto& k : every_key)
        EXPECT_TRUE(j.at(k[0]).contains(k[1])) << k[0] << "." << k[1];
    EXPECT_EQ(j["program"]["name"], "mesfit");
    EXPECT_EQ(j["program"]["version"], MESFIT_PROJECT_VERSION);

    const auto out = lines_of(r.out);
    EXPECT_EQ(j["ending"]["kind"], "normal");
    EXPECT_TRUE(j["ending"]["code"].is_null());
    EXPECT_EQ(j["ending"]["text"], out.back());

    // PARNEW.DAT holds the parameters' bits; the listing the fitted one.
    const std::string par = dir.read("PARNEW.DAT");
    const double starts[] = {0.592, 0.698, 23.0, -0.887, 0.18};
    ASSERT_EQ(j["parameters"].size(), 5u);
    for (int i = 1; i <= 5; ++i) {
        const json& p = j["parameters"][i - 1];
        EXPECT_EQ(p["number"], i);
        EXPECT_TRUE(same_bits(p["value"].get<double>(), parnew(par, i))) << i;
        EXPECT_TRUE(same_bits(p["start"].get<double>(), starts[i - 1])) << i;
        EXPECT_EQ(p["fitted"], i == 1);
        EXPECT_EQ(p["standard_error"].is_null(), i != 1) << i;
    }
    char listing[64];
    std::snprintf(listing, sizeof listing, "%12d%25.16f", 1, j["parameters"][0]["value"].get<double>());
    const std::size_t progress_lines = out.size() - 2;
    EXPECT_EQ(out[progress_lines], listing);

    const json& fit = j["fit"];
    EXPECT_EQ(fit["iterations"], progress_lines);
    EXPECT_EQ(fit["stop"], "damping");
    EXPECT_EQ(fit["measurements"], 50);
    EXPECT_EQ(fit["degrees_of_freedom"], 49);
    EXPECT_EQ("RMS ERROR=" + field(9, 4, fit["rms"].get<double>()) + " MHz", out.back());

    // FIT.DAT, line by line; the sum of squares and both deviations from
    // the residuals the JSON holds, in the program's order of operations.
    const auto fit_lines = lines_of(dir.read("FIT.DAT"));
    const auto meas_lines = lines_of(dir.read("MESSHIFT.DAT"));
    ASSERT_EQ(j["measurements"].size(), 50u);
    double ssr = 0.0;
    for (std::size_t n = 1; n <= 50; ++n) {
        const json& m = j["measurements"][n - 1];
        const std::string& f = fit_lines[n - 1];
        EXPECT_EQ(m["line"], n);
        char head[8];
        std::snprintf(head, sizeof head, "%2d%4d", m["element"].get<int>(), m["multiplier"].get<int>());
        EXPECT_EQ(f.substr(0, 6), head) << n;
        EXPECT_EQ(f.substr(6, 10), field(10, 5, m["v1"].get<double>() / 1000.0)) << n;
        EXPECT_EQ(f.substr(16, 11), field(11, 4, m["v3"].get<double>() / 1000.0)) << n;
        EXPECT_EQ(f.substr(27, 11), field(11, 4, m["v2"].get<double>() / 1000.0)) << n;
        EXPECT_EQ(f.substr(38, 10), field(10, 3, m["model"].get<double>() / 2.0)) << n;
        EXPECT_EQ(f.substr(48, 10), field(10, 3, m["observed"].get<double>())) << n;
        EXPECT_EQ(f.substr(58, 10), field(10, 3, m["residual"].get<double>())) << n;
        EXPECT_EQ(m["observed"].get<double>(), std::strtod(meas_lines[n - 1].substr(42, 10).c_str(), nullptr)) << n;
        ssr = ssr + m["residual"].get<double>() * m["residual"].get<double>();
    }
    EXPECT_TRUE(same_bits(fit["sum_of_squares"].get<double>(), ssr));
    EXPECT_TRUE(same_bits(fit["rms"].get<double>(), std::sqrt(ssr / 50.0)));
    EXPECT_TRUE(same_bits(fit["residual_standard_deviation"].get<double>(), std::sqrt(ssr / 49.0)));
    EXPECT_TRUE(j["warnings"].is_array() && j["warnings"].empty());

    // Every number is written in the shortest form that reads back as the
    // same double: no form with fewer digits reads back as it.
    const std::regex number(R"([-+]?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        const std::string token = it->str();
        const double v = std::strtod(token.c_str(), nullptr);
        char shortest[32];
        const auto res = std::to_chars(shortest, shortest + sizeof shortest, v);
        const auto digits = [](std::string_view s) {
            s = s.substr(0, s.find_first_of("eE"));
            std::string d;
            for (char c : s)
                if (c >= '0' && c <= '9')
                    d += c;
            const std::size_t first = d.find_first_not_of('0');
            if (first == std::string::npos)
                return std::size_t{1};
            d = d.substr(first);
            return d.find_last_not_of('0') + 1;
        };
        EXPECT_LE(digits(token), digits(std::string_view(shortest, res.ptr - shortest))) << token;
    }
}

// A negative base with an integer exponent is one that the power takes
// without a report: the results hold the models and residuals of FIT.DAT
// and the RMS of the console, not nulls.
TEST(Json, ANegativeBaseThatThePowerTakesHasItsValues) {
    TempDir dir;
    copy_inputs(dir, source + "/examples/sample");
    std::string elements = dir.read("ELEMENT.DAT");
    elements.replace(elements.find("   150.000"), 10, "  5000.000");  // element 1's model bases below 0
    dir.write("ELEMENT.DAT", elements);
    const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "",
                                         {"--batch", "--fit", "none", "--set", "P4=-1", "--json", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json j = valid_json(dir);
    const auto fit_lines = lines_of(dir.read("FIT.DAT"));
    ASSERT_EQ(j["measurements"].size(), fit_lines.size());
    for (std::size_t n = 1; n <= fit_lines.size(); ++n) {
        const json& m = j["measurements"][n - 1];
        ASSERT_TRUE(m["model"].is_number() && m["residual"].is_number()) << n;
        EXPECT_EQ(fit_lines[n - 1].substr(38, 10), field(10, 3, m["model"].get<double>() / 2.0)) << n;
        EXPECT_EQ(fit_lines[n - 1].substr(58, 10), field(10, 3, m["residual"].get<double>())) << n;
    }
    ASSERT_TRUE(j["fit"]["rms"].is_number());
    EXPECT_EQ("RMS ERROR=" + field(9, 4, j["fit"]["rms"].get<double>()) + " MHz", lines_of(r.out).back());
}

// The sample's standard error: the value that scipy's least_squares gives
// with the analytic derivative, 1.823160909e-05 (tests/cross/fit_references.py
// compares it there, and with gnuplot's fit, on more data sets).
TEST(Json, TheSamplesStandardError) {
    TempDir dir;
    copy_inputs(dir, source + "/examples/sample");
    testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", "r.json"});
    const json j = valid_json(dir);
    EXPECT_NEAR(j["parameters"][0]["standard_error"].get<double>(), 1.823160909e-05, 1e-14);
    EXPECT_NEAR(j["fit"]["residual_standard_deviation"].get<double>(), 0.017924611509, 1e-12);
}

struct EndingCase {
    const char* what;
    std::string folder;       // the inputs
    std::string shell;        // how the program is started: "$0" is the program
    const char* kind;
    const char* code;         // nullptr: none
    std::string text;         // the ending's console line; "" for the last one of the console
    int batch_status;
    bool computed;            // the fit's figures are there
    bool json = true;         // the JSON file is written
};

std::vector<EndingCase> ending_cases() {
    const std::string plain = "exec \"$0\" \"$@\"";
    return {
        {"normal", fixtures + "golden", plain, "normal", nullptr, "", 0, true},
        {"rule message", fixtures + "too-high-element", plain, "message", nullptr,
         "Too high element number in MESSHIFT.DAT", 3, false},
        {"KO-01 in the fit", fixtures + "ko01-zero-column", plain, "error", "KO-01",
         "*ERR* KO-01 floating-point divide by zero", 4, false},
        {"KO-01 after the report", fixtures + "ko01-no-measurements", plain, "error", "KO-01",
         "*ERR* KO-01 floating-point divide by zero", 4, true},
        {"EX-02", fixtures + "ex02-negative-base", plain, "error", "EX-02",
         "*ERR* EX-02 X**Y where X < 0.0, Y is not of type INTEGER, is not allowed", 4, false},
        {"IO-09, a full disk under the console", fixtures + "golden", "exec \"$0\" \"$@\" >/dev/full", "error",
         "IO-09", "*ERR* IO-09 system file error - No space left on device", 4, false},
        {"IO-30, a read-only FIT.DAT", fixtures + "golden", "touch FIT.DAT && chmod a-w FIT.DAT && " + plain,
         "error", "IO-30", "*ERR* IO-30 i/o operation not consistent with file attributes", 4, false},
        {"stack exhaustion", fixtures + "golden", "ulimit -s 64 && " + plain, "stack", nullptr, "Stack Overflow!", 1,
         false},
    };
}

RunResult run_case(const EndingCase& c, const TempDir& dir, std::vector<std::string> args) {
    copy_inputs(dir, c.folder);
    args.insert(args.begin(), {"-c", c.shell, MESFIT_BIN});
    return testsupport::run_detached("/bin/sh", dir.path(), "\n\n", args);
}

// Every ending writes the JSON with its kind, code and line, and --batch
// makes the status tell it; without --batch the status is the run's own.
TEST(Endings, JsonAndBatchStatusOfEveryEnding) {
    for (const EndingCase& c : ending_cases()) {
        SCOPED_TRACE(c.what);
        TempDir plain_dir, batch_dir;
        const RunResult plain = run_case(c, plain_dir, {"--json", "r.json"});
        const RunResult batch = run_case(c, batch_dir, {"--batch", "--json", "r.json"});
        EXPECT_EQ(plain.status, c.batch_status == 1 ? 1 : 0);
        EXPECT_EQ(batch.status, c.batch_status);
        ASSERT_TRUE(batch_dir.exists("r.json"));
        const json j = valid_json(batch_dir);
        EXPECT_EQ(j["ending"]["kind"], c.kind);
        EXPECT_EQ(j["ending"]["code"], c.code ? json(c.code) : json(nullptr));
        if (!c.text.empty()) {
            EXPECT_EQ(j["ending"]["text"], c.text);
        }
        if (c.code && std::string(c.code) != "IO-09") {
            EXPECT_NE(batch.out.find(c.text + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(j["fit"]["sum_of_squares"].is_null(), !c.computed);
        EXPECT_EQ(plain_dir.read("r.json"), batch_dir.read("r.json"));
    }
}

// Weighted or not, the JSON's statistics agree with each other and with the
// measurements: the covariance is symmetric with the squared standard
// errors on its diagonal, the correlation is the covariance over the errors,
// the intervals lie around the values, chi-square is the sum of the squared
// residuals over their uncertainties, each standardised residual is the
// residual over its uncertainty (over s without them), and the outliers are
// those beyond 3, each also a warning with its line.
TEST(Json, StatisticsOfTheChosenFit) {
    struct Case {
        std::string folder;
        std::vector<std::string> args;
        std::vector<int> fitted;
        bool weighted;
    } cases[] = {
        {source + "/examples/sample", {"--fit", "1,2"}, {1, 2}, false},
        {fixtures + "weighted", {"--fit", "1,4,5", "--weights"}, {1, 4, 5}, true},
        {fixtures + "weighted", {"--weights"}, {1}, true},
        {fixtures + "outlier", {}, {1}, false},
    };
    for (const Case& c : cases) {
        std::string label = c.folder;
        for (const std::string& a : c.args)
            label += " " + a;
        SCOPED_TRACE(label);
        TempDir dir;
        copy_inputs(dir, c.folder);
        std::vector<std::string> args = {"--batch", "--json", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = valid_json(dir);
        const json& fit = j["fit"];
        EXPECT_EQ(fit["weighted"], c.weighted);
        EXPECT_EQ(fit["converged"], true);
        const std::size_t m = c.fitted.size();
        ASSERT_EQ(fit["fitted_parameters"].size(), m);
        ASSERT_EQ(fit["covariance"].size(), m);
        ASSERT_EQ(fit["correlation"].size(), m);
        const int dof = fit["degrees_of_freedom"].get<int>();
        EXPECT_EQ(dof, fit["measurements"].get<int>() - static_cast<int>(m));
        std::vector<double> se;
        for (std::size_t a = 0; a < m; ++a) {
            const json& p = j["parameters"][c.fitted[a] - 1];
            EXPECT_EQ(fit["fitted_parameters"][a], "P" + std::to_string(c.fitted[a]));
            EXPECT_EQ(p["name"], "P" + std::to_string(c.fitted[a]));
            EXPECT_TRUE(p["fitted"].get<bool>());
            se.push_back(p["standard_error"].get<double>());
            EXPECT_EQ(p["standard_error_absolute"].is_null(), !c.weighted);
            if (c.weighted) {  // scaled by the square root of the reduced chi-square
                EXPECT_NEAR(se[a] / p["standard_error_absolute"].get<double>(),
                            std::sqrt(fit["reduced_chi_square"].get<double>()), 1e-12);
            }
            const double v = p["value"].get<double>();
            const double low = p["confidence_95"][0].get<double>(), high = p["confidence_95"][1].get<double>();
            EXPECT_NEAR(v - low, high - v, 1e-12 * (high - low));
            // t(0.975) of 47..49 degrees of freedom lies between 2.0096 and 2.0118.
            EXPECT_GT((high - low) / 2.0 / se[a], 2.0095);
            EXPECT_LT((high - low) / 2.0 / se[a], 2.0118);
        }
        for (std::size_t a = 0; a < m; ++a)
            for (std::size_t b = 0; b < m; ++b) {
                const double cov = fit["covariance"][a][b].get<double>();
                EXPECT_EQ(cov, fit["covariance"][b][a].get<double>());
                EXPECT_NEAR(fit["correlation"][a][b].get<double>(), cov / (se[a] * se[b]), 1e-12);
                if (a == b) {
                    EXPECT_NEAR(cov, se[a] * se[a], 1e-14 * cov);
                }
            }
        for (const json& p : j["parameters"])
            if (!p["fitted"].get<bool>()) {
                EXPECT_TRUE(p["standard_error"].is_null());
                EXPECT_TRUE(p["confidence_95"].is_null());
            }
        double ssr = 0.0, chi = 0.0;
        for (const json& meas : j["measurements"]) {
            const double res = meas["residual"].get<double>();
            ssr += res * res;
            if (c.weighted)
                chi += std::pow(res / meas["uncertainty"].get<double>(), 2);
        }
        const double s = std::sqrt(ssr / dof);
        std::string outliers;
        for (const json& meas : j["measurements"]) {
            const double res = meas["residual"].get<double>();
            EXPECT_EQ(meas["uncertainty"].is_null(), !c.weighted);
            const double z = res / (c.weighted ? meas["uncertainty"].get<double>() : s);
            EXPECT_NEAR(meas["standardized_residual"].get<double>(), z, 1e-9 * std::fabs(z) + 1e-12);
            EXPECT_EQ(meas["outlier"].get<bool>(), std::fabs(z) > 3.0);
            if (std::fabs(z) > 3.0)
                outliers += std::to_string(meas["line"].get<int>()) + " ";
        }
        EXPECT_EQ(fit["chi_square"].is_null(), !c.weighted);
        if (c.weighted) {
            EXPECT_NEAR(fit["chi_square"].get<double>(), chi, 1e-12 * chi);
            EXPECT_NEAR(fit["reduced_chi_square"].get<double>(), chi / dof, 1e-12 * chi);
        }
        std::string warned;
        for (const json& w : j["warnings"])
            if (w["code"] == "outlier") {
                warned += std::to_string(w["line"].get<int>()) + " ";
                EXPECT_NE(r.err.find("mesfit: MESSHIFT.DAT:" + std::to_string(w["line"].get<int>()) +
                                     ": an outlier: the standardised residual is "),
                          std::string::npos);
            }
        EXPECT_EQ(warned, outliers);
        if (c.folder == fixtures + "outlier" || c.weighted) {
            EXPECT_FALSE(outliers.empty());
        }
    }
}

// More fitted parameters than measurements leave no degree of freedom and
// a parameter the data cannot determine: the fit stops before its first
// step (--batch status 7), the summary says that the errors are undefined,
// the JSON has nulls for them and stays valid by the schema.
TEST(Summary, NoDegreeOfFreedomLeavesTheErrorsUndefined) {
    const auto rows = lines_of(read_file(source + "/examples/sample/MESSHIFT.DAT"));
    TempDir dir;
    dir.write("ELEMENT.DAT", read_file(source + "/examples/sample/ELEMENT.DAT"));
    dir.write("MESSHIFT.DAT", testsupport::file_of({rows[0], rows[1]}));
    const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "",
                                         {"--batch", "--quiet", "--summary", "--json", "r.json", "--fit", "1,2,3"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("The fit stopped before its first step: P3 is not determined by the data.\n"),
              std::string::npos);
    const std::string tail = "Without a degree of freedom (N - 3 = -1) the standard errors, intervals and "
                             "correlations are undefined.\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_NE(r.err.find("P3 = "), std::string::npos);
    const json j = valid_json(dir);
    EXPECT_EQ(j["fit"]["degrees_of_freedom"], -1);
    EXPECT_EQ(j["fit"]["stop"], "undetermined");
    EXPECT_EQ(j["fit"]["undetermined"], "P3");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(j["parameters"][i]["standard_error"].is_null());
        EXPECT_TRUE(j["parameters"][i]["confidence_95"].is_null());
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(j["fit"]["correlation"][i][k].is_null());
    }
    for (const json& m : j["measurements"]) {
        EXPECT_TRUE(m["standardized_residual"].is_null());
        EXPECT_FALSE(m["outlier"].get<bool>());
    }
}

// With --batch a run that ends with its RMS line says 5 when a table was
// read only in part (a warning that records were left out), 0 when every
// record was read; without --batch the status stays 0. The warning's code
// says which.
TEST(Endings, BatchStatusFiveWhenATableWasReadInPart) {
    const auto rows = lines_of(read_file(source + "/examples/sample/MESSHIFT.DAT"));
    auto table = [&](std::size_t at, const std::string& put, bool replace) {
        std::vector<std::string> v = rows;
        if (replace)
            v[at] = put;
        else
            v.insert(v.begin() + static_cast<long>(at), put);
        return testsupport::file_of(v);
    };
    std::string bare_crs;
    for (std::size_t i = 0; i < 5; ++i)
        bare_crs += rows[i] + "\r";
    struct Case {
        const char* what;
        std::string table;
        int status;
        const char* code;  // the warning that says so, or nullptr
    } cases[] = {
        {"a blank line in the middle", table(20, "", false), 5, "table-ended"},
        {"a record numbered 0 in the middle", table(20, " 0", false), 5, "table-ended"},
        {"a typing error", table(9, rows[9].substr(0, 44) + "x" + rows[9].substr(45), true), 5, "unreadable-record"},
        {"a tab in a field", table(4, rows[4].substr(0, 30) + "\t" + rows[4].substr(31), true), 5,
         "unreadable-record"},
        {"lines ended by CR alone", bare_crs + "\n", 5, "bare-cr"},
        {"a blank line at the end", testsupport::file_of(rows) + "\r\n\r\n", 0, nullptr},
        {"text beyond the last field", table(3, rows[3] + "   1", true), 0, nullptr},
        {"the whole table", testsupport::file_of(rows), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("ELEMENT.DAT", read_file(source + "/examples/sample/ELEMENT.DAT"));
        dir.write("MESSHIFT.DAT", c.table);
        const RunResult batch = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", "r.json"});
        EXPECT_EQ(batch.status, c.status) << batch.err;
        EXPECT_EQ(lines_of(batch.out).back().substr(0, 10), "RMS ERROR=");
        const json j = valid_json(dir);
        int left_out = 0;
        for (const json& w : j["warnings"])
            for (const char* code : {"table-ended", "unreadable-record", "bare-cr"})
                if (w["code"] == code) {
                    ++left_out;
                    EXPECT_EQ(c.code ? std::string(c.code) : "", code);
                }
        EXPECT_EQ(left_out, c.code ? 1 : 0);
        const RunResult plain = testsupport::run(MESFIT_BIN, dir.path(), "\n\n", {});
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.out, batch.out);
    }
}

// The same endings without --json or --summary but with --batch: only the
// status differs from the plain run; and no option, no change.
TEST(Endings, BatchChangesOnlyTheStatus) {
    for (const EndingCase& c : ending_cases()) {
        SCOPED_TRACE(c.what);
        TempDir a, b;
        const RunResult plain = run_case(c, a, {});
        const RunResult batch = run_case(c, b, {"--batch"});
        EXPECT_EQ(plain.out, batch.out);
        EXPECT_EQ(plain.err, batch.err);
        EXPECT_EQ(batch.status, c.batch_status);
        for (const char* f : {"FIT.DAT", "PARNEW.DAT"})
            EXPECT_EQ(a.read(f), b.read(f)) << f;
    }
}

// A warning of the run is in the JSON as on standard error.
// A warning about a whole file (one created empty) has no line: null.
std::string as_told(const json& warnings) {
    std::string told;
    for (const json& w : warnings) {
        told += "mesfit: " + w["file"].get<std::string>();
        if (!w["line"].is_null())
            told += ":" + std::to_string(w["line"].get<int>());
        told += ": " + w["text"].get<std::string>() + "\n";
    }
    return told;
}

TEST(Json, WarningsAsOnStandardError) {
    TempDir dir;
    copy_inputs(dir, fixtures + "ko01-zero-column");
    const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", "r.json"});
    const json j = valid_json(dir);
    ASSERT_FALSE(j["warnings"].empty());
    EXPECT_EQ(r.err, as_told(j["warnings"]));
    TempDir missing;
    missing.write("ELEMENT.DAT", "");
    const RunResult m = testsupport::run(MESFIT_BIN, missing.path(), "", {"--batch", "--json", "r.json"});
    const json jm = valid_json(missing);
    ASSERT_FALSE(jm["warnings"].empty());
    EXPECT_TRUE(jm["warnings"][0]["line"].is_null());
    EXPECT_EQ(m.err, as_told(jm["warnings"]));
    // --quiet silences standard error, not the results.
    TempDir quiet;
    copy_inputs(quiet, fixtures + "ko01-zero-column");
    testsupport::run(MESFIT_BIN, quiet.path(), "", {"--batch", "--quiet", "--json", "r.json"});
    EXPECT_EQ(quiet.read("r.json"), dir.read("r.json"));
}

// The break key with --batch: the pauses read no keyboard, so the break
// comes during a console line that waits for a full pipe; the report is
// KO-05 and the status 4 (0 without --batch).
RunResult run_with_break(const TempDir& dir, const std::vector<std::string>& options) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    const int capacity = fcntl(out[0], F_GETPIPE_SZ);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        std::vector<std::string> args = options;
        testsupport::exec_program(MESFIT_BIN, args);
    }
    close(out[1]);
    int queued = 0;
    // A line that does not fit whole waits: the pipe is as full as it gets.
    const int full = capacity - 64;
    for (int i = 0; i < 500 && queued < full; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(out[0], FIONREAD, &queued);
    }
    EXPECT_GE(queued, full) << "the program never filled the pipe";
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunResult r;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(Endings, TheBreakKeyWithBatch) {
    // No measurement: 1000 progress lines, more than the pipe holds.
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "--batch" : "no option");
        TempDir dir;
        dir.write("ELEMENT.DAT", read_file(fixtures + "golden/ELEMENT.DAT"));
        dir.write("MESSHIFT.DAT", "");
        std::vector<std::string> args = {"--json", "r.json"};
        if (batch)
            args.push_back("--batch");
        const RunResult r = run_with_break(dir, args);
        EXPECT_NE(r.out.find("*ERR* KO-05 program interrupted from keyboard\r\n"), std::string::npos);
        EXPECT_EQ(r.status, batch ? 4 : 0);
        const json j = valid_json(dir);
        EXPECT_EQ(j["ending"]["code"], "KO-05");
    }
}

// --summary: the fitted parameter with its standard error and its share,
// N, the degrees of freedom, why the fit stopped and both deviations, on
// standard error after the run, also with --quiet; the console unchanged.
TEST(Summary, OnStandardErrorWhenTheRunEnds) {
    TempDir dir;
    copy_inputs(dir, source + "/examples/sample");
    const RunResult r =
        testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--quiet", "--summary", "--json", "r.json"});
    EXPECT_EQ(r.out, read_file(fixtures + "golden/stdout.txt"));
    const json j = valid_json(dir);
    char se[32];
    std::snprintf(se, sizeof se, "%.6g", j["parameters"][0]["standard_error"].get<double>());
    for (const std::string& expected :
         {std::string("After 12 iterations the fit stopped by the damping rule"), std::string("measurements (N)"),
          std::string(": 50\n"), std::string("degrees of freedom (N - 1)"), std::string(": 49\n"),
          std::string("P1 = 0.6000080628"), "+/- " + std::string(se), std::string("(0.00304%)"),
          std::string("sqrt(SSR/N)"), std::string(": 0.0177445 MHz"), std::string(": 0.0179246 MHz")})
        EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
    // Without --summary nothing of it.
    TempDir other;
    copy_inputs(other, source + "/examples/sample");
    EXPECT_EQ(testsupport::run(MESFIT_BIN, other.path(), "", {"--batch", "--quiet"}).err, "");
}

// The whole block of --summary for the sample, worked out by hand: the
// sum of squares is the last progress line's (0.01574329319016), the RMS
// its root over N = 50 (0.017744460...), the deviation its root over 49
// (0.017924612...), the standard error 1.823160909e-05 (scipy's, see
// TheSamplesStandardError), 0.00304 % of the fitted 0.6000080627955391;
// and without a fitted parameter the sum at the start values, the first
// progress line's 63.63172742610028, with both roots over N - 0 = 50
// (1.1281111...).
TEST(Summary, TheWholeBlockByteForByte) {
    const struct {
        const char* what;
        std::string program;
        std::string block;
    } cases[] = {
        {"one parameter fitted", MESFIT_BIN,
         "After 12 iterations the fit stopped by the damping rule (the damping factor reached 8 times its smallest "
         "value).\n"
         "measurements (N)                            : 50\n"
         "degrees of freedom (N - 1)                  : 49\n"
         "sum of squares of residuals (SSR)           : 0.01574329319 MHz^2\n"
         "RMS of residuals, sqrt(SSR/N)               : 0.0177445 MHz (the RMS ERROR line)\n"
         "residual std. deviation, sqrt(SSR/(N - 1))  : 0.0179246 MHz\n"
         "\n"
         "Final set of parameters         Asymptotic Standard Error\n"
         "=======================         =========================\n"
         "P1 = 0.6000080628               +/- 1.82316e-05     (0.00304%)\n"
         // t(0.975, 49) = 2.0095752371; 0.6000080628 -/+ 2.009575237 * 1.823160909e-05.
         "\n"
         "95 % confidence intervals (Student's t, 49 degrees of freedom, t = 2.009575237):\n"
         "P1              [0.599971425, 0.6000447006]\n"
         "\n"
         "correlation matrix of the fit parameters:\n"
         "                P1\n"
         "P1              1.000\n"},
        {"no parameter fitted", MESFIT_NPAR0_BIN,
         "No parameter is fitted.\n"
         "measurements (N)                            : 50\n"
         "degrees of freedom (N - 0)                  : 50\n"
         "sum of squares of residuals (SSR)           : 63.63172743 MHz^2\n"
         "RMS of residuals, sqrt(SSR/N)               : 1.12811 MHz (the RMS ERROR line)\n"
         "residual std. deviation, sqrt(SSR/(N - 0))  : 1.12811 MHz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        copy_inputs(dir, source + "/examples/sample");
        const RunResult r = testsupport::run(c.program, dir.path(), "", {"--batch", "--quiet", "--summary"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.block);
    }
}

// A table that a rule ends (the run stops with the rule's message while
// the tables are read) has no count of measurements: the JSON's counts
// are null and its list of measurements empty, whatever the reader had
// taken in before the rule stopped it.
TEST(Json, ATableEndedByARuleLeavesTheCountsNull) {
    const std::vector<std::string> elements = lines_of(read_file(fixtures + "golden/ELEMENT.DAT"));
    const std::vector<std::string> meas = lines_of(read_file(fixtures + "golden/MESSHIFT.DAT"));
    const std::vector<std::string> four = {meas[0], meas[1], meas[2], testsupport::meas_line(7, 0, 1.0, 1.0, 1.0, 1.0)};
    const struct {
        const char* what;
        std::vector<std::string> elements, meas;
        const char* message;
    } cases[] = {
        {"elements out of order", {elements[0], testsupport::elem_line(3, 1, 1, 1)}, meas,
         "Elements not in correct order in ELEMENT.DAT!"},
        {"a fourth element on the fourth line", elements, four, "Too many different elements in MESSHIFT.DAT"},
        {"element 33 on the second line", elements, {meas[0], testsupport::meas_line(33, 0, 1.0, 1.0, 1.0, 1.0)},
         "Too high element number in MESSHIFT.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("ELEMENT.DAT", testsupport::file_of(c.elements));
        dir.write("MESSHIFT.DAT", testsupport::file_of(c.meas));
        const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--quiet", "--json", "r.json"});
        EXPECT_EQ(r.status, 3);
        const json j = json::parse(dir.read("r.json"));
        EXPECT_EQ(j["ending"]["kind"], "message");
        EXPECT_EQ(j["ending"]["text"], c.message);
        for (const char* key : {"measurements", "degrees_of_freedom", "iterations", "sum_of_squares", "rms"})
            EXPECT_TRUE(j["fit"][key].is_null()) << key << " is " << j["fit"][key];
        EXPECT_TRUE(j["measurements"].is_array() && j["measurements"].empty()) << j["measurements"];
    }
}

// --json never takes one of the run's files.
TEST(Json, RefusesAFileOfTheRun) {
    TempDir dir;
    copy_inputs(dir, source + "/examples/sample");
    const std::string before = dir.read("MESSHIFT.DAT");
    const RunResult r = testsupport::run(MESFIT_BIN, dir.path(), "", {"--batch", "--json", "./MESSHIFT.DAT"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mesfit: option '--json' names MESSHIFT.DAT, a file of the run; try 'mesfit --help'\n");
    EXPECT_EQ(dir.read("MESSHIFT.DAT"), before);
    EXPECT_FALSE(dir.exists("FIT.DAT"));
}

}  // namespace
