// A file system whose locks do not work (some network and FUSE mounts):
// flock is replaced in this binary by one that fails when told to. No
// rotation goes ahead without the lock; the failure is reported once, on
// the console, appending goes on, and rotation resumes once locking works.
// The same shim stands for other writers that hold the lock and rotate.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "appTrace.h"
#include "test_util.h"

#ifdef __linux__
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
bool g_locks_fail = false;
bool g_empty_before_lock = false; // once: the file is emptied as the lock is taken
// Once: another writer holds the lock and has rotated this many times (0:
// it is still to rename the file); each file it made but the last holds 100
// bytes, the last g_holder_left (none at all for 0).
int g_holder_rotated = -1;
int g_holder_left = 0;
}

// Calls from the library, linked into this binary, come here.
extern "C" int flock(int fd, int op) {
    if (g_locks_fail) {
        errno = ENOLCK;
        return -1;
    }
    if (g_holder_rotated >= 0 && (op & LOCK_EX) != 0) {
        // The holder renames the file to the archive, and before this writer
        // runs again the next file takes records (and may fill and replace
        // that archive).
        const int rotations = g_holder_rotated;
        g_holder_rotated = -1;
        for (int i = 0; i < rotations; ++i) {
            if (std::rename("t.txt", "t.txt.archive") != 0) return -1;
            const int left = i + 1 < rotations ? 100 : g_holder_left;
            if (left != 0) zbt::write_file("t.txt", std::string(static_cast<std::size_t>(left), 'n') + "\n");
        }
        errno = EWOULDBLOCK;
        return -1;
    }
    if (g_empty_before_lock && (op & LOCK_EX) != 0) {
        g_empty_before_lock = false;
        if (ftruncate(fd, 0) != 0) return -1;
    }
    return static_cast<int>(syscall(SYS_flock, fd, op));
}

namespace {

std::time_t g_now = 1500000000;
std::time_t step_clock() { return g_now; }

TEST(LockShim, NoRotationWithoutTheLockReportedOnce) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    trace_context ctx;
    zbt::file_context(&ctx, "t.txt");
    ctx.trace_cfg.net_cli_trace_output_file_maxsize.value = 60;
    utrace_set_clock(step_clock);
    ASSERT_EQ(utrace_open_file(&ctx, "t.txt"), 0);
    std::string want;
    const auto line = [&](int i) {
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record %02d\n", i);
        want += "Info: record " + (i < 10 ? "0" + std::to_string(i) : std::to_string(i)) + "\n";
        // Record 03 fills the file: the failed lock is said in it too.
        if (i == 3) want += "Error: Unable to lock file: t.txt\n";
    };
    g_locks_fail = true;
    zbt::Streams o = zbt::on_console([&] {
        for (int i = 0; i < 10; ++i) line(i);
        ++g_now;
        for (int i = 10; i < 20; ++i) line(i);
    });
    EXPECT_EQ(o.err, "Error: Unable to lock file: t.txt\n");
    EXPECT_EQ(zbt::read_file("t.txt"), want);
    EXPECT_FALSE(zbt::file_exists("t.txt.archive"));

    // Locks work again: the next second's record rotates, silently.
    g_locks_fail = false;
    ++g_now;
    const std::string grown = want;
    o = zbt::on_console([&] { line(20); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file("t.txt.archive"), grown);
    EXPECT_EQ(zbt::read_file("t.txt"), "Info: record 20\n");

    // A new episode is reported again.
    g_locks_fail = true;
    ++g_now;
    o = zbt::on_console([&] {
        for (int i = 21; i < 26; ++i) line(i);
    });
    EXPECT_EQ(o.err, "Error: Unable to lock file: t.txt\n");
    g_locks_fail = false;
    utrace_set_clock(nullptr);
    zbt::close_trace(&ctx);
}

// The file measured full is emptied (by an operator, say) before the
// rotation takes the lock: under the lock it is measured again, so the
// empty file is not renamed over the archive, which keeps the history it
// holds, and the next record goes into the file as it is.
TEST(LockShim, FileEmptiedBeforeTheLockIsNotRotated) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    trace_context ctx;
    zbt::default_context(&ctx);
    trace_cfg &c = ctx.trace_cfg;
    c.net_cli_trace_output_file.value = 1;
    c.net_cli_trace_output_file_datetimeprefix.value = 0;
    std::snprintf(c.net_cli_trace_output_file_filename.value, sizeof c.net_cli_trace_output_file_filename.value,
                  "t.txt");
    c.net_cli_trace_output_file_maxsize.value = 60;
    c.net_cli_result_output_console.value = 0;
    zbt::write_file("t.txt.archive", "history\n");
    ASSERT_EQ(utrace_open_file(&ctx, "t.txt"), 0);
    zbt::Streams o = zbt::on_console([&] {
        for (int i = 0; i < 3; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record %02d\n", i);
        g_empty_before_lock = true;
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record 03\n"); // 64 bytes: full
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record 04\n");
    });
    EXPECT_FALSE(g_empty_before_lock) << "no rotation was tried";
    g_empty_before_lock = false;
    EXPECT_EQ(o.err + o.out, "");
    EXPECT_EQ(zbt::read_file("t.txt.archive"), "history\n");
    EXPECT_EQ(zbt::read_file("t.txt"), "Info: record 04\n");
    zbt::close_trace(&ctx);
}

// A writer finds its file full while another holds the lock to rotate it,
// and leaves the rotation to that holder; held off the processor, it runs
// again only after the file was rotated and its archive replaced. Its record
// does not go into that deleted file: the name is followed first, and the
// record lands in the live file. (No report: the file went by rotation.)
TEST(LockShim, FileGoneWhileItsRotationWasLeftToTheHolder) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    trace_context ctx;
    zbt::file_context(&ctx, "t.txt");
    ctx.trace_cfg.net_cli_trace_output_file_maxsize.value = 60;
    zbt::write_file("t.txt", std::string(70, 'f') + "\n"); // full before the record
    ASSERT_EQ(utrace_open_file(&ctx, "t.txt"), 0);
    zbt::Streams o = zbt::on_console([&] {
        g_holder_rotated = 2;
        g_holder_left = 0;
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record 00\n");
    });
    EXPECT_EQ(g_holder_rotated, -1) << "no rotation was tried";
    g_holder_rotated = -1;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file("t.txt"), "Info: record 00\n");
    EXPECT_EQ(zbt::read_file("t.txt.archive"), std::string(100, 'n') + "\n");
    zbt::close_trace(&ctx);
}

