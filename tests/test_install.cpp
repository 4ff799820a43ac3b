// The installed program: CMake's install rules put every file where a
// Debian user looks for it, under PREFIX and DESTDIR, and the installed
// program runs the installed sample exactly as the build does. The manual
// page has no formatting warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extras/options.h"
#include "support/run.h"

using testsupport::read_file;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

const std::string golden = std::string(MESFIT_SOURCE_DIR) + "/tests/fixtures/golden/";

RunResult shell(const std::string& command, const std::string& cwd = ".") {
    return testsupport::run("/bin/sh", cwd, "", {"-c", command});
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        if (MESFIT_CROSSCOMPILING)
            GTEST_SKIP() << "the installed program is for another machine";
        const RunResult r = shell("DESTDIR=" + quoted(stage_.path()) + " " + quoted(MESFIT_CMAKE) + " --install " +
                                  quoted(MESFIT_BUILD_DIR) + " --prefix /opt/mesfit-test");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        root_ = stage_.path() + "/opt/mesfit-test";
    }
    TempDir stage_;
    std::string root_;
};

TEST_F(Install, FilesGoWhereADebianUserLooks) {
    std::vector<std::string> expected = {"bin/mesfit", "share/man/man1/mesfit.1.gz", "share/doc/mesfit/copyright",
                                         "share/doc/mesfit/changelog.gz", "share/doc/mesfit/examples/ELEMENT.DAT",
                                         "share/doc/mesfit/examples/MESSHIFT.DAT",
                                         "share/mesfit/mesfit-results.schema.json"};
    if (MESFIT_WINDOW_BUILT)
        expected.push_back("lib/mesfit/mesfit-window");
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(stage_.path()))
        if (e.is_regular_file())
            found.push_back(std::filesystem::relative(e.path(), root_).string());
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(read_file(root_ + "/share/doc/mesfit/examples/MESSHIFT.DAT"),
              read_file(std::string(MESFIT_SOURCE_DIR) + "/examples/sample/MESSHIFT.DAT"));
    EXPECT_EQ(read_file(root_ + "/share/mesfit/mesfit-results.schema.json"),
              read_file(std::string(MESFIT_SOURCE_DIR) + "/doc/mesfit-results.schema.json"));
    namespace fs = std::filesystem;
    EXPECT_NE(fs::status(root_ + "/bin/mesfit").permissions() & fs::perms::others_exec, fs::perms::none);
}

// Run as a user runs it: on a copy of the installed sample, in batch and
// at the pauses with a display that may be reached but does not answer
// (the window's program is then started from beside the installed one).
TEST_F(Install, InstalledProgramRunsTheInstalledSample) {
    for (const std::string display : {"", ":98"}) {
        const bool batch = display.empty();
        TempDir work;
        for (const char* name : {"ELEMENT.DAT", "MESSHIFT.DAT"})
            work.write(name, read_file(root_ + "/share/doc/mesfit/examples/" + name));
        std::vector<std::string> args = {"--plot", "out.png"};
        if (batch)
            args.push_back("--batch");
        const RunResult r =
            testsupport::run(root_ + "/bin/mesfit", work.path(), batch ? "" : "\n\n", args, {"DISPLAY=" + display});
        EXPECT_EQ(r.status, 0) << display;
        EXPECT_EQ(r.err, "") << display;
        EXPECT_EQ(r.out, read_file(golden + "stdout.txt")) << display;
        EXPECT_EQ(work.read("FIT.DAT"), read_file(golden + "FIT.DAT")) << display;
        EXPECT_EQ(work.read("out.png").substr(1, 3), "PNG") << display;
    }
    const RunResult v = testsupport::run(root_ + "/bin/mesfit", ".", "", {"--version"});
    EXPECT_EQ(v.out.rfind("mesfit " MESFIT_PROJECT_VERSION "\nCopyright (C) 2026 the mesfit developers\n", 0), 0u)
        << v.out;
}

