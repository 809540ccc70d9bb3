// The streams the library opened, and what it does with a stream it did not
// open: fork() while another thread logs (no child hangs in a lock copied
// held, no record written twice by a child), and a record never zero-filled
// (its trace_file is not one of the library's and is never touched).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zbtrace.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr const char *kCfg = "zbt-streams-test.cfg";

// A host context for the configuration file kCfg in the working directory.
void host_context(trace_context *ctx) { zbt::host_header(ctx, kCfg); }

const char kBuffered[] = "net.cli.trace.output.file=true\n"
                         "net.cli.trace.output.file.datetimeprefix=false\n"
                         "net.cli.trace.output.file.filename=streams.txt\n"
                         "net.cli.trace.output.buffered=true\n"
                         "net.cli.result.output.console=false\n";

const char kFlushed[] = "net.cli.trace.output.file=true\n"
                        "net.cli.trace.output.file.datetimeprefix=false\n"
                        "net.cli.trace.output.file.filename=streams.txt\n"
                        "net.cli.result.output.console=false\n";

#ifndef _WIN32
// Each record of the file, counted.
std::map<std::string, int> count_lines(const std::string &data) {
    std::map<std::string, int> n;
    for (const std::string &line : zbt::lines_of(data)) ++n[line];
    return n;
}

// Waits for a child at most about ten seconds; false (and the child killed)
// when it did not end by then.
bool reaped_in_time(pid_t pid, int *status) {
    for (int i = 0; i < 10000; ++i) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}
#endif

#ifndef _WIN32
// A thread logs records without pause while the main thread forks fifty
// times. Half the children initialise the context again and log one record;
// the others only exit(). Every child ends, and every record, the parent's
// and the children's, is in the file exactly once.
void fork_while_a_thread_logs(const char *cfg) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file(kCfg, cfg);
    static trace_context ctx;
    host_context(&ctx);
    ASSERT_EQ(zbtrace_Initialize(&ctx), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread logger([&] {
        for (int i = 0; !stop.load(); ++i) {
            zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "parent %06d\n", i);
            logged.store(i + 1);
        }
    });
    int hung = 0, failed = 0;
    for (int k = 0; k < 50; ++k) {
        // Some records between forks, so that each child finds some held.
        const int at = logged.load();
        while (logged.load() < at + 20) std::this_thread::yield();
        const pid_t pid = fork();
        if (pid == 0) {
            if (k % 2 == 0) {
                if (zbtrace_Initialize(&ctx) != 0) _exit(3);
                zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "child %02d\n", k);
            }
            std::exit(0); // flushes the stdio streams the child holds
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        if (!reaped_in_time(pid, &status))
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop = true;
    logger.join();
    std::fflush(ctx.trace_file);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);

    const std::map<std::string, int> n = count_lines(zbt::read_file("streams.txt"));
    int missing = 0, doubled = 0;
    for (int i = 0; i < logged.load(); ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "Info: parent %06d", i);
        const auto it = n.find(want);
        if (it == n.end()) ++missing;
        else if (it->second != 1) ++doubled;
    }
    for (int k = 0; k < 50; k += 2) {
        char want[32];
        std::snprintf(want, sizeof want, "Info: child %02d", k);
        const auto it = n.find(want);
        EXPECT_TRUE(it != n.end() && it->second == 1) << want;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(n.size(), static_cast<std::size_t>(logged.load() + 25));
    ASSERT_EQ(zbtrace_Initialize(&ctx), 0);
}
#endif

// Buffered: records are held in the stream when the fork comes.
TEST(Fork, WhileAThreadLogsNoChildHangsNoRecordDoubled) {
#ifdef _WIN32
    GTEST_SKIP() << "no fork on Windows";
#else
    fork_while_a_thread_logs(kBuffered);
#endif
}

// Flushed, no size limit: each record is written after the context's lock
// is let go, and a fork may come while one is under way; a child that
// initialises again must not wait for it.
TEST(Fork, WhileAThreadWritesUnlockedNoChildHangsNoRecordDoubled) {
#ifdef _WIN32
    GTEST_SKIP() << "no fork on Windows";
#else
    fork_while_a_thread_logs(kFlushed);
#endif
}

