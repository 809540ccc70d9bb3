// Archive generations: the count key, the shift of a rotation (cut short
// anywhere by the end of its process), a reader holding a generation, and
// many writers on one file, all decided by what the files hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appConfig.h"
#include "cfgReport.h"
#include "appTrace.h"
#include "child.h"
#include "test_util.h"
#include "traceGens.h"
#include "zbos.h"
#include "zbstate.h"
#include "zbtrace_internal.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using zbt::program;

// The name of generation k of the trace file t (0: t itself).
std::string gen(const std::string &t, int k) {
    return k == 0 ? t : k == 1 ? t + ".archive" : t + ".archive." + std::to_string(k);
}

// Every generation of t, the oldest first, then t: what a reader of the
// whole history reads.
std::string history(const std::string &t, int count) {
    std::string all;
    for (int k = count; k >= 0; --k) all += zbt::read_file(gen(t, k));
    return all;
}

// A host's configuration for the trace file t with limit and count ("": no
// count key).
std::string config(const std::string &t, int limit, const std::string &count) {
    return "net.cli.trace.output.file=true\n"
           "net.cli.trace.output.file.datetimeprefix=false\n"
           "net.cli.trace.output.file.filename=" +
           t + "\nnet.cli.trace.output.file.maxsize=" + std::to_string(limit) + "\n" +
           (count.empty() ? "" : "net.cli.trace.output.file.archive.count=" + count + "\n");
}

// No echo of the records on the console.
const std::string kQuiet = "net.cli.result.output.console=false\n";

// Initialises ctx from the file cfg, as a host does.
void host_init(trace_context *ctx, const char *cfg) {
    std::memset(ctx, 0, sizeof *ctx);
    zbt::host_header(ctx, cfg);
    ASSERT_EQ(zbtrace_Initialize(ctx), 0);
}

// ---------------------------------------------------------------- the key

struct count_case {
    const char *value;
    int count;
    bool warns;
};

const count_case kCountCases[] = {
    {"1", 1, false},   {"5", 5, false},    {"100", 100, false}, {"007", 7, false},  {"0", 1, true},
    {"101", 1, true},  {"-3", 1, true},    {"5x", 1, true},     {"", 1, true},      {"abc", 1, true},
    {"99999999999", 1, true},
};

class CountKey : public testing::TestWithParam<count_case> {};

// Configures ctx afresh from file with the console captured; what the
// configuration step said. rc: what the configuration returned.
std::string configure_captured(trace_context *ctx, const char *file, cfgu_extras *x, int *rc) {
    zbt::default_context(ctx);
    std::vector<char> buf(1 << 16, '\0');
    ctx->capture_enabled = 1;
    ctx->capture_buf = buf.data();
    ctx->capture_size = buf.size();
    const int r = cfgu_configure(ctx, file, nullptr, x);
    if (rc != nullptr) *rc = r;
    std::string said(buf.data(), static_cast<std::size_t>(ctx->capture_pos));
    ctx->capture_enabled = 0;
    ctx->capture_buf = nullptr;
    ctx->capture_size = 0;
    return said;
}

// Digits within 1 to 100 are the count; anything else warns and leaves 1
// (unlike the numbers of the record, which keep what strtol reads).
TEST_P(CountKey, DigitsInRangeOrTheWarningAndOne) {
    const count_case &c = GetParam();
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("g.cfg", std::string("net.cli.trace.output.file.archive.count=") + c.value + "\n");
    static trace_context ctx;
    cfgu_extras x;
    int rc = -1;
    const std::string got = configure_captured(&ctx, "g.cfg", &x, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(x.archive_count, c.count);
    EXPECT_EQ(x.archive_count_active, 1);
    const bool warned =
        got.find("Suspected value for tag: \"net.cli.trace.output.file.archive.count\"\n") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << got;
}

INSTANTIATE_TEST_SUITE_P(Values, CountKey, testing::ValuesIn(kCountCases));

// The key is the library's own: the record and its 56-line report are the
// same whether the file gives it or not.
TEST(CountKeyReport, RecordAndReportUnchanged) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    auto report = [](const std::string &text, trace_cfg *cfg) {
        zbt::write_file("r.cfg", "net.cli.trace.level=700\n" + text);
        static trace_context ctx;
        const std::string said = configure_captured(&ctx, "r.cfg", nullptr, nullptr);
        *cfg = ctx.trace_cfg;
        return said;
    };
    trace_cfg without, with;
    const std::string a = report("", &without);
    const std::string b = report("net.cli.trace.output.file.archive.count=7\n", &with);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(&without, &with, sizeof with), 0);
}

