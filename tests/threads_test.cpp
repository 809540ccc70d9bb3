// One context logged through from several threads at once: every record
// whole on every route, capture_pos exact and never past capture_size, the
// file rotated once per generation and never a stream closed under another
// thread. Built and run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appTrace.h"
#include "test_util.h"

namespace {

constexpr int kThreads = 8;
constexpr int kMessages = 1500;

// Message i of thread t; every fourth one goes through the raw entry point,
// which must not disturb the others' labels.
std::string text_of(int t, int i) {
    char s[64];
    std::snprintf(s, sizeof s, "t%d m%05d %.*s", t, i, 10 + (t + i) % 20, "abcdefghijklmnopqrstuvwxyz");
    return s;
}
bool raw(int t, int i) { return (t + i) % 4 == 0; }

void log_all(trace_context *ctx, int t) {
    for (int i = 0; i < kMessages; ++i) {
        if (raw(t, i))
            zbtrace_LogMessage0(ctx, i, "t/threads", "log_all", 0, "%s\n", text_of(t, i).c_str());
        else
            zbtrace_LogMessage(ctx, i, "t/threads", "log_all", 0, "%s\n", text_of(t, i).c_str());
    }
}

void run_threads(trace_context *ctx) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(log_all, ctx, t);
    for (std::thread &th : threads) th.join();
}

// (thread, message) of one line, or (-1, -1) when it is no whole record.
std::pair<int, int> parse(const std::string &body) {
    int t = -1, i = -1;
    if (std::sscanf(body.c_str(), "t%d m%d ", &t, &i) != 2 || t < 0 || t >= kThreads || i < 0 || i >= kMessages ||
        body != text_of(t, i))
        return {-1, -1};
    return {t, i};
}

using zbt::lines_of;

class Threads : public testing::Test {
protected:
    void SetUp() override {
        cwd_.emplace(dir_.path());
        zbt::default_context(&ctx_);
        trace_cfg &c = ctx_.trace_cfg;
        c.net_cli_trace_output_file.value = 1;
        std::snprintf(c.net_cli_trace_output_file_filename.value, sizeof c.net_cli_trace_output_file_filename.value,
                      "threads.txt");
        ctx_.host_ptr = &ctx_;
    }
    void TearDown() override {
        zbt::close_trace(&ctx_);
    }
    // Capture buffer of size bytes, followed by guard bytes that must stay.
    void capture(std::size_t size) {
        buf_.assign(size + kGuard, '#');
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = size;
        ctx_.capture_pos = 0;
    }
    bool guard_intact() const {
        for (std::size_t k = buf_.size() - kGuard; k < buf_.size(); ++k)
            if (buf_[k] != '#') return false;
        return true;
    }

    static constexpr std::size_t kGuard = 64;
    zbt::TempDir dir_;
    std::optional<zbt::CwdGuard> cwd_;
    trace_context ctx_{};
    std::vector<char> buf_;
};

// Rotation every few dozen records while eight threads log; the console
// goes to a capture buffer large enough for all of it.
TEST_F(Threads, EveryRecordWholeAndRotationOnce) {
    ctx_.trace_cfg.net_cli_trace_output_file_maxsize.value = 4096;
    capture(1 << 20);
    ASSERT_EQ(utrace_open_file(&ctx_, "threads.txt"), 0);
    run_threads(&ctx_);

    // The capture buffer: every message once, whole, and capture_pos the
    // exact count of what was appended.
    std::size_t expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kMessages; ++i) expected += text_of(t, i).size() + 1;
    ASSERT_EQ(ctx_.capture_pos, expected);
    EXPECT_TRUE(guard_intact());
    std::map<std::pair<int, int>, int> captured;
    int broken = 0;
    for (const std::string &line : lines_of(std::string(buf_.data(), expected))) {
        const auto id = parse(line);
        if (id.first < 0) ++broken;
        ++captured[id];
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(captured.size(), static_cast<std::size_t>(kThreads * kMessages));

    // The files: whole records. They hold the newest records of the one
    // order in which the context wrote them, so the messages of each thread
    // that survive are its last ones, without a gap.
    std::map<int, std::vector<int>> kept;
    broken = 0;
    for (const char *file : {"threads.txt.archive", "threads.txt"}) {
        for (const std::string &line : lines_of(zbt::read_file(file))) {
            // "MM/DD/YYYY-HH:MM:SS> Info: " before a labelled record.
            const bool labelled = line.size() > 27 && line[2] == '/' && line.compare(19, 8, "> Info: ") == 0;
            const auto id = parse(labelled ? line.substr(27) : line);
            if (id.first < 0 || labelled == raw(id.first, id.second)) {
                ++broken;
                continue;
            }
            kept[id.first].push_back(id.second);
        }
    }
    EXPECT_EQ(broken, 0);
    ASSERT_FALSE(kept.empty());
    for (auto &[t, seen] : kept) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), kMessages - 1) << "thread " << t;
        for (std::size_t k = 1; k < seen.size(); ++k)
            ASSERT_EQ(seen[k], seen[k - 1] + 1) << "thread " << t << " after message " << seen[k - 1];
    }
    EXPECT_EQ(ctx_.archive_busy & 1, 0);
}

