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
bool g_held_rotated_twice = false; // once: another writer holds the lock and rotates twice
}

// Calls from the library, linked into this binary, come here.
extern "C" int flock(int fd, int op) {
    if (g_locks_fail) {
        errno = ENOLCK;
        return -1;
    }
    if (g_held_rotated_twice && (op & LOCK_EX) != 0) {
        // The holder renames the file to the archive, and before this writer
        // runs again the next file fills and replaces that archive.
        g_held_rotated_twice = false;
        if (std::rename("t.txt", "t.txt.archive") != 0) return -1;
        zbt::write_file("t.txt", std::string(100, 'n') + "\n");
        if (std::rename("t.txt", "t.txt.archive") != 0) return -1;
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
        g_held_rotated_twice = true;
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record 00\n");
    });
    EXPECT_FALSE(g_held_rotated_twice) << "no rotation was tried";
    g_held_rotated_twice = false;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file("t.txt"), "Info: record 00\n");
    EXPECT_EQ(zbt::read_file("t.txt.archive"), std::string(100, 'n') + "\n");
    zbt::close_trace(&ctx);
}

} // namespace

#else

TEST(LockShim, NoRotationWithoutTheLockReportedOnce) { GTEST_SKIP() << "the flock shim is Linux's"; }
TEST(LockShim, FileEmptiedBeforeTheLockIsNotRotated) { GTEST_SKIP() << "the flock shim is Linux's"; }
TEST(LockShim, FileGoneWhileItsRotationWasLeftToTheHolder) { GTEST_SKIP() << "the flock shim is Linux's"; }

#endif