// check shows the count after the report's lines, with the line that set
// it, and judges it: a bad value, and a count without a size limit.
TEST(CountKeyCheck, ShownAndJudged) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    const std::string tool = program("zbtrace");
    struct check_case {
        const char *file;
        const char *setting; // the last line of --settings
        const char *json;    // the key's object in --json
        const char *finding; // on standard error, "" for none
    };
    const check_case cases[] = {
        {"net.cli.trace.output.file=true\nnet.cli.trace.output.file.maxsize=1000\n"
         "net.cli.trace.output.file.archive.count=5\n",
         "net_cli_trace_output_file_archive_count = 5 (active=1)",
         "{\"name\": \"net_cli_trace_output_file_archive_count\", \"value\": 5, \"active\": 1, \"line\": 3}", ""},
        {"net.cli.trace.output.file=true\nnet.cli.trace.output.file.archive.count=500\n",
         "net_cli_trace_output_file_archive_count = 1 (active=1)",
         "{\"name\": \"net_cli_trace_output_file_archive_count\", \"value\": 1, \"active\": 1, \"line\": 2}",
         "c.cfg:2: Warning: Suspected value for tag: \"net.cli.trace.output.file.archive.count\""},
        {"net.cli.trace.output.file=true\nnet.cli.trace.output.file.archive.count=3\n",
         "net_cli_trace_output_file_archive_count = 3 (active=1)",
         "{\"name\": \"net_cli_trace_output_file_archive_count\", \"value\": 3, \"active\": 1, \"line\": 2}",
         "c.cfg:2: archive count 3 has no effect: the trace file has no size limit"},
        {"net.cli.trace.level=100\n", "net_cli_trace_output_file_archive_count = 1 (active=0)",
         "{\"name\": \"net_cli_trace_output_file_archive_count\", \"value\": 1, \"active\": 0, \"line\": null}", ""},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.file);
        zbt::write_file("c.cfg", c.file);
        std::string out;
        zbt::run({tool, "check", "--settings", "-c", "c.cfg"}, "err.txt", &out);
        const std::vector<std::string> lines = zbt::lines_of(out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(CFGU_REPORT_LINES + 1));
        EXPECT_EQ(lines.back(), c.setting);
        const std::string err = zbt::read_file("err.txt");
        if (*c.finding != '\0')
            EXPECT_NE(err.find(c.finding), std::string::npos) << err;
        else
            EXPECT_NE(err.find("no findings"), std::string::npos) << err;
        zbt::run({tool, "check", "--json", "-c", "c.cfg"}, "err.txt", &out);
        EXPECT_NE(out.find(c.json), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------- the shift

struct shift_case {
    const char *name;
    int count;
    std::vector<int> present; // generations there before (0: the trace file)
    // What each generation holds afterwards: the generation it was before,
    // -1 for none.
    std::vector<int> after;
};

const shift_case kShiftCases[] = {
    {"OneArchiveReplaced", 1, {0, 1}, {-1, 0}},
    {"FirstRotation", 3, {0}, {-1, 0, -1, -1}},
    {"FillsUp", 3, {0, 1}, {-1, 0, 1, -1}},
    {"FullDropsTheOldest", 3, {0, 1, 2, 3}, {-1, 0, 1, 2}},
    // A shift cut short left a place free: it is filled, nothing dropped.
    {"FreePlaceInTheMiddle", 5, {0, 1, 2, 4, 5}, {-1, 0, 1, 2, 4, 5}},
    {"ArchiveMissing", 4, {0, 2, 3, 4}, {-1, 0, 2, 3, 4}},
    {"OldestMissing", 4, {0, 1, 2, 3}, {-1, 0, 1, 2, 3}},
};

class Shift : public testing::TestWithParam<shift_case> {};

TEST_P(Shift, MovesEachGenerationOncePlaceOlder) {
    const shift_case &c = GetParam();
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    for (int k : c.present) zbt::write_file(gen("t", k), "generation " + std::to_string(k) + "\n");
    tf_shift_fault fault;
    ASSERT_EQ(tf_shift("t", "t.archive", c.count, &fault), 0);
    for (std::size_t k = 0; k < c.after.size(); ++k) {
        const std::string name = gen("t", static_cast<int>(k));
        if (c.after[k] < 0)
            EXPECT_FALSE(zbt::file_exists(name)) << name;
        else
            EXPECT_EQ(zbt::read_file(name), "generation " + std::to_string(c.after[k]) + "\n") << name;
    }
    EXPECT_FALSE(zbt::file_exists(gen("t", c.count + 1)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Shift, testing::ValuesIn(kShiftCases),
                         [](const testing::TestParamInfo<shift_case> &i) { return std::string(i.param.name); });

// A step that fails names its own two files; the generations moved before
// it stay moved and none is there twice.
TEST(ShiftFault, StepThatFailsIsNamed) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    for (int k = 0; k <= 2; ++k) zbt::write_file(gen("t", k), "generation " + std::to_string(k) + "\n");
    zbt::fs::create_directory(gen("t", 3)); // a directory keeps its name
    tf_shift_fault fault;
    EXPECT_NE(tf_shift("t", "t.archive", 3, &fault), 0);
    EXPECT_EQ(std::string(fault.from), "t.archive.2");
    EXPECT_EQ(std::string(fault.to), "t.archive.3");
    EXPECT_EQ(fault.at_to, 1);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(zbt::read_file(gen("t", k)), "generation " + std::to_string(k) + "\n");
}

// ---------------------------------------------------------------- one generation

// Without the key and with a count of 1 a host writes the same files and
// says the same things, a failed rotation included; no older generation
// appears.
TEST(OneGeneration, SameFilesAndMessagesAsWithoutTheKey) {
    auto run = [](const std::string &count, std::string *files) {
        zbt::TempDir dir;
        zbt::CwdGuard cwd(dir.path());
        zbt::write_file("one.cfg", config("one.txt", 120, count));
        static trace_context ctx;
        const zbt::Streams s = zbt::on_console([&] {
            host_init(&ctx, "one.cfg");
            for (int i = 0; i < 30; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record %02d\n", i);
            // The archive name taken by a directory: the rotation fails.
            zbt::fs::remove("one.txt.archive");
            zbt::fs::create_directory("one.txt.archive");
            for (int i = 30; i < 40; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "record %02d\n", i);
        });
        zbt::close_trace(&ctx);
        *files = "";
        for (const auto &e : zbt::fs::directory_iterator(dir.path()))
            if (e.path().filename() != "one.cfg")
                *files += e.path().filename().string() +
                          (e.is_directory() ? "/" : ":" + zbt::read_file(e.path().string())) + "\n";
        // The directory's own name differs from run to run.
        const std::string where = dir.path().string();
        auto unplaced = [&where](std::string text) {
            for (std::size_t at; (at = text.find(where)) != std::string::npos;) text.replace(at, where.size(), "DIR");
            return text;
        };
        *files = unplaced(*files);
        return unplaced(s.out + "|" + s.err);
    };
    std::string without_files, with_files;
    const std::string without = run("", &without_files);
    const std::string with = run("1", &with_files);
    EXPECT_EQ(without, with);
    EXPECT_NE(without.find("Unable to unlink file"), std::string::npos) << without;
    std::vector<std::string> a = zbt::lines_of(without_files), b = zbt::lines_of(with_files);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(without_files.find(".archive.2"), std::string::npos);
}

// ---------------------------------------------------------------- hosts

// Record i: its number and a filler long enough that a few fill a file.
std::string record(int i) {
    char line[64];
    std::snprintf(line, sizeof line, "record %05d ........................", i);
    return line;
}

// The record numbers in text, in order; -1 for a line that is no record.
std::vector<int> numbers(const std::string &text) {
    std::vector<int> out;
    for (const std::string &l : zbt::lines_of(text)) {
        int n = -1;
        out.push_back(std::sscanf(l.c_str(), "Info: record %d", &n) == 1 && l == "Info: " + record(n) ? n : -1);
    }
    return out;
}

// The history holds a run of records without a gap or a repeat that ends
// at last.
void expect_run_ending_at(const std::vector<int> &got, int last) {
    ASSERT_FALSE(got.empty());
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], got[i - 1] + 1) << "at " << i;
    EXPECT_EQ(got.back(), last);
}

// A host with five generations keeps five archives of history, the oldest
// first, and drops the oldest records only.
TEST(Generations, HostKeepsCountArchives) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("h.cfg", config("h.txt", 200, "5") + kQuiet);
    static trace_context ctx;
    host_init(&ctx, "h.cfg");
    for (int i = 0; i < 200; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
    zbt::close_trace(&ctx);
    for (int k = 1; k <= 5; ++k) EXPECT_GE(zbt::read_file(gen("h.txt", k)).size(), 200u) << k;
    EXPECT_FALSE(zbt::file_exists(gen("h.txt", 6)));
    const std::vector<int> got = numbers(history("h.txt", 5));
    expect_run_ending_at(got, 199);
    // Five full archives and the live file: at least 5 * 200 bytes kept.
    EXPECT_GE(got.size(), 5u * 200 / (record(0).size() + 7));
}

#ifndef _WIN32
int g_kill_at = -1;
int g_rotations = 0;
void kill_at_step(int step) {
    if (step == 0) ++g_rotations;
    if (g_rotations == 12 && step == g_kill_at) raise(SIGKILL);
}

// A writer killed before each rename of a shift in turn (the fifth rotation
// after the generations are all there): the next writer goes on from what
// is there, and the history loses no record and holds none twice.
TEST(Generations, KilledAtEachStepOfTheShift) {
    const int count = 5;
    for (int step = 0; step <= count - 1; ++step) {
        SCOPED_TRACE("killed before rename " + std::to_string(step));
        zbt::TempDir dir;
        zbt::CwdGuard cwd(dir.path());
        zbt::write_file("k.cfg", config("k.txt", 200, std::to_string(count)) + kQuiet);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static trace_context ctx;
            std::memset(&ctx, 0, sizeof ctx);
            zbt::host_header(&ctx, "k.cfg");
            if (zbtrace_Initialize(&ctx) != 0) _exit(3);
            g_kill_at = step;
            zb_proc.shift_step = kill_at_step;
            for (int i = 0; i < 10000; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
            _exit(4); // never reached: killed first
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // What the killed writer left: its records, none twice.
        const std::vector<int> left = numbers(history("k.txt", count));
        for (std::size_t i = 1; i < left.size(); ++i) ASSERT_EQ(left[i], left[i - 1] + 1) << "at " << i;
        const int next = left.back() + 1;
        static trace_context ctx;
        host_init(&ctx, "k.cfg");
        for (int i = next; i < next + 100; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
        zbt::close_trace(&ctx);
        expect_run_ending_at(numbers(history("k.txt", count)), next + 99);
        for (int k = 1; k <= count; ++k) EXPECT_TRUE(zbt::file_exists(gen("k.txt", k))) << k;
        EXPECT_FALSE(zbt::file_exists(gen("k.txt", count + 1)));
    }
}
#endif

// ---------------------------------------------------------------- many writers

// Line k of writer w: its numbers, then a filler whose letter depends on
// both, so that a line made of two writers' pieces cannot pass as whole.
std::string text_of(int w, int k) {
    char head[32];
    std::snprintf(head, sizeof head, "w%02d k%06d ", w, k);
    std::string t = head;
    t.resize(40, static_cast<char>('a' + (w * 7 + k) % 26));
    return t;
}

// Eight writer processes and eight threads, each with a context of its own,
// on one file with five generations and a small limit, through some 2,000
// rotations:
// every line of the history is one whole line of one writer, none twice;
// what is kept of each writer is a run of its lines without a gap that ends
// at its last; all five archives are there, each at least full.
TEST(Generations, SixteenWritersKeepEveryRecordOfTheWindow) {
    const int count = 5, limit = 1024, writers = 16;
    const int lines = 3000;
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("many.cfg", config("many.txt", limit, std::to_string(count)) +
                                    "net.cli.result.output.console=false\n");
    const std::string writer = program("zb_shared_writer");
    for (int w = 0; w < writers / 2; ++w) {
        std::string in;
        for (int k = 0; k < lines; ++k) in += text_of(w, k) + "\n";
        zbt::write_file("in" + std::to_string(w) + ".txt", in);
    }
    std::vector<trace_context> contexts(writers / 2);
    std::vector<int> status(writers / 2, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers / 2; ++w)
        threads.emplace_back([&, w] {
            const std::string n = std::to_string(w);
            status[static_cast<std::size_t>(w)] =
                zbt::run({writer, "many.cfg"}, zbt::Stdio{"in" + n + ".txt", "out" + n + ".txt", "err" + n + ".txt", {}});
        });
    for (int t = 0; t < writers / 2; ++t)
        threads.emplace_back([&, t] {
            trace_context *ctx = &contexts[static_cast<std::size_t>(t)];
            std::memset(ctx, 0, sizeof *ctx);
            zbt::host_header(ctx, "many.cfg");
            if (zbtrace_Initialize(ctx) != 0) return;
            for (int k = 0; k < lines; ++k)
                zbtrace_LogMessage(ctx, 1, "t", "f", 0, "%s\n", text_of(writers / 2 + t, k).c_str());
        });
    for (std::thread &t : threads) t.join();
    for (trace_context &ctx : contexts) zbt::close_trace(&ctx);
    for (int w = 0; w < writers / 2; ++w) EXPECT_EQ(status[static_cast<std::size_t>(w)], 0) << w;
    // Enough records for the rotations named above.
    const std::size_t rec = 6 + 40 + zbt::nl().size();
    EXPECT_GE(static_cast<std::size_t>(writers) * lines * rec / limit, static_cast<std::size_t>(lines * 2 / 3));

    for (int k = 1; k <= count; ++k)
        EXPECT_GE(zbt::read_file(gen("many.txt", k)).size(), static_cast<std::size_t>(limit)) << k;
    EXPECT_FALSE(zbt::file_exists(gen("many.txt", count + 1)));
    std::vector<std::vector<int>> kept(writers);
    std::size_t torn = 0;
    for (const std::string &l : zbt::lines_of(history("many.txt", count))) {
        int w = -1, k = -1;
        if (std::sscanf(l.c_str(), "Info: w%d k%d", &w, &k) != 2 || w < 0 || w >= writers || k < 0 || k >= lines ||
            l != "Info: " + text_of(w, k)) {
            ++torn;
            continue;
        }
        kept[static_cast<std::size_t>(w)].push_back(k);
    }
    EXPECT_EQ(torn, 0u);
    std::size_t found = 0;
    for (int w = 0; w < writers; ++w) {
        const std::vector<int> &got = kept[static_cast<std::size_t>(w)];
        found += got.size();
        if (got.empty()) continue;
        for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], got[i - 1] + 1) << "writer " << w << " at " << i;
        EXPECT_EQ(got.back(), lines - 1) << "writer " << w;
    }
    EXPECT_GE(found * rec, static_cast<std::size_t>(count * limit));
}

// ---------------------------------------------------------------- a reader

std::time_t g_now = 1000000;
std::time_t test_clock() { return g_now; }

// A reader holds a middle generation. Where it shares the file for deletion,
// or the system lets a held file be renamed, rotation goes on. Where it does
// not (Windows, without delete sharing), the shift stops there: one failed
// rotation, reported once, the live file growing; once the reader lets go
// the next rotation after the retry second goes on. Either way no record is
// lost or there twice.
TEST(Generations, ReaderHoldingAMiddleGeneration) {
    for (const bool share_delete : {false, true}) {
        SCOPED_TRACE(share_delete ? "shared for deletion" : "not shared for deletion");
        zbt::TempDir dir;
        zbt::CwdGuard cwd(dir.path());
        zbt::write_file("m.cfg", config("m.txt", 200, "3"));
        utrace_set_clock(test_clock);
        static trace_context ctx;
        host_init(&ctx, "m.cfg");
        int i = 0;
        for (; i < 40; ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
        ASSERT_TRUE(zbt::file_exists(gen("m.txt", 3)));
        const std::string held = zbt::read_file(gen("m.txt", 2));
        std::vector<std::string> argv = {program("zb_shared_holder"), gen("m.txt", 2)};
        if (share_delete) argv.push_back("--share-delete");
        const std::vector<int> before = numbers(history("m.txt", 3));
        std::string out_err;
        {
            zbt::Child reader(argv, "holder-err.txt");
            ASSERT_TRUE(reader.started());
            std::string ok;
            ASSERT_TRUE(reader.read_line(&ok));
            ASSERT_EQ(ok, "ok");
            const zbt::Streams s = zbt::on_console([&] {
                for (int k = 0; k < 3; ++k, ++g_now)
                    for (int j = 0; j < 10; ++j, ++i)
                        zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
            });
            out_err = s.err;
            EXPECT_EQ(reader.finish(), 0);
        }
        const std::string report =
            "Error: Unable to rename file: " + dir.file(gen("m.txt", 2)) + " to " + dir.file(gen("m.txt", 3)) + "\n";
        std::size_t reports = 0;
        for (std::size_t at = out_err.find("Error: "); at != std::string::npos; at = out_err.find("Error: ", at + 1))
            ++reports;
        if (reports != 0) {
            // Stopped at the held generation: reported once for the episode,
            // the held file where it was, the generations below it unmoved.
            EXPECT_FALSE(share_delete) << out_err;
            EXPECT_EQ(out_err, report);
            EXPECT_EQ(zbt::read_file(gen("m.txt", 2)), held);
        }
        ++g_now;
        for (int j = 0; j < 40; ++j, ++i) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(i).c_str());
        zbt::close_trace(&ctx);
        utrace_set_clock(nullptr);
        // The report may go into the trace file too, once; the rest are the
        // records.
        std::vector<int> after = numbers(history("m.txt", 3));
        const std::size_t in_file = static_cast<std::size_t>(std::count(after.begin(), after.end(), -1));
        EXPECT_LE(in_file, reports);
        after.erase(std::remove(after.begin(), after.end(), -1), after.end());
        expect_run_ending_at(after, i - 1);
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(zbt::file_exists(gen("m.txt", k))) << k;
        (void)before;
    }
}

// ---------------------------------------------------------------- show

// show reads the older generations first, the oldest first, as one stream
// with the archive and the live file; with a count of 1 they are not read.
TEST(ShowGenerations, OneStreamOldestFirst) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    const char *files[][2] = {
        {"s.txt.archive.3", "07/29/2016-18:45:10> Info: a1\n07/29/2016-18:45:11> Error: a2\n"},
        {"s.txt.archive.2", "07/29/2016-18:45:12> Info: b1\n"},
        {"s.txt.archive", "07/29/2016-18:45:13> Info: c1\n"},
        {"s.txt", "07/29/2016-18:45:14> Info: d1\n07/29/2016-18:45:15> Info: d2\n"},
    };
    for (const auto &f : files) zbt::write_file(f[0], f[1]);
    struct show_case {
        const char *count;
        std::vector<std::string> args;
        const char *messages; // -o cat
    };
    const show_case cases[] = {
        {"3", {}, "a1 a2 b1 c1 d1 d2 "},
        {"3", {"-n", "4"}, "b1 c1 d1 d2 "},
        {"3", {"-r"}, "d2 d1 c1 b1 a2 a1 "},
        {"3", {"-n", "5", "-r"}, "d2 d1 c1 b1 a2 "},
        {"3", {"--since", "07/29/2016-18:45:11", "--until", "07/29/2016-18:45:13"}, "a2 b1 c1 "},
        {"3", {"-p", "error", "--exact"}, "a2 "},
        {"2", {}, "b1 c1 d1 d2 "},
        {"1", {}, "c1 d1 d2 "},
        {"1", {"-n", "9"}, "c1 d1 d2 "},
    };
    const std::string tool = program("zbtrace");
    for (const show_case &c : cases) {
        zbt::write_file("s.cfg", "net.cli.trace.output.file.filename=s.txt\nnet.cli.trace.output.file.archive.count=" +
                                     std::string(c.count) + "\n");
        std::vector<std::string> argv = {tool, "show", "-c", "s.cfg", "-o", "cat"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(zbt::run(argv, "err.txt", &out), 0);
        std::string got;
        for (const std::string &l : zbt::lines_of(out)) got += l + " ";
        EXPECT_EQ(got, c.messages) << "count " << c.count << " " << testing::PrintToString(c.args);
    }
    zbt::write_file("s.cfg", "net.cli.trace.output.file.filename=s.txt\nnet.cli.trace.output.file.archive.count=3\n");
    std::string out;
    zbt::run({tool, "show", "-c", "s.cfg", "--stats"}, "err.txt", &out);
    EXPECT_NE(out.find("records: 6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error:    1\n"), std::string::npos) << out;
    zbt::run({tool, "show", "-c", "s.cfg", "-o", "json", "-n", "6"}, "err.txt", &out);
    // Each record names the file it is in; an older generation by its number.
    const char *origins[][2] = {{"a1", "\"origin\":\"archive.3\",\"offset\":0}"},
                                {"b1", "\"origin\":\"archive.2\",\"offset\":0}"},
                                {"c1", "\"origin\":\"archive\",\"offset\":0}"},
                                {"d1", "\"origin\":\"live\",\"offset\":0}"}};
    const std::vector<std::string> objects = zbt::lines_of(out);
    ASSERT_EQ(objects.size(), 6u) << out;
    for (const auto &o : origins) {
        const auto it = std::find_if(objects.begin(), objects.end(), [&](const std::string &l) {
            return l.find(std::string("\"message\":\"") + o[0] + "\"") != std::string::npos;
        });
        ASSERT_NE(it, objects.end()) << o[0];
        EXPECT_EQ(it->substr(it->size() - std::strlen(o[1])), o[1]);
    }
}

// A collector that runs show with a cursor, stopped while the file rotated
// twice (and, with the records in between, three times): with the
// generations kept it goes on where it stopped and misses nothing.
TEST(ShowGenerations, CursorCatchesUpAcrossRotations) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("c.cfg", config("c.txt", 200, "4") + kQuiet);
    const std::string tool = program("zbtrace");
    static trace_context ctx;
    host_init(&ctx, "c.cfg");
    int next = 0;
    std::vector<int> shown;
    for (int run = 0; run < 4; ++run) {
        // Enough records for two or three rotations between two runs.
        for (int j = 0; j < 12; ++j, ++next) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(next).c_str());
        std::string out;
        ASSERT_EQ(zbt::run({tool, "show", "-c", "c.cfg", "--cursor", "cur"}, "err.txt", &out), 0);
        EXPECT_EQ(zbt::read_file("err.txt"), "");
        for (int n : numbers(out)) shown.push_back(n);
    }
    zbt::close_trace(&ctx);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(next));
    for (int i = 0; i < next; ++i) EXPECT_EQ(shown[static_cast<std::size_t>(i)], i);
}