// A capture buffer that fills up: the last byte is never written, nothing
// past the buffer is touched, and capture_pos stops at capture_size - 1.
TEST_F(Threads, FullCaptureBufferStopsExactly) {
    ctx_.trace_cfg.net_cli_trace_output_file.value = 0;
    capture(10007);
    run_threads(&ctx_);
    EXPECT_EQ(ctx_.capture_pos, ctx_.capture_size - 1);
    EXPECT_TRUE(guard_intact());
    EXPECT_EQ(buf_[10006], '#');
    // Every line but the cut last one is a whole record.
    std::vector<std::string> lines = lines_of(std::string(buf_.data(), 10006));
    lines.pop_back();
    for (const std::string &line : lines) EXPECT_GE(parse(line).first, 0) << line;
}


// Contexts of their own on one file, one thread each (their locks do not
// exclude each other): the longest message with call-site names of 500
// characters in all is still one record in one write, so records never tear
// between writers. The names are cut to 255 bytes each.
TEST(ThreadsOwnContexts, LongestRecordsWithLongNamesNeverTear) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    constexpr int kWriters = 4, kRecords = 150;
    static trace_context ctx[kWriters];
    const std::string file = "src/" + std::string(250, 'b'), fn(250, 'f');
    for (trace_context &c : ctx) {
        zbt::default_context(&c);
        trace_cfg &t = c.trace_cfg;
        t.net_cli_trace_output_file.value = 1;
        t.net_cli_trace_output_src_line_and_file.value = 1;
        t.net_cli_result_output_console.value = 0;
        std::snprintf(t.net_cli_trace_output_file_filename.value, sizeof t.net_cli_trace_output_file_filename.value,
                      "long.txt");
        ASSERT_EQ(utrace_open_file(&c, "long.txt"), 0);
    }
    // The timestamp too, at its full length; the time is computed once, as
    // mktime is not for threads.
    static const std::time_t fixed = zbt::fixed_clock();
    utrace_set_clock([] { return fixed; });
    const auto body = [](int w) { return std::string(UTRACE_MSG_MAX, static_cast<char>('a' + w)); };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const std::string text = body(w);
            for (int i = 0; i < kRecords; ++i) zbtrace_LogMessage(&ctx[w], 7, file.c_str(), fn.c_str(), 0, "%s\n", text.c_str());
        });
    for (std::thread &t : threads) t.join();
    utrace_set_clock(nullptr);
    for (trace_context &c : ctx) {
        zbt::close_trace(&c);
    }
    const std::string head = std::string(zbt::kFixedStamp) + "Info: ";
    const std::string sfx = " (7 " + std::string(250, 'b') + " fn:" + fn + ")";
    int whole[kWriters] = {}, torn = 0;
    std::string first;
    for (const std::string &line : lines_of(zbt::read_file("long.txt"))) {
        const int w = line.size() > head.size() ? line[head.size()] - 'a' : -1;
        if (w >= 0 && w < kWriters && line == head + body(w) + sfx)
            ++whole[w];
        else if (torn++ == 0)
            first = line.substr(0, 40) + "..." + line.substr(line.size() > 600 ? line.size() - 600 : 0);
    }
    EXPECT_EQ(torn, 0) << "first: " << first;
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(whole[w], kRecords) << "writer " << w;
}

} // namespace

