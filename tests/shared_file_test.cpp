// One trace file shared by many writer processes: hosts of the library and
// the zbtrace tool (lines on standard input, or one run per line), each with
// its own context, all appending numbered lines to one file and rotating it.
//
// What is checked, by counting what was written:
// - every line in the two files is one whole line of one writer: nothing
//   torn or interleaved, nothing doubled, nothing printed but the echoes;
// - without a size limit every line of every writer is there once;
// - with one, the promise of the single archive: a line may be gone only
//   once at least the size limit of newer bytes has been written after it.
//   The one exception allowed is a writer's next record after another
//   process rotated its file: it lands in that archive and goes with it, and
//   then that writer's following line is there. Two lines of a writer in a
//   row gone too early means records were lost.
// "Newer" is counted from below, so the check never blames a correct run:
// before each line is handed to a writer the test notes how many bytes
// writers have been seen to finish (a writer's line is known finished when
// it echoes the next one, or exits).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "appTrace.h"
#include "child.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

enum class Via { host, tool_stdin, tool_per_line };

struct ShareCase {
    Via via;
    int writers;
    int lines;    // per writer
    int limit;    // 0: no rotation
    int text_len; // characters of each line's text
    bool buffered = false; // records held in the stream's buffer; no console
    int turn = 0;          // > 0: writers take turns of this many lines, idle between
};

std::string name_of(const ShareCase &c) {
    static const char *const kVia[] = {"Hosts", "ToolStdin", "ToolPerLine"};
    std::string n = kVia[static_cast<int>(c.via)] + std::to_string(c.writers);
    if (c.limit == 0) n += "NoLimit";
    if (c.text_len > 2048) n += "LongRecords";
    if (c.buffered) n += "Buffered";
    if (c.turn != 0) n += "Idle";
    return n;
}

using zbt::program;

// Line k of writer w: its numbers, then a filler whose letter depends on
// both, so a line made of two writers' pieces cannot pass as whole.
std::string text_of(int w, int k, int len) {
    char head[32];
    std::snprintf(head, sizeof head, "w%02d k%06d ", w, k);
    std::string t = head;
    t.resize(static_cast<std::size_t>(len), static_cast<char>('a' + (w * 7 + k) % 26));
    return t;
}