// A writer finds its file full and the lock taken. Where the holder is
// still to rename it, the record goes into the full file the holder rotates;
// where the holder (the rotating writer, or another that held the old file
// and found it rotated) has renamed it to the archive already, the record
// follows the name into the live file: were it put into the archive, the
// next rotation would delete it before the live file had taken a limit's
// worth of newer records.
struct Holder {
    const char *name;
    int rotated; // by the holder, before this writer runs again
    int left;    // bytes the holder's last new file holds (0: none yet)
    const char *live, *archive;
};

class LeftToTheHolder : public testing::TestWithParam<Holder> {};

TEST_P(LeftToTheHolder, RecordGoesIntoTheFileTheNameHolds) {
    const Holder &h = GetParam();
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    trace_context ctx;
    zbt::file_context(&ctx, "t.txt");
    ctx.trace_cfg.net_cli_trace_output_file_maxsize.value = 60;
    const std::string full = std::string(70, 'f') + "\n"; // full before the record
    zbt::write_file("t.txt", full);
    ASSERT_EQ(utrace_open_file(&ctx, "t.txt"), 0);
    zbt::Streams o = zbt::on_console([&] {
        g_holder_rotated = h.rotated;
        g_holder_left = h.left;
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record 00\n");
    });
    EXPECT_EQ(g_holder_rotated, -1) << "no rotation was tried";
    g_holder_rotated = -1;
    EXPECT_EQ(o.err, "");
    const auto expand = [&](const char *want) {
        std::string s;
        for (const char *p = want; *p != '\0'; ++p) {
            if (*p == 'F') s += full;
            else if (*p == 'N') s += std::string(20, 'n') + "\n";
            else if (*p == 'R') s += "Info: record 00\n";
        }
        return s;
    };
    EXPECT_EQ(zbt::read_file("t.txt"), expand(h.live));
    EXPECT_EQ(zbt::file_exists("t.txt.archive") ? zbt::read_file("t.txt.archive") : "-", *h.archive == '-' ? "-" : expand(h.archive));
    zbt::close_trace(&ctx);
}

// F: the full file; N: what the holder's new file holds; R: the record.
// (Still to rename: the lock is free again after the record, which then
// rotates the file itself, as the holder would have.)
INSTANTIATE_TEST_SUITE_P(LockShim, LeftToTheHolder,
                         testing::Values(Holder{"StillToRename", 0, 0, "", "FR"},
                                         Holder{"RenamedNewFileTakingRecords", 1, 20, "NR", "F"},
                                         Holder{"RenamedNoNewFileYet", 1, 0, "R", "F"}),
                         [](const testing::TestParamInfo<Holder> &i) { return std::string(i.param.name); });

} // namespace

#else

TEST(LockShim, NoRotationWithoutTheLockReportedOnce) { GTEST_SKIP() << "the flock shim is Linux's"; }
TEST(LockShim, FileEmptiedBeforeTheLockIsNotRotated) { GTEST_SKIP() << "the flock shim is Linux's"; }
TEST(LockShim, FileGoneWhileItsRotationWasLeftToTheHolder) { GTEST_SKIP() << "the flock shim is Linux's"; }
TEST(LockShim, LeftToTheHolder) { GTEST_SKIP() << "the flock shim is Linux's"; }

#endif