#ifndef _WIN32
// A follower stopped while the file rotated several times reads, once it
// runs again, what each file it held and each generation that passed the
// archive name meanwhile holds: every record once, in order.
TEST(ShowGenerations, FollowerStoppedAcrossRotationsSkipsNothing) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    zbt::write_file("f.cfg", config("f.txt", 200, "5") + kQuiet);
    static trace_context ctx;
    host_init(&ctx, "f.cfg");
    int next = 0;
    for (; next < 3; ++next) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(next).c_str());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string tool = program("zbtrace");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(tool.c_str(), tool.c_str(), "show", "-c", "f.cfg", "-f", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::FILE *from = fdopen(out[0], "r");
    std::vector<int> shown;
    auto read_until = [&](int last) {
        char line[256];
        while ((shown.empty() || shown.back() < last) && std::fgets(line, sizeof line, from) != nullptr) {
            const std::vector<int> n = numbers(line);
            if (!n.empty()) shown.push_back(n[0]);
        }
    };
    read_until(next - 1);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // Stopped: some twenty records, four rotations or so, meanwhile.
    for (int j = 0; j < 20; ++j, ++next) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(next).c_str());
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    for (int j = 0; j < 2; ++j, ++next) zbtrace_LogMessage(&ctx, 1, "t", "f", 0, "%s\n", record(next).c_str());
    read_until(next - 1);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(from);
    zbt::close_trace(&ctx);
    ASSERT_TRUE(zbt::file_exists(gen("f.txt", 3)));
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(next));
    for (int i = 0; i < next; ++i) EXPECT_EQ(shown[static_cast<std::size_t>(i)], i);
}
#endif

} // namespace