class SharedFile : public testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override {
        const ShareCase &c = GetParam();
        cwd_.emplace(dir_.path());
        zbt::write_file("shared.cfg", "net.cli.trace.output.file=true\n"
                                      "net.cli.trace.output.file.datetimeprefix=false\n"
                                      "net.cli.trace.output.file.filename=shared.txt\n"
                                      "net.cli.trace.output.file.maxsize=" +
                                          std::to_string(c.limit) + "\n" +
                                          (c.buffered ? "net.cli.trace.output.buffered=true\n"
                                                        "net.cli.result.output.console=false\n"
                                                      : ""));
        rec_ = static_cast<long long>(6 + c.text_len + zbt::nl().size());
        start_.assign(static_cast<std::size_t>(c.writers), std::vector<long long>(static_cast<std::size_t>(c.lines)));
        failures_.assign(static_cast<std::size_t>(c.writers), std::string());
        tool_ = program("zbtrace");
        writer_ = program("zb_shared_writer");
    }

    // Drives writer w through its lines; what went wrong goes to failures_.
    void drive(int w) {
        const ShareCase &c = GetParam();
        std::string &fail = failures_[static_cast<std::size_t>(w)];
        const std::string err = "err" + std::to_string(w) + ".txt";
        std::vector<long long> &start = start_[static_cast<std::size_t>(w)];
        if (c.via == Via::tool_per_line) {
            for (int k = 0; k < c.lines && fail.empty(); ++k) {
                const std::string text = text_of(w, k, c.text_len);
                start[static_cast<std::size_t>(k)] = done_.load();
                std::string out;
                const int rc = zbt::run({tool_, "log", "-c", "shared.cfg", text}, err, &out);
                if (rc != 0 || out != text + "\n") fail = "run " + std::to_string(k) + ": status " + std::to_string(rc) + ", output " + out;
                if (!zbt::read_file(err).empty()) fail = "standard error: " + zbt::read_file(err);
                done_ += rec_;
            }
            return;
        }
        const std::vector<std::string> argv =
            c.turn != 0        ? std::vector<std::string>{writer_, "shared.cfg", "--ack"}
            : c.via == Via::host ? std::vector<std::string>{writer_, "shared.cfg"}
                               : std::vector<std::string>{tool_, "log", "-c", "shared.cfg"};
        zbt::Child child(argv, err);
        if (!child.started()) {
            fail = "cannot start " + argv[0];
            return;
        }
        if (c.buffered) {
            // Nothing is echoed: all lines go in, then the writer ends, and
            // the stream's buffer is written out at its exit. Any report of
            // the library would land in the trace file and fail the check.
            for (int k = 0; k < c.lines && fail.empty(); ++k)
                if (!child.write_line(text_of(w, k, c.text_len))) fail = "cannot write line " + std::to_string(k);
            std::string rest;
            const int rc = child.finish(&rest);
            done_ += rec_ * c.lines;
            if (fail.empty() && (rc != 0 || !rest.empty())) fail = "status " + std::to_string(rc) + ", output " + rest;
            if (fail.empty() && !zbt::read_file(err).empty()) fail = "standard error: " + zbt::read_file(err);
            return;
        }
        if (c.turn != 0) return drive_turns(w, child, err);
        for (int k = 0; k < c.lines; ++k) {
            const std::string text = text_of(w, k, c.text_len);
            start[static_cast<std::size_t>(k)] = done_.load();
            std::string echo;
            if (!child.write_line(text) || !child.read_line(&echo) || echo != text) {
                fail = "line " + std::to_string(k) + " echoed as \"" + echo.substr(0, 80) + "\"";
                break;
            }
            // The echo of line k comes after line k - 1 was written and checked.
            if (k > 0) done_ += rec_;
        }
        std::string rest;
        const int rc = child.finish(&rest);
        done_ += rec_;
        if (fail.empty() && (rc != 0 || !rest.empty())) fail = "status " + std::to_string(rc) + ", output " + rest;
        if (fail.empty() && !zbt::read_file(err).empty()) fail = "standard error: " + zbt::read_file(err);
    }

    // Idle writers take turns: while one writes, the others pause, and the
    // file is rotated under them. Each call is acknowledged once it has
    // returned, so the first record of a turn is known written; it must be
    // in the live file then, not in the archive its writer held while idle.
    void drive_turns(int w, zbt::Child &child, const std::string &err) {
        const ShareCase &c = GetParam();
        std::string &fail = failures_[static_cast<std::size_t>(w)];
        std::vector<long long> &start = start_[static_cast<std::size_t>(w)];
        for (int k = 0; k < c.lines && fail.empty(); ++k) {
            if (!await_turn(w, k)) {
                fail = "no turn for line " + std::to_string(k);
                break;
            }
            const std::string text = text_of(w, k, c.text_len);
            start[static_cast<std::size_t>(k)] = done_.load();
            std::string echo, ack;
            if (!child.write_line(text) || !child.read_line(&echo) || echo != text || !child.read_line(&ack) ||
                ack != "ok") {
                fail = "line " + std::to_string(k) + " echoed as \"" + echo.substr(0, 80) + "\"";
                break;
            }
            done_ += rec_;
            if (k % c.turn == 0 && k != 0 &&
                zbt::read_file("shared.txt").find("Info: " + text + zbt::nl()) == std::string::npos)
                ++misplaced_;
            if (k % c.turn == c.turn - 1 || k + 1 == c.lines) pass_turn();
        }
        if (!fail.empty()) give_up_turns();
        std::string rest;
        const int rc = child.finish(&rest);
        if (fail.empty() && (rc != 0 || !rest.empty())) fail = "status " + std::to_string(rc) + ", output " + rest;
        if (fail.empty() && !zbt::read_file(err).empty()) fail = "standard error: " + zbt::read_file(err);
    }

    // Writer w's line k waits for its turn, the (k / turn)-th round's w-th.
    // Bounded: a turn that does not come fails the writer.
    bool await_turn(int w, int k) {
        const ShareCase &c = GetParam();
        const long slot = static_cast<long>(k / c.turn) * c.writers + w;
        std::unique_lock<std::mutex> lock(turn_lock_);
        return turn_cv_.wait_for(lock, std::chrono::seconds(120), [&] { return broken_ || ticket_ == slot; }) &&
               !broken_;
    }
    void pass_turn() {
        std::lock_guard<std::mutex> lock(turn_lock_);
        ++ticket_;
        turn_cv_.notify_all();
    }
    void give_up_turns() {
        std::lock_guard<std::mutex> lock(turn_lock_);
        broken_ = true;
        turn_cv_.notify_all();
    }

    std::mutex turn_lock_;
    std::condition_variable turn_cv_;
    long ticket_ = 0;
    bool broken_ = false;
    std::atomic<int> misplaced_{0}; // first records of a turn not in the live file

    zbt::TempDir dir_;
    std::optional<zbt::CwdGuard> cwd_;
    std::string tool_, writer_;
    long long rec_ = 0;
    std::atomic<long long> done_{0};
    std::vector<std::vector<long long>> start_;
    std::vector<std::string> failures_;
};