// A record filled with 0xA5 apart from the header the host fills: its
// trace_file is no stream of the library's, so initialisation leaves it
// alone and brings the context into use.
TEST(Streams, UnzeroedRecordInitialisesCleanly) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file(kCfg, "net.cli.trace.output.file=true\n"
                          "net.cli.trace.output.file.datetimeprefix=false\n"
                          "net.cli.trace.output.file.filename=fresh.txt\n");
    static trace_context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    std::memset(ctx.cfg_file_name, 0, sizeof ctx.cfg_file_name);
    std::memset(ctx.host_area, 0, sizeof ctx.host_area);
    host_context(&ctx);
    const zbt::Streams o = zbt::on_console([&] {
        EXPECT_EQ(zbtrace_Initialize(&ctx), 0);
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "first\n");
    });
    EXPECT_EQ(o.err, "");
    ASSERT_NE(ctx.trace_file, nullptr);
    std::fflush(ctx.trace_file);
    EXPECT_EQ(zbt::read_file("fresh.txt"), zbt::text_mode("Info: first\n"));
    // Initialised again, it closes the stream it opened itself.
    zbt::write_file(kCfg, "");
    EXPECT_EQ(zbtrace_Initialize(&ctx), 0);
    EXPECT_EQ(ctx.trace_file, nullptr);
}

#ifndef _WIN32
int open_descriptors() {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}
#endif

// Two thousand contexts, each holding one buffered record, and a fork whose
// child only exits: the child writes none of the parent's records, whatever
// the number of contexts (each is the library's to flush before the fork).
TEST(Streams, ForkWithThousandsOfContextsDoublesNoRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "no fork on Windows";
#else
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file(kCfg, kBuffered);
    constexpr int kContexts = 2000;
    std::vector<trace_context> ctx(kContexts);
    for (int i = 0; i < kContexts; ++i) {
        host_context(&ctx[i]);
        ASSERT_EQ(zbtrace_Initialize(&ctx[i]), 0);
        zbtrace_LogMessage(&ctx[i], 1, "t", "f", 0, "record %04d\n", i);
    }
    const pid_t pid = fork();
    if (pid == 0) std::exit(0); // flushes every stdio stream the child holds
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(reaped_in_time(pid, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (trace_context &c : ctx) zbt::close_trace(&c);

    const std::map<std::string, int> n = count_lines(zbt::read_file("streams.txt"));
    int written = 0, doubled = 0;
    for (const auto &[line, times] : n) {
        written += times;
        if (times != 1) ++doubled;
    }
    EXPECT_EQ(written, kContexts);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(n.size(), static_cast<std::size_t>(kContexts));
#endif
}

// A context initialised again and again with file output keeps one
// descriptor: after many other contexts (the last of 1,100 open at once),
// and when the host zero-fills its record before each initialisation (the
// record no longer names the stream; the library still closes it).
TEST(Streams, InitialisedAgainKeepsOneDescriptor) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptors are counted under /proc";
#else
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file(kCfg, "net.cli.trace.output.file=true\nnet.cli.trace.output.file.filename=again.txt\n");
    std::vector<trace_context> many(1100);
    for (trace_context &c : many) {
        host_context(&c);
        ASSERT_EQ(zbtrace_Initialize(&c), 0);
    }
    struct Case {
        const char *what;
        bool zero_fill;
    };
    const Case cases[] = {{"initialised again", false}, {"zero-filled, then initialised again", true}};
    for (const Case &k : cases) {
        trace_context &last = many.back();
        ASSERT_EQ(zbtrace_Initialize(&last), 0);
        const int before = open_descriptors();
        for (int i = 0; i < 100; ++i) {
            if (k.zero_fill) {
                std::memset(&last, 0, sizeof last);
                host_context(&last);
            }
            ASSERT_EQ(zbtrace_Initialize(&last), 0);
            ASSERT_NE(last.trace_file, nullptr);
        }
        EXPECT_EQ(open_descriptors(), before) << k.what;
    }
    for (trace_context &c : many) zbt::close_trace(&c);
#endif
}

// Many contexts, more than the library keeps track of at once, each
// initialised with file output and then again without: every stream is
// closed by the second initialisation, none is left open.
TEST(Streams, ContextsBeyondTheTableAreStillClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptors are counted under /proc";
#else
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    const auto descriptors = [] {
        int n = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    };
    const int before = descriptors();
    std::vector<trace_context> ctx(3000);
    for (trace_context &c : ctx) {
        zbt::write_file(kCfg, "net.cli.trace.output.file=true\nnet.cli.trace.output.file.filename=many.txt\n");
        host_context(&c);
        ASSERT_EQ(zbtrace_Initialize(&c), 0);
        zbt::write_file(kCfg, "");
        ASSERT_EQ(zbtrace_Initialize(&c), 0);
        ASSERT_EQ(c.trace_file, nullptr);
    }
    EXPECT_EQ(descriptors(), before);
#endif
}

} // namespace
