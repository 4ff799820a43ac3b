// The Windows adapter of the system table: the read-only attribute, cuts,
// the system's own texts and a console that passes every byte.
#include <windows.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys.h"
#include "recio/files.h"
#include "support/run.h"

using testsupport::TempDir;

namespace {

std::string windows_text(DWORD code) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    return std::string(buf, n);
}

TEST(WinFiles, ReadOnlyAttributeMeansNoWritePermission) {
    TempDir dir;
    dir.write("FIT.DAT", "keep\r\n");
    dir.write("FREE.DAT", "");
    ASSERT_TRUE(SetFileAttributesA(dir.file("FIT.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(platform::sys.stat(dir.file("FIT.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0);
    EXPECT_EQ(st.st_size, 6);
    errno = 0;
    EXPECT_EQ(platform::sys.access(dir.file("FIT.DAT").c_str(), W_OK), -1);
    EXPECT_EQ(errno, EACCES);
    ASSERT_EQ(platform::sys.stat(dir.file("FREE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0222);
    EXPECT_EQ(platform::sys.access(dir.file("FREE.DAT").c_str(), W_OK), 0);

    recio::Unit u;
    recio::open(u, dir.file("FIT.DAT"));
    EXPECT_TRUE(u.read_only);
    recio::close(u);
    SetFileAttributesA(dir.file("FIT.DAT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// One file by every spelling Windows allows has one identity (volume serial
// number and file index); another file has another.
TEST(WinFiles, EverySpellingOfAFileHasItsIdentity) {
    TempDir dir;
    dir.write("MESSHIFT.DAT", "m");
    dir.write("OTHER.DAT", "o");
    CreateDirectoryA(dir.file("sub").c_str(), nullptr);
    platform::FileIdentity id, other;
    ASSERT_EQ(platform::sys.identity(dir.file("MESSHIFT.DAT").c_str(), &id), 0);
    ASSERT_EQ(platform::sys.identity(dir.file("OTHER.DAT").c_str(), &other), 0);
    EXPECT_FALSE(id == other);
    for (const std::string& spelling : {dir.file("messhift.dat"), dir.file("sub/../MESSHIFT.DAT"),
                                        dir.file("sub\\..\\MesShift.Dat")}) {
        platform::FileIdentity again;
        ASSERT_EQ(platform::sys.identity(spelling.c_str(), &again), 0) << spelling;
        EXPECT_TRUE(again == id) << spelling;
    }
    platform::FileIdentity none;
    errno = 0;
    EXPECT_EQ(platform::sys.identity(dir.file("MISSING.DAT").c_str(), &none), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The entry itself: the null device is a character device, a folder a
// folder; a rename replaces an existing file in one step.
TEST(WinFiles, EntriesAndTheirReplacement) {
    TempDir dir;
    struct stat st;
    ASSERT_EQ(platform::sys.lstat("NUL", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(platform::sys.lstat(dir.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    dir.write("new.png", "new");
    dir.write("p.png", "older");
    ASSERT_EQ(platform::sys.lstat(dir.file("p.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(platform::sys.rename(dir.file("new.png").c_str(), dir.file("p.png").c_str()), 0);
    EXPECT_EQ(dir.read("p.png"), "new");
    EXPECT_FALSE(dir.exists("new.png"));
    ASSERT_EQ(platform::sys.unlink(dir.file("p.png").c_str()), 0);
    EXPECT_FALSE(dir.exists("p.png"));
}

TEST(WinFiles, OpenCreatesKeepsContentAndCutKeepsThePosition) {
    TempDir dir;
    dir.write("A.DAT", "0123456789");
    int fd = platform::sys.open(dir.file("A.DAT").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 3);
    char buf[4];
    ASSERT_EQ(platform::sys.read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(platform::sys.ftruncate(fd, 2), 0);
    EXPECT_EQ(platform::sys.lseek(fd, 0, SEEK_CUR), 4);
    EXPECT_EQ(platform::sys.lseek(fd, 0, SEEK_END), 2);
    EXPECT_EQ(platform::sys.close(fd), 0);
    EXPECT_EQ(dir.read("A.DAT"), "01");

    fd = platform::sys.open(dir.file("B.DAT").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(platform::sys.close(fd), 0);
    EXPECT_TRUE(dir.exists("B.DAT"));
    EXPECT_EQ(platform::sys.open(dir.file("C.DAT").c_str(), O_RDWR, 0666), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The report carries the system's sentence without its period and line end.
TEST(WinFiles, FailureReportsTheSystemsOwnText) {
    TempDir dir;
    const std::string path = dir.file("missing/FIT.DAT");
    std::string text = windows_text(ERROR_PATH_NOT_FOUND);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    ASSERT_FALSE(text.empty());
    if (text.back() == '.')
        text.pop_back();
    auto r = testsupport::run_in_child([&] {
        recio::Unit u;
        recio::open(u, path);
    });
    EXPECT_EQ(r.out, "*ERR* IO-09 system file error - " + text + "\r\n");
    EXPECT_EQ(r.status, 0);
}

// A folder in the place of a file is told in one wording, whether the run
// reads the file or writes it.
TEST(WinFiles, AFolderInThePlaceOfAnInputOrAnOutputIsToldAlike) {
    TempDir dir;
    CreateDirectoryA(dir.file("FIT.DAT").c_str(), nullptr);
    for (const bool input : {true, false}) {
        auto r = testsupport::run_in_child([&] {
            recio::Unit u;
            if (input)
                recio::open_input(u, dir.file("FIT.DAT"));
            else
                recio::open(u, dir.file("FIT.DAT"));
        });
        EXPECT_EQ(r.out, "*ERR* IO-09 system file error - Is a directory\r\n") << (input ? "input" : "output");
        EXPECT_EQ(r.status, 0);
    }
}

// A folder held by its handle, and names taken relative to it; the file's
// own lock is refused to a second open of the file, and kept by a copy of
// the descriptor after the first is closed. (Windows refuses to rename a
// folder held so; Wine renames it, and the names then follow the old path.)
TEST(WinFiles, AHeldFolderAndTheLockOfAFile) {
    TempDir dir;
    CreateDirectoryA(dir.file("a").c_str(), nullptr);
    const int held = platform::sys.open_folder(dir.file("a").c_str());
    ASSERT_GE(held, 0);
    int fd = platform::sys.open_at(held, "t.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::sys.write(fd, "new", 3), 3);
    EXPECT_EQ(platform::sys.close(fd), 0);
    ASSERT_EQ(platform::sys.rename_at(held, "t.tmp", "x.json"), 0);
    EXPECT_EQ(dir.read("a/x.json"), "new");
    struct stat st;
    EXPECT_EQ(platform::sys.lstat_at(held, "x.json", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(platform::sys.unlink_at(held, "x.json"), 0);
    EXPECT_FALSE(dir.exists("a/x.json"));
    EXPECT_FALSE(dir.exists("a/t.tmp"));
    EXPECT_EQ(platform::sys.close(held), 0);

    dir.write("ELEMENT.DAT", "e");
    const int first = platform::sys.open(dir.file("ELEMENT.DAT").c_str(), O_RDONLY, 0);
    const int second = platform::sys.open(dir.file("ELEMENT.DAT").c_str(), O_RDONLY, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(platform::sys.lock(first), 0);
    const int copy = platform::sys.dup(first);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(platform::sys.close(first), 0);
    errno = 0;
    EXPECT_EQ(platform::sys.lock(second), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    char c;
    EXPECT_EQ(platform::sys.read(second, &c, 1), 1) << "the lock keeps no one from reading";
    EXPECT_EQ(platform::sys.close(copy), 0);
    EXPECT_EQ(platform::sys.lock(second), 0);
    EXPECT_EQ(platform::sys.close(second), 0);
}

// A substitute entry that sets errno alone gets the C library's text.
TEST(WinFiles, AnErrnoWithoutAWindowsCauseGetsTheLibraryText) {
    ASSERT_EQ(platform::sys.open("no such folder/x", O_RDONLY, 0), -1);
    TempDir dir;
    dir.write("A.DAT", "x");
    int fd = platform::sys.open(dir.file("A.DAT").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    platform::sys.close(fd);
    EXPECT_EQ(platform::system_text(ENOSPC), std::strerror(ENOSPC));
    EXPECT_EQ(platform::system_text(EIO), std::strerror(EIO));
    EXPECT_EQ(platform::system_text(100000), "Unknown error 100000");
    EXPECT_EQ(platform::system_text(-7), "Unknown error -7");
}

TEST(WinConsole, EveryByteReachesStandardOutputUnchanged) {
    static const std::string bytes("a\nb\r\nc\r\x1a\xff\x80 end", 15);
    auto r = testsupport::run_in_child([] {
        platform::start_console();
        platform::write_fully(1, bytes.data(), bytes.size());
        std::fputs("\n", stdout);
        std::fflush(stdout);
    });
    EXPECT_EQ(r.out, bytes + "\n");
    EXPECT_EQ(r.status, 99);
}

TEST(WinConsole, KeyboardBytesArriveUnchanged) {
    auto r = testsupport::run_in_child(
        [] {
            platform::start_console();
            char buf[64];
            std::string got;
            ssize_t k;
            while ((k = platform::sys.read(0, buf, sizeof buf)) > 0)
                got.append(buf, static_cast<std::size_t>(k));
            platform::write_fully(1, got.data(), got.size());
        },
        ".", std::string("x\r\ny\n\x1a\r", 7));
    EXPECT_EQ(r.out, std::string("x\r\ny\n\x1a\r", 7));
}

}  // namespace