TEST_P(SharedFile, NothingLostTornOrDoubled) {
    const ShareCase &c = GetParam();
    std::vector<std::thread> drivers;
    for (int w = 0; w < c.writers; ++w) drivers.emplace_back([this, w] { drive(w); });
    for (std::thread &t : drivers) t.join();
    for (int w = 0; w < c.writers; ++w) EXPECT_EQ(failures_[static_cast<std::size_t>(w)], "") << "writer " << w;

    // Read both files back, line by line.
    std::vector<std::vector<int>> seen(static_cast<std::size_t>(c.writers),
                                       std::vector<int>(static_cast<std::size_t>(c.lines)));
    int torn = 0, doubled = 0;
    std::string first_torn, first_doubled;
    std::vector<std::vector<std::string>> where(static_cast<std::size_t>(c.writers),
                                                std::vector<std::string>(static_cast<std::size_t>(c.lines)));
    for (const char *file : {"shared.txt", "shared.txt.archive"}) {
        const std::string data = zbt::read_file(file);
        std::size_t at = 0;
        int line_no = 0;
        while (at < data.size()) {
            ++line_no;
            std::size_t lf = data.find('\n', at);
            if (lf == std::string::npos) lf = data.size();
            std::string line = data.substr(at, lf - at);
            at = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            int w = -1, k = -1;
            const bool parsed = std::sscanf(line.c_str(), "Info: w%2d k%6d ", &w, &k) == 2 && w >= 0 &&
                                w < c.writers && k >= 0 && k < c.lines &&
                                line == "Info: " + text_of(w, k, c.text_len);
            if (!parsed) {
                if (torn++ == 0) first_torn = line.substr(0, 120);
                continue;
            }
            std::string &at_line = where[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)];
            const std::string here = std::string(file) + ":" + std::to_string(line_no);
            if (++seen[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)] == 2 && doubled++ == 0)
                first_doubled = text_of(w, k, 16) + " at " + at_line + " and " + here;
            at_line = here;
        }
    }
    EXPECT_EQ(torn, 0) << "first: " << first_torn;
    EXPECT_EQ(doubled, 0) << "first: " << first_doubled;

    const long long total = done_.load();
    EXPECT_EQ(total, rec_ * c.writers * c.lines);
    // A writer's record that races another process's rotation (between the
    // call that measures the file and the write) may go with that archive:
    // at most one per writer per 1,000 rotations, and there cannot have been
    // more rotations than limits' worth of bytes.
    const long long rotations = c.limit == 0 ? 0 : total / c.limit + 1;
    const long long raced = (rotations + 999) / 1000;
    int lost = 0;
    long long raced_seen = 0;
    std::string first_lost;
    for (int w = 0; w < c.writers; ++w) {
        long long late = 0;
        const auto &mine = seen[static_cast<std::size_t>(w)];
        for (int k = 0; k < c.lines; ++k) {
            if (mine[static_cast<std::size_t>(k)] != 0) continue;
            const bool old = c.limit != 0 && total - start_[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)] >= c.limit;
            const bool next_there = k + 1 == c.lines || mine[static_cast<std::size_t>(k + 1)] != 0;
            if (old) continue;
            if (c.limit != 0 && next_there && ++late <= raced) continue;
            if (lost++ == 0) first_lost = text_of(w, k, 16);
        }
        raced_seen += late;
    }
    // What went with an archive early, for runs on a loaded machine.
    RecordProperty("raced", std::to_string(raced_seen));
    RecordProperty("raced_bound", std::to_string(raced * c.writers));
    EXPECT_EQ(lost, 0) << "first: " << first_lost;
    EXPECT_EQ(misplaced_.load(), 0) << "records of idle writers went into an archive";
    if (c.limit != 0) {
        EXPECT_TRUE(zbt::file_exists("shared.txt.archive"));
    }
}