// `make uninstall` removes what the installation's record lists, with its
// folders of mesfit's own, and nothing else: not another program's file in
// a shared folder, not the shared folders, not another installation's lines.
TEST_F(Install, UninstallRemovesWhatTheRecordListsAndNothingElse) {
    namespace fs = std::filesystem;
    std::string record;
    for (const auto& e : fs::recursive_directory_iterator(root_))
        if (e.is_regular_file())
            record += "/opt/mesfit-test/" + fs::relative(e.path(), root_).string() + "\n";
    record += "/usr/local/bin/mesfit\n";
    TempDir scratch;
    scratch.write("installed.txt", record);
    scratch.write("other", "another program's");
    fs::copy_file(scratch.file("other"), root_ + "/bin/other");
    fs::copy_file(scratch.file("other"), root_ + "/share/doc/other-doc");
    const RunResult r = shell(quoted(std::string(MESFIT_SOURCE_DIR) + "/scripts/uninstall.sh") + " " +
                              quoted(scratch.file("installed.txt")) + " /opt/mesfit-test " + quoted(stage_.path()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(stage_.path()))
        left.push_back(fs::relative(e.path(), root_).string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {".", "..", "bin", "bin/other", "lib", "share", "share/doc",
                                               "share/doc/other-doc", "share/man", "share/man/man1"};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(scratch.read("installed.txt"), "/usr/local/bin/mesfit\n");
}

// `make run` without a terminal (a script, CI, standard input /dev/null)
// runs the sample with --batch: the run of the two Enter presses, ended by
// its RMS line, and make succeeds; with a failing ending make would fail.
TEST(MakeRun, WithoutATerminalRunsWithBatch) {
    if (MESFIT_CROSSCOMPILING)
        GTEST_SKIP() << "the build's program is for another machine";
    // -o program: the program as this build made it, not built again.
    const RunResult r = shell("make -s -C " + quoted(MESFIT_SOURCE_DIR) + " -o program run BUILD=" +
                              quoted(MESFIT_BUILD_DIR) + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string want = read_file(golden + "stdout.txt");
    ASSERT_GE(r.out.size(), want.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    EXPECT_EQ(r.err.find("IO-09"), std::string::npos) << r.err;
}

TEST(ManPage, FormatsWithoutWarnings) {
    const std::string page = std::string(MESFIT_SOURCE_DIR) + "/doc/mesfit.1";
    const RunResult r = shell("MANWIDTH=80 man --warnings -l " + quoted(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Every option of the program's table has its entry, every error code
    // its line.
    const RunResult text = shell("MANWIDTH=200 man -l " + quoted(page) + " 2>/dev/null");
    for (const extras::options::Row& o : extras::options::table()) {
        EXPECT_NE(text.out.find(std::string("--") + o.name), std::string::npos) << o.name;
        if (o.letter) {
            EXPECT_NE(text.out.find(std::string("-") + o.letter + " "), std::string::npos) << o.letter;
        }
    }
    for (const char* word : {"ELEMENT.DAT", "MESSHIFT.DAT",
                             "FIT.DAT", "PARNEW.DAT", "IO-07", "IO-09", "IO-10", "IO-27", "IO-30", "IO-37", "IO-38",
                             "LI-03", "EX-01", "EX-02", "KO-01", "KO-02", "KO-05", "KO-06", "Stack Overflow!",
                             "Too many elements in ELEMENT.DAT!", "Elements not in correct order in ELEMENT.DAT!",
                             "Too many measured values in MESSHIFT.DAT", "Too high element number in MESSHIFT.DAT",
                             "Too many different elements in MESSHIFT.DAT", "TOO MANY EQUATIONS", "MATRIX IS ZERO",
                             "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "--fit", "--set", "--weights", "--figure",
                             "--summary", "--json", "mesfit-results.schema.json"})
        EXPECT_NE(text.out.find(word), std::string::npos) << word;
}

}  // namespace