namespace {

// Contexts initialised at once in several threads each read the working
// directory on their own: every one composes the same full trace path.
TEST_F(Threads, ContextsInitialisedAtOnceComposeTheSamePath) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    const char *name = "zbt-threads-init.cfg";
    zbt::write_file(dir.file(name), "net.cli.trace.output.file.filename=t.txt\n");
    const std::string want = dir.file("t.txt");
    constexpr int kInitThreads = 4, kRounds = 50;
    std::vector<int> right(kInitThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kInitThreads; ++t)
        threads.emplace_back([&, t] {
            trace_context ctx;
            for (int i = 0; i < kRounds; ++i) {
                std::memset(&ctx, 0, sizeof ctx);
                std::snprintf(ctx.cfg_file_name, sizeof ctx.cfg_file_name, "%s", name);
                ctx.host_ptr = &ctx;
                ctx.config_notice_off = 1;
                if (zbtrace_Initialize(&ctx) == 0 && want == ctx.trace_cfg.net_cli_trace_output_file_filename.value)
                    ++right[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kInitThreads; ++t) EXPECT_EQ(right[static_cast<std::size_t>(t)], kRounds) << "thread " << t;
}

// Threads log through their own contexts while the main thread opens the
// files of thousands more, so that the table of the contexts' states
// is rebuilt several times under the loggers: every logger's records are in
// its file once each, and every new context got its own stream.
TEST_F(Threads, StatesGrowWhileOthersLog) {
    constexpr int kLoggers = 4, kRecords = 2000;
#ifdef _WIN32
    constexpr int kNew = 400; // the C runtime opens 512 streams at most
#else
    constexpr int kNew = 3000;
#endif
    static trace_context logger[kLoggers];
    for (int w = 0; w < kLoggers; ++w) {
        zbt::file_context(&logger[w], "w" + std::to_string(w) + ".txt");
        trace_cfg &t = logger[w].trace_cfg;
        t.net_cli_result_output_console.value = 0;
        ASSERT_EQ(utrace_open_file(&logger[w], t.net_cli_trace_output_file_filename.value), 0);
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kLoggers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < kRecords; ++i) zbtrace_LogMessage(&logger[w], 1, "t", "f", 0, "r%05d\n", i);
        });
    std::vector<trace_context> more(kNew);
    int opened = 0;
    for (trace_context &c : more) {
        zbt::default_context(&c);
        c.trace_cfg.net_cli_trace_output_file.value = 1;
        std::snprintf(c.trace_cfg.net_cli_trace_output_file_filename.value,
                      sizeof c.trace_cfg.net_cli_trace_output_file_filename.value, "more.txt");
        if (utrace_open_file(&c, "more.txt") == 0 && c.trace_file != nullptr) ++opened;
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(opened, kNew);
    for (trace_context &c : more) zbt::close_trace(&c);
    for (int w = 0; w < kLoggers; ++w) {
        zbt::close_trace(&logger[w]);
        const std::vector<std::string> lines = lines_of(zbt::read_file("w" + std::to_string(w) + ".txt"));
        int in_order = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            char want[16];
            std::snprintf(want, sizeof want, "Info: r%05d", static_cast<int>(i));
            if (lines[i] == want) ++in_order;
        }
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(kRecords)) << "logger " << w;
        EXPECT_EQ(in_order, kRecords) << "logger " << w;
    }
}

} // namespace

namespace {

// The clock of the test below: a new second at every call, so that every
// record compares the trace file's name with its stream first.
std::atomic<long> g_ticks{0};
std::time_t ticking_clock() { return static_cast<std::time_t>(1500000000 + g_ticks.fetch_add(1)); }

// Threads log through one context with no size limit while its stream is
// closed and replaced under them, by a new open of the file and by the
// name check following the file renamed away: no record is written after
// its stream was closed, so every one is in one of the files, once, whole,
// and each file has each thread's records in their order.
TEST_F(Threads, StreamsClosedUnderWritersLoseNothing) {
    ctx_.trace_cfg.net_cli_result_output_console.value = 0;
    ctx_.trace_cfg.net_cli_trace_output_console.value = 0;
    ASSERT_EQ(utrace_open_file(&ctx_, "threads.txt"), 0);
    utrace_set_clock(ticking_clock);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i)
                zbtrace_LogMessage0(&ctx_, i, "t/threads", "log_all", 0, "%s\n", text_of(t, i).c_str());
            running.fetch_sub(1);
        });
    // Swaps, one of each kind in turn, while the writers run.
    std::vector<std::string> files = {"threads.txt"};
    for (int k = 0; k < 400 && running.load() != 0; ++k) {
        if (k % 2 == 0) {
            const std::string moved = "moved." + std::to_string(k) + ".txt";
            if (std::rename("threads.txt", moved.c_str()) == 0) files.push_back(moved);
        } else {
            EXPECT_EQ(utrace_open_file(&ctx_, "threads.txt"), 0);
        }
        std::this_thread::yield();
    }
    for (std::thread &th : threads) th.join();
    utrace_set_clock(nullptr);
    zbt::close_trace(&ctx_);

    std::map<std::pair<int, int>, int> seen;
    int broken = 0;
    for (const std::string &file : files) {
        std::vector<int> last(kThreads, -1);
        for (const std::string &line : lines_of(zbt::read_file(file))) {
            if (line.find(" was moved or deleted: ") != std::string::npos) continue;
            const auto id = parse(line);
            if (id.first < 0) {
                ++broken;
                continue;
            }
            ++seen[id];
            EXPECT_GT(id.second, last[static_cast<std::size_t>(id.first)]) << file << ": thread " << id.first;
            last[static_cast<std::size_t>(id.first)] = id.second;
        }
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kMessages));
    int twice = 0;
    for (const auto &[id, n] : seen) twice += n != 1;
    EXPECT_EQ(twice, 0);
}

} // namespace