std::vector<ShareCase> cases() {
    std::vector<ShareCase> v;
#ifdef _WIN32
    // A process costs far more under Wine: four writers, fewer lines.
    v.push_back({Via::host, 4, 300, 1024, 40});
    v.push_back({Via::tool_stdin, 4, 300, 1024, 40});
    v.push_back({Via::tool_per_line, 4, 20, 256, 40});
    v.push_back({Via::host, 4, 200, 0, 40});
    v.push_back({Via::host, 4, 40, 65536, 5000});
    v.push_back({Via::host, 4, 500, 0, 40, true});
    v.push_back({Via::host, 4, 300, 1024, 40, false, 8});
#else
    // 8192-byte limit, 47-byte records: 174 a generation, a few hundred
    // rotations per case; one run per line rotates a tenth as often.
    for (int n : {2, 4, 8, 16}) {
        v.push_back({Via::host, n, 40000 / n, 8192, 40});
        v.push_back({Via::tool_stdin, n, 40000 / n, 8192, 40});
        v.push_back({Via::tool_per_line, n, 2400 / n, 1024, 40});
    }
    v.push_back({Via::host, 8, 2000, 0, 40});
    v.push_back({Via::tool_stdin, 4, 2000, 0, 40});
    v.push_back({Via::host, 8, 100, 0, 5000});
    v.push_back({Via::host, 8, 100, 65536, 5000});
    // Buffered, no limit: whole records across the buffers' edges.
    v.push_back({Via::host, 8, 1000, 0, 40, true});
    v.push_back({Via::tool_stdin, 4, 1000, 0, 40, true});
    v.push_back({Via::host, 8, 15, 0, 3000, true});
    // Idle writers: each pauses while the others write about one and a half
    // generations (60 records of 47 bytes, a 2048-byte limit), so that its
    // file is often the archive when its turn comes.
    for (int n : {2, 4, 8, 16}) v.push_back({Via::host, n, 8000 / n, 2048, 40, false, 60 / (n - 1)});
#endif
    return v;
}

INSTANTIATE_TEST_SUITE_P(Writers, SharedFile, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ShareCase> &i) { return name_of(i.param); });

// The holder logs one line and answers "ok" once the call has returned, so
// its record is in the file by then.
bool holder_logs(zbt::Child &holder, const std::string &line) {
    std::string echo, ack;
    return holder.write_line(line) && holder.read_line(&echo) && echo == line && holder.read_line(&ack) &&
           ack == "ok";
}

// A process keeps the trace file open while another rotates it: the
// rotation succeeds (on Windows too, where the file is shared for deletion),
// and the holder's next lines go to the new file.
TEST(SharedFileHeld, RotationWhileAnotherProcessHoldsTheFile) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("held.cfg", "net.cli.trace.output.file=true\n"
                                "net.cli.trace.output.file.datetimeprefix=false\n"
                                "net.cli.trace.output.file.filename=held.txt\n"
                                "net.cli.trace.output.file.maxsize=40\n");
    zbt::Child holder({program("zb_shared_writer"), "held.cfg", "--ack"}, "holder-err.txt");
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder_logs(holder, "holder one"));
    EXPECT_EQ(zbt::read_file("held.txt"), zbt::text_mode("Info: holder one\n"));

    static trace_context ctx;
    zbt::default_context(&ctx);
    zbt::host_header(&ctx, "held.cfg");
    ASSERT_EQ(zbtrace_Initialize(&ctx), 0);
    const zbt::Streams o = zbt::on_console([&] {
        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "this line fills the file to its limit\n");
    });
    EXPECT_EQ(o.err, "");
    const std::string archived = "Info: holder one\nInfo: this line fills the file to its limit\n";
    EXPECT_EQ(zbt::read_file("held.txt.archive"), zbt::text_mode(archived));
    EXPECT_EQ(zbt::read_file("held.txt"), "");

    // The holder's file is now the archive, and full: the call before its
    // next write says so, and the record goes to the new file, in order.
    ASSERT_TRUE(holder_logs(holder, "holder two"));
    EXPECT_EQ(zbt::read_file("held.txt.archive"), zbt::text_mode(archived));
    EXPECT_EQ(zbt::read_file("held.txt"), zbt::text_mode("Info: holder two\n"));
    ASSERT_TRUE(holder_logs(holder, "holder three"));
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(zbt::read_file("holder-err.txt"), "");
    EXPECT_EQ(zbt::read_file("held.txt.archive"), zbt::text_mode(archived));
    EXPECT_EQ(zbt::read_file("held.txt"), zbt::text_mode("Info: holder two\nInfo: holder three\n"));
    zbt::close_trace(&ctx);
}

// A writer that holds the trace file through two rotations by another: its
// file was archived and then deleted (on Windows moved aside and deleted
// while held, which the handle may not show). Its next record goes to the
// live file, in order, and nowhere else.
TEST(SharedFileHeld, HeldThroughTwoRotationsNextRecordInTheLiveFile) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("held.cfg", "net.cli.trace.output.file=true\n"
                                "net.cli.trace.output.file.datetimeprefix=false\n"
                                "net.cli.trace.output.file.filename=held.txt\n"
                                "net.cli.trace.output.file.maxsize=100\n");
    zbt::Child holder({program("zb_shared_writer"), "held.cfg", "--ack"}, "holder-err.txt");
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder_logs(holder, "holder one"));
    static trace_context other;
    zbt::default_context(&other);
    std::snprintf(other.cfg_file_name, sizeof other.cfg_file_name, "held.cfg");
    other.host_ptr = &other;
    other.config_notice_off = 1;
    ASSERT_EQ(zbtrace_Initialize(&other), 0);
    const zbt::Streams o = zbt::on_console([&] {
        for (int i = 0; i < 20; ++i) zbtrace_LogMessage(&other, 1, "t", "f", 0, "other writer %02d\n", i);
    });
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(holder_logs(holder, "holder two"));
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(zbt::read_file("holder-err.txt"), "");
    const std::string live = zbt::read_file("held.txt");
    const std::string two = zbt::text_mode("Info: holder two\n");
    ASSERT_GE(live.size(), two.size());
    EXPECT_EQ(live.substr(live.size() - two.size()), two) << live;
    EXPECT_EQ(zbt::read_file("held.txt.archive").find("holder two"), std::string::npos);
    zbt::close_trace(&other);
}

// A reader holds the live file without sharing it for deletion (Windows: no
// process may rename it meanwhile). Rotation fails: that is reported once,
// on the console and in the file, with the console off too (as a service
// runs); retried once a second at most, the writer keeps its stream and
// loses nothing; on systems where a reader does not block a rename, the
// file just rotates.
class SharedFileRead : public testing::TestWithParam<bool> {};

TEST_P(SharedFileRead, ReaderWithoutDeleteSharingBlocksRotationReportedOnce) {
    const bool console = GetParam();
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("read.txt", "");
    static trace_context ctx;
    zbt::file_context(&ctx, "read.txt");
    ctx.trace_cfg.net_cli_trace_output_file_maxsize.value = 100;
    ctx.trace_cfg.net_cli_result_output_console.value = console;
    ASSERT_EQ(utrace_open_file(&ctx, "read.txt"), 0);
    zbt::Child reader({program("zb_shared_holder"), "read.txt"}, "reader-err.txt");
    ASSERT_TRUE(reader.started());
    std::string ok;
    ASSERT_TRUE(reader.read_line(&ok));
    ASSERT_EQ(ok, "ok");
    std::string want;
    const zbt::Streams o = zbt::on_console([&] {
        for (int i = 0; i < 200; ++i) {
            zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "line %03d\n", i);
            char line[32];
            std::snprintf(line, sizeof line, "Info: line %03d\n", i);
            want += zbt::text_mode(line);
        }
    });
    EXPECT_EQ(reader.finish(), 0);
    // At most one report per failing second: in practice one or none. The
    // file holds the same reports as the console, each on a line of its own.
    const auto errors = [](const std::string &text) {
        std::vector<std::string> v;
        for (const std::string &line : zbt::lines_of(text))
            if (line.rfind("Error: ", 0) == 0) v.push_back(line);
        return v;
    };
    const std::string live = zbt::read_file("read.txt");
    const std::vector<std::string> reports = errors(live);
    EXPECT_LE(reports.size(), 1u) << live;
    if (console) {
        EXPECT_EQ(errors(o.err), reports);
    } else {
        EXPECT_EQ(o.err + o.out, "");
    }
    const std::string both = zbt::read_file("read.txt.archive") + live;
    if (reports.size() == 1) {
        // Nothing rotated since: every line in the live file, and the report.
        const std::string said = zbt::text_mode(reports[0] + "\n");
        const std::size_t at = live.find(said);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(live.substr(0, at) + live.substr(at + said.size()), want);
    } else {
        // Rotated: the last lines are all there, in order.
        EXPECT_EQ(want.substr(want.size() - both.size()), both);
    }
    zbt::close_trace(&ctx);
}
INSTANTIATE_TEST_SUITE_P(Console, SharedFileRead, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

} // namespace
