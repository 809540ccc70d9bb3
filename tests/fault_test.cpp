// Faults from outside: a trace file that cannot be opened, a device that
// refuses every write, a file deleted or replaced under the open stream, a
// rotation whose delete, rename or reopen fails, broken capture buffers,
// hostile configuration files, allocations that fail, and messages at the
// length limit. Each case checks the message the library gives and that
// the rest keeps working.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <chrono>
#include <future>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

#include "appConfig.h"
#include "appTrace.h"
#include "test_util.h"
#include "traceFile.h"
#include "zbos.h"
#include "zbtrace_internal.h"

namespace {

namespace fs = std::filesystem;
using zbt::nl;
using zbt::sep;
using zbt::text_mode;

using Output = zbt::Streams;

void set_text(cfg_text &t, const std::string &s) {
    std::memset(t.value, 0, sizeof t.value);
    std::snprintf(t.value, sizeof t.value, "%s", s.c_str());
}

std::string repeat(const std::string &s, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

// A clock that stands still until a test moves it on by a second, so that
// what happens once a second happens exactly when the test says.
class StepClock {
public:
    StepClock() {
        now_ = 1500000000;
        utrace_set_clock(now);
    }
    ~StepClock() { utrace_set_clock(nullptr); }
    StepClock(const StepClock &) = delete;
    StepClock &operator=(const StepClock &) = delete;
    static void advance() { ++now_; }

private:
    static std::time_t now() { return now_; }
    static inline std::time_t now_ = 0;
};

// A fresh directory as the working directory and a context with the
// default settings; file output, when a test turns it on, writes lines
// without a timestamp.
class FaultTest : public testing::Test {
protected:
    FaultTest() : cwd_(dir_.path()) {
        zbt::default_context(&ctx_);
        ctx_.trace_cfg.net_cli_trace_output_file_datetimeprefix.value = 0;
    }
    ~FaultTest() override {
        zbt::close_trace(&ctx_);
        cfgu_set_allocator(nullptr);
        tf_set_elevated(nullptr);
    }

    // The rights of an ordinary user whoever runs the test: an elevated
    // process takes nothing but a regular file as its trace file.
    static void unelevated() {
        tf_set_elevated([] { return 0; });
    }

    std::string path(const std::string &name) const { return dir_.file(name); }

    // File output to name with the given size limit.
    void file_on(const std::string &name, int limit) {
        trace_cfg &c = ctx_.trace_cfg;
        c.net_cli_trace_output_file.value = 1;
        set_text(c.net_cli_trace_output_file_filename, name);
        c.net_cli_trace_output_file_maxsize.value = limit;
    }

    int info(const char *text) { return zbtrace_LogMessage(&ctx_, 1, "t/fault", "f", 0, "%s", text); }

    // Prepares ctx_ for zbtrace_Initialize with a configuration file holding
    // data in the working directory.
    void config(const std::string &data) {
        zbt::write_file(path("fault.cfg"), data);
        std::memset(&ctx_, 0, sizeof ctx_);
        std::snprintf(ctx_.cfg_file_name, sizeof ctx_.cfg_file_name, "fault.cfg");
        ctx_.host_ptr = &host_;
    }
    std::string notice() const { return std::string("Using config file: ") + zbtrace_get_wip() + sep() + "fault.cfg\n"; }
    std::string nul_warning() const {
        return std::string("Warning: Configuration file ") + zbtrace_get_wip() + sep() +
               "fault.cfg holds NUL bytes: save it as UTF-8 or ANSI\n";
    }

    // What trace_cfg holds after a file that sets nothing.
    trace_cfg untouched_cfg() const {
        trace_context d;
        zbt::default_context(&d);
        d.trace_cfg.net_cli_cfg_active = 1;
        cfgu_compose_trace_path(&d);
        return d.trace_cfg;
    }

    zbt::TempDir dir_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    int host_ = 1;
};

// ------------------------------------------------------------ cannot open

enum class Unopenable { MissingDirectory, PathIsDirectory, DirectoryNotWritable };

struct UnopenableCase {
    const char *name;
    Unopenable kind;
};

class TraceFileUnopenable : public FaultTest, public testing::WithParamInterface<UnopenableCase> {
protected:
    // The directory and the name of a trace file that cannot be opened.
    void prepare(std::string *dir, std::string *name) {
        switch (GetParam().kind) {
        case Unopenable::MissingDirectory:
            *dir = path("missing");
            *name = "t.txt";
            break;
        case Unopenable::PathIsDirectory:
            fs::create_directory(path("sub"));
            *dir = dir_.path().string();
            *name = "sub";
            break;
        case Unopenable::DirectoryNotWritable: {
            fs::create_directory(path("ro"));
            fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
            // Root, and Windows, ignore the permission bits: nothing to test.
            std::FILE *probe = std::fopen((path("ro") + sep() + "probe").c_str(), "w");
            if (probe != nullptr) {
                std::fclose(probe);
                GTEST_SKIP() << "permission bits are not enforced for this user or platform";
            }
            *dir = path("ro");
            *name = "t.txt";
            break;
        }
        }
    }
};

TEST_P(TraceFileUnopenable, OpenReportsAndConsoleGoesOn) {
    std::string d, n;
    prepare(&d, &n);
    if (IsSkipped()) return;
    const std::string p = d + sep() + n;
    file_on(p, 100);
    int rc = -1;
    Output o = zbt::on_console([&] { rc = utrace_open_file(&ctx_, p.c_str()); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_EQ(o.err, "Error: Unable to open file: " + p + "\n");
    EXPECT_EQ(o.out, "");

    // Later messages still reach the console; no size check runs.
    o = zbt::on_console([&] { EXPECT_EQ(info("still here\n"), 0); });
    EXPECT_EQ(o.out, "still here\n");
    EXPECT_EQ(o.err, "");
    if (GetParam().kind != Unopenable::PathIsDirectory) {
        EXPECT_FALSE(zbt::file_exists(p));
    }
}

TEST_P(TraceFileUnopenable, InitializeFailsWithTheMessage) {
    std::string d, n;
    prepare(&d, &n);
    if (IsSkipped()) return;
    config("net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=" + d +
           "\nnet.cli.trace.output.file.filename=" + n + "\n");
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_EQ(o.out, notice());
    EXPECT_EQ(o.err, "Error: Unable to open file: " + d + sep() + n + "\n");
}

const UnopenableCase kUnopenable[] = {
    {"MissingDirectory", Unopenable::MissingDirectory},
    {"PathIsDirectory", Unopenable::PathIsDirectory},
    {"DirectoryNotWritable", Unopenable::DirectoryNotWritable},
};
INSTANTIATE_TEST_SUITE_P(Faults, TraceFileUnopenable, testing::ValuesIn(kUnopenable),
                         [](const testing::TestParamInfo<UnopenableCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ full device

struct DeviceCase {
    const char *name;
    int buffered;
    int suffix;
    int limit;
};

class FullDevice : public FaultTest, public testing::WithParamInterface<DeviceCase> {};

// Every write to /dev/full fails; the calls still return 0, the console
// shows what it always shows plus one report of the failing file, and the
// stream stays where it is. The limit is positive: the device measures 0
// bytes, so it is never renamed.
TEST_P(FullDevice, EveryWriteFailsEveryCallReturnsZero) {
    if (zbos_sep != '/' || !zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const DeviceCase &k = GetParam();
    unelevated();
    file_on("/dev/full", k.limit);
    ctx_.trace_cfg.net_cli_trace_output_buffered.value = k.buffered;
    ctx_.trace_cfg.net_cli_trace_output_src_line_and_file.value = k.suffix;
    ASSERT_EQ(utrace_open_file(&ctx_, "/dev/full"), 0);
    std::FILE *stream = ctx_.trace_file;
    std::string want_out, want_err;
    const Output o = zbt::on_console([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(zbtrace_LogMessage(&ctx_, 9, "t/full", "", 0, "line %d\n", i), 0);
            EXPECT_EQ(zbtrace_LogMessage(&ctx_, 9, "t/full", "", 50, "%s\n", std::string(3000, 'e').c_str()), 0);
            EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 9, "t/full", "", 0, "raw %d\n", i), 0);
            const std::string sfx = k.suffix ? " (9 full)\n" : "\n";
            want_out += "line " + std::to_string(i) + sfx;
            // Buffered output keeps errors on standard output.
            std::string &errors = k.buffered ? want_out : want_err;
            // The first failed write is reported, on the console alone, once.
            // Buffered records wait in the stream's buffer: its first flush
            // fails later, and the report is looked for on its own below.
            if (i == 0 && !k.buffered)
                errors += "Error: Unable to write file: /dev/full" + std::string(k.suffix ? " @\n" : "\n");
            errors += "Error: " + std::string(3000, 'e') + sfx;
            want_out += "raw " + std::to_string(i) + "\n";
        }
    });
    EXPECT_EQ(ctx_.trace_file, stream);
    // The report's own call site: " (line appTrace fn:utrace_write_record)".
    const auto site = [](std::string s) {
        const std::string head = "Error: Unable to write file: /dev/full (";
        const std::size_t at = s.find(head);
        if (at == std::string::npos) return s;
        const std::size_t end = s.find('\n', at);
        const std::string line = s.substr(at, end - at);
        const std::string tail = " appTrace fn:utrace_write_record)";
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            s.replace(at, end - at, "Error: Unable to write file: /dev/full @");
        return s;
    };
    std::string out = site(o.out);
    if (k.buffered) {
        const std::string report = "Error: Unable to write file: /dev/full" + std::string(k.suffix ? " @\n" : "\n");
        const std::size_t at = out.find(report);
        ASSERT_NE(at, std::string::npos);
        out.erase(at, report.size());
        EXPECT_EQ(out.find(report), std::string::npos) << "reported twice";
    }
    EXPECT_EQ(out, want_out);
    EXPECT_EQ(site(o.err), want_err);
}

const DeviceCase kDevices[] = {
    {"Flushed", 0, 0, 0},
    {"Buffered", 1, 0, 0},
    {"SuffixAndLimit", 0, 1, 1000},
    {"BufferedWithLimit", 1, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Faults, FullDevice, testing::ValuesIn(kDevices),
                         [](const testing::TestParamInfo<DeviceCase> &i) { return std::string(i.param.name); });

TEST_F(FaultTest, InitializeOnFullDeviceSucceedsAndLogs) {
    if (zbos_sep != '/' || !zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    config("net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=/dev\n"
           "net.cli.trace.output.file.filename=full\nnet.cli.trace.output.file.maxsize=10\n");
    unelevated();
    int rc = -1;
    Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    ASSERT_EQ(rc, 0);
    ASSERT_NE(ctx_.trace_file, nullptr);
    o = zbt::on_console([&] {
        EXPECT_EQ(info("to nowhere\n"), 0);
        EXPECT_EQ(info("still nowhere\n"), 0);
    });
    EXPECT_EQ(o.out, "to nowhere\nstill nowhere\n");
    EXPECT_EQ(o.err, "Error: Unable to write file: /dev/full\n");
}

// ------------------------------------------------------------ disk full

// A small file system of its own (Linux, as root): the trace file's
// device fills up, a record is cut short, the next ones fail, and room comes
// back. The failure is reported once, on the console; when the disk has room
// again output resumes, and its first record starts on a line of its own.
class FullDisk : public FaultTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
#ifdef __linux__
        mnt_ = path("mnt");
        fs::create_directory(mnt_);
        mounted_ = mount("zbtrace-test", mnt_.c_str(), "tmpfs", 0, "size=16k") == 0;
#endif
        if (!mounted_) GTEST_SKIP() << "no small file system of its own here (Linux, as root)";
    }
    void TearDown() override {
        zbt::close_trace(&ctx_);
#ifdef __linux__
        if (mounted_) umount2(mnt_.c_str(), MNT_DETACH);
#endif
    }
    std::string mnt_;
    bool mounted_ = false;
};

TEST_P(FullDisk, ReportedOnceThenOutputResumesOnANewLine) {
    const std::string trace = mnt_ + "/t.txt", filler = mnt_ + "/filler";
    file_on(trace, GetParam());
    ASSERT_EQ(utrace_open_file(&ctx_, trace.c_str()), 0);
    const std::string first(3000, 'a'), second(3000, 'b');
    // Three of the four pages taken: the trace file has one page, and
    // its first record leaves 1089 bytes of it free.
    zbt::write_file(filler, std::string(3 * 4096, 'f'));
    const std::string report = "Error: Unable to write file: " + trace + "\n";
    Output o = zbt::on_console([&] {
        EXPECT_EQ(info((first + "\n").c_str()), 0);
        EXPECT_EQ(info((second + "\n").c_str()), 0); // cut short
        EXPECT_EQ(info("lost\n"), 0);                 // nothing written
    });
    EXPECT_EQ(o.out, first + "\n" + second + "\nlost\n");
    EXPECT_EQ(o.err, report);
    const std::string written = zbt::read_file(trace);
    const std::string whole = "Info: " + first + "\n";
    ASSERT_GT(written.size(), whole.size());
    ASSERT_LT(written.size(), 2 * whole.size());
    EXPECT_EQ(written, whole + ("Info: " + second).substr(0, written.size() - whole.size()));

    fs::remove(filler);
    o = zbt::on_console([&] {
        EXPECT_EQ(info("back\n"), 0);
        EXPECT_EQ(info("again\n"), 0);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(trace), written + "\nInfo: back\nInfo: again\n");

    // A second fault after a good write is reported again.
    zbt::write_file(filler, std::string(3 * 4096, 'f'));
    o = zbt::on_console([&] { EXPECT_EQ(info((std::string(9000, 'c') + "\n").c_str()), 0); });
    EXPECT_EQ(o.err, report);
}

// Two writers of one file when the disk fills: one's record is cut short,
// the other's next write fails outright. When room comes back, whichever
// writes first starts on a line of its own: a writer in the failed state
// looks at the file's last byte before it writes.
TEST_P(FullDisk, AnotherWritersCutRecordIsNotGluedTo) {
    const std::string trace = mnt_ + "/t.txt", filler = mnt_ + "/filler";
    file_on(trace, GetParam());
    trace_context other = ctx_;
    other.trace_file = nullptr;
    ASSERT_EQ(utrace_open_file(&ctx_, trace.c_str()), 0);
    ASSERT_EQ(utrace_open_file(&other, trace.c_str()), 0);
    zbt::write_file(filler, std::string(3 * 4096, 'f'));
    const std::string first(3000, 'a'), second(3000, 'b');
    zbt::on_console([&] {
        EXPECT_EQ(info((first + "\n").c_str()), 0);
        EXPECT_EQ(info((second + "\n").c_str()), 0); // cut short
        EXPECT_EQ(zbtrace_LogMessage(&other, 1, "t", "f", 0, "other lost\n"), 0); // fails
    });
    const std::string cut = zbt::read_file(trace);
    ASSERT_NE(cut.back(), '\n');
    fs::remove(filler);
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(zbtrace_LogMessage(&other, 1, "t", "f", 0, "other back\n"), 0);
        EXPECT_EQ(info("back\n"), 0);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(trace), cut + "\nInfo: other back\nInfo: back\n");
    zbt::close_trace(&other);
}

// Buffered output on a disk that fills: the flush of the held records is
// cut short and fails, which is a failed write like any other; when room
// comes back the next record starts on a line of its own.
TEST_P(FullDisk, BufferedFlushCutShortIsNotGluedTo) {
    const std::string trace = mnt_ + "/t.txt", filler = mnt_ + "/filler";
    file_on(trace, GetParam());
    ctx_.trace_cfg.net_cli_trace_output_buffered.value = 1;
    // The trace file's page is more than half full, the others are taken.
    zbt::write_file(trace, std::string(2499, 'p') + "\n");
    ASSERT_EQ(utrace_open_file(&ctx_, trace.c_str()), 0);
    zbt::write_file(filler, std::string(3 * 4096, 'f'));
    const std::string record(300, 'r');
    // Thirteen records wait in the stream's buffer; the fourteenth, which
    // does not fit, flushes them onto the full disk, cut short.
    zbt::on_console([&] {
        for (int i = 0; i < 14; ++i) EXPECT_EQ(info((record + "\n").c_str()), 0);
    });
    const std::string cut = zbt::read_file(trace);
    ASSERT_FALSE(cut.empty());
    ASSERT_NE(cut.back(), '\n') << "the disk filled inside a record";
    fs::remove(filler);
    zbt::on_console([&] { EXPECT_EQ(info("back\n"), 0); });
    std::fflush(ctx_.trace_file);
    const std::string after = zbt::read_file(trace);
    ASSERT_GE(after.size(), cut.size());
    EXPECT_EQ(after.substr(0, cut.size()), cut);
    EXPECT_EQ(after.substr(cut.size()), "\nInfo: back\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, testing::Values(0, 1 << 20),
                         [](const testing::TestParamInfo<int> &i) {
                             return i.param == 0 ? std::string("NoLimit") : std::string("WithLimit");
                         });

// ------------------------------------------------------------ file swapped underneath

class UnderneathTest : public FaultTest, public testing::WithParamInterface<int> {};

// What the library says once it has opened the name again after the file
// it wrote was deleted or moved elsewhere than the archive.
std::string moved_report(const std::string &name) {
    return "Error: Trace file " + name + " was moved or deleted: records written meanwhile are not in it\n";
}

// Deleted while open: without a limit the stream writes on into the
// unlinked file for the rest of the second and nothing is reported; with a
// limit the call before the next write finds the file gone and opens it
// again under its name, says so there, and nothing written after the
// deletion is lost. Where an open file cannot be deleted (Windows), nothing
// changes at all.
TEST_P(UnderneathTest, DeletedWhileOpen) {
    const int limit = GetParam();
    const std::string p = path("t.txt");
    file_on(p, limit);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    zbt::on_console([&] { EXPECT_EQ(info("one\n"), 0); });
    // Windows may accept the deletion but keeps the name while the file is
    // open, which for the writer is as if nothing had happened.
    const bool deleted = std::remove(p.c_str()) == 0 && !zbt::file_exists(p);
    RecordProperty("deleted_while_open", deleted ? "yes" : "no");
    const Output o = zbt::on_console([&] {
        for (const char *m : {"two\n", "three\n", "four\n"}) EXPECT_EQ(info(m), 0);
    });
    EXPECT_EQ(o.out, "two\nthree\nfour\n");
    EXPECT_EQ(o.err, deleted && limit != 0 ? moved_report(p) : "");
    EXPECT_NE(ctx_.trace_file, nullptr);
    if (deleted && limit == 0) {
        EXPECT_FALSE(zbt::file_exists(p)) << "nothing may recreate the file within the second";
    } else if (deleted) {
        EXPECT_EQ(zbt::read_file(p), text_mode(moved_report(p) + "Info: two\nInfo: three\nInfo: four\n"));
    } else {
        EXPECT_EQ(zbt::read_file(p), text_mode("Info: one\nInfo: two\nInfo: three\nInfo: four\n"));
    }
}

// Replaced while open by a larger file: without a limit the stream writes
// on into the old file and the newcomer is left alone until the next
// second's identity check; with a limit the call before the next write finds
// the old file gone, moves to the newcomer, which is full and is archived
// first; the new live file says the old one went, and takes the record.
TEST_P(UnderneathTest, ReplacedWhileOpen) {
    const int limit = GetParam();
    const std::string p = path("t.txt");
    const std::string newcomer = text_mode(repeat("replacement line\n", 30));
    file_on(p, limit);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    zbt::on_console([&] { EXPECT_EQ(info("one\n"), 0); });
    zbt::write_file(path("new.txt"), newcomer);
    std::error_code ec;
    fs::rename(path("new.txt"), p, ec);
    const bool replaced = !ec;
    RecordProperty("replaced_while_open", replaced ? "yes" : "no");
    Output o = zbt::on_console([&] {
        EXPECT_EQ(info("two\n"), 0);
        EXPECT_EQ(info("three\n"), 0);
    });
    EXPECT_EQ(o.err, replaced && limit != 0 ? moved_report(p) : "");
    if (!replaced) {
        EXPECT_EQ(zbt::read_file(p), text_mode("Info: one\nInfo: two\nInfo: three\n"));
    } else if (limit == 0) {
        EXPECT_EQ(zbt::read_file(p), newcomer);
        EXPECT_FALSE(zbt::file_exists(p + ".archive"));
    } else {
        EXPECT_EQ(zbt::read_file(p + ".archive"), newcomer);
        EXPECT_EQ(zbt::read_file(p), text_mode(moved_report(p) + "Info: two\nInfo: three\n"));
    }
}

// The limit holds the report and the records after it.
INSTANTIATE_TEST_SUITE_P(Faults, UnderneathTest, testing::Values(0, 400),
                         [](const testing::TestParamInfo<int> &i) {
                             return i.param == 0 ? std::string("NoLimit") : std::string("WithLimit");
                         });

// Without a size limit the name is compared with the open file once a
// second, before that second's first record: a file deleted, moved away by
// log rotation, or whose directory was removed and made again, is left for
// a new one under the name, which says so and takes the record. Within the
// second the old file still takes the records.
enum class Move { Delete, RenameAway, RemakeDirectory };
struct MoveCase {
    const char *name;
    Move kind;
    bool buffered;
};

class MovedAway : public FaultTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MovedAway, WithoutALimitTheNameIsFollowedWithinASecond) {
    const MoveCase &k = GetParam();
    const std::string d = path("logs"), p = d + sep() + "t.txt";
    fs::create_directory(d);
    file_on(p, 0);
    ctx_.trace_cfg.net_cli_trace_output_buffered.value = k.buffered;
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    bool moved = false;
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(info("one\n"), 0);
        std::fflush(ctx_.trace_file);
        std::error_code ec;
        switch (k.kind) {
        case Move::Delete: fs::remove(p, ec); break;
        case Move::RenameAway: fs::rename(p, p + ".1", ec); break;
        case Move::RemakeDirectory:
            fs::remove_all(d, ec);
            if (!ec) fs::create_directory(d, ec);
            break;
        }
        if (ec || zbt::file_exists(p)) return; // an open file cannot go here
        moved = true;
        EXPECT_EQ(info("two\n"), 0);
        StepClock::advance();
        EXPECT_EQ(info("three\n"), 0);
        EXPECT_EQ(info("four\n"), 0);
        std::fflush(ctx_.trace_file);
    });
    if (!moved) GTEST_SKIP() << "the file cannot be moved while it is open here";
    EXPECT_EQ(o.err, k.buffered ? "" : moved_report(p)) << "buffered, the report goes to standard output";
    EXPECT_EQ(zbt::read_file(p), text_mode(moved_report(p) + "Info: three\nInfo: four\n"));
    if (k.kind == Move::RenameAway) {
        EXPECT_EQ(zbt::read_file(p + ".1"), text_mode("Info: one\nInfo: two\n"));
    }
}

const MoveCase kMoves[] = {
    {"Deleted", Move::Delete, false},
    {"RenamedAway", Move::RenameAway, false},
    {"DirectoryRemade", Move::RemakeDirectory, false},
    {"RenamedAwayBuffered", Move::RenameAway, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, MovedAway, testing::ValuesIn(kMoves),
                         [](const testing::TestParamInfo<MoveCase> &i) { return std::string(i.param.name); });

// With a size limit a record never goes into a file its size call finds
// gone: while the name cannot be opened again (its directory is gone) the
// records are dropped, the name is tried at every record, not once a second,
// and the first record after the directory is back goes into the new file,
// after the report that the file was moved or deleted.
struct GoneCase {
    const char *name;
    bool remake_directory;
};
const GoneCase kGone[] = {{"Deleted", false}, {"DirectoryRemade", true}};
class GoneWithALimit : public FaultTest, public testing::WithParamInterface<GoneCase> {};

TEST_P(GoneWithALimit, NothingWrittenIntoItReportedInTheNewFile) {
    const GoneCase &k = GetParam();
    const std::string d = path("logs"), p = d + sep() + "t.txt";
    fs::create_directory(d);
    file_on(p, 4000);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    bool gone = false;
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(info("one\n"), 0);
        std::error_code ec;
        if (k.remake_directory)
            fs::remove_all(d, ec);
        else
            fs::remove(p, ec);
        if (ec || zbt::file_exists(p)) return; // an open file cannot go here
        gone = true;
        if (k.remake_directory) {
            EXPECT_EQ(info("two\n"), 0);
            EXPECT_EQ(info("three\n"), 0);
            fs::create_directory(d, ec);
        }
        EXPECT_EQ(info("four\n"), 0); // the same second
    });
    if (!gone) GTEST_SKIP() << "the file cannot be deleted while it is open here";
    const std::string unopenable = k.remake_directory ? "Error: Unable to open file: " + p + "\n" : "";
    EXPECT_EQ(o.err, unopenable + moved_report(p));
    EXPECT_EQ(zbt::read_file(p), text_mode(moved_report(p) + "Info: four\n"));
}
INSTANTIATE_TEST_SUITE_P(Faults, GoneWithALimit, testing::ValuesIn(kGone),
                         [](const testing::TestParamInfo<GoneCase> &i) { return std::string(i.param.name); });

// A file rotated to the archive is not moved or deleted: a context without
// a limit that shares the file with one that rotates it follows the name
// within a second and says nothing.
TEST_F(FaultTest, RotatedAwayIsNotReported) {
    const std::string p = path("t.txt");
    file_on(p, 0);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    trace_context rot;
    zbt::file_context(&rot, p);
    rot.trace_cfg.net_cli_trace_output_file_maxsize.value = 30;
    ASSERT_EQ(utrace_open_file(&rot, p.c_str()), 0);
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(info("one\n"), 0);
        zbtrace_LogMessage(&rot, 1, "t/fault", "f", 0, "this record fills the file\n");
        StepClock::advance();
        EXPECT_EQ(info("two\n"), 0);
    });
    zbt::close_trace(&rot);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p + ".archive"), text_mode("Info: one\nInfo: this record fills the file\n"));
    EXPECT_EQ(zbt::read_file(p), text_mode("Info: two\n"));
}

// A rotation whose new file cannot be opened (no descriptors left) keeps
// the stream on the archive, says so once, there too, and opens the name
// again a second later instead of ending file output.
TEST_F(FaultTest, ReopenAfterRotationIsRetried) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor limits are POSIX";
#else
    const std::string p = path("t.txt");
    file_on(p, 40);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    Output o = zbt::on_console([&] {
        // The lowest free descriptor becomes the limit: no open succeeds.
        const int lowest = dup(0);
        ASSERT_GE(lowest, 0);
        close(lowest);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        EXPECT_EQ(info("this record fills the file to its limit\n"), 0); // rotated, not reopened
        EXPECT_EQ(info("into the archive\n"), 0);
        StepClock::advance();
        EXPECT_EQ(info("still no descriptor\n"), 0);
        setrlimit(RLIMIT_NOFILE, &saved);
    });
    EXPECT_EQ(o.err, "Error: Unable to open file: " + p + "\n");
    EXPECT_NE(ctx_.trace_file, nullptr);
    o = zbt::on_console([&] {
        EXPECT_EQ(info("one more in the same second\n"), 0);
        StepClock::advance();
        EXPECT_EQ(info("back in the live file\n"), 0);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p + ".archive"),
              "Info: this record fills the file to its limit\nError: Unable to open file: " + p +
                  "\nInfo: into the archive\nInfo: still no descriptor\nInfo: one more in the same second\n");
    EXPECT_EQ(zbt::read_file(p), "Info: back in the live file\n");
#endif
}

#ifdef _WIN32
// Every append on Windows takes the append lock, on a byte of its own. A
// holder that keeps it (stopped) costs a writer at most 50 ms: the record
// then goes out without the lock, and that is counted.
TEST_F(FaultTest, HeldAppendLockDelaysAWriterBoundedly) {
    const std::string p = path("t.txt");
    file_on(p, 0);
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    const unsigned long before = tf_unlocked_appends();
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(info("one\n"), 0);
        EXPECT_EQ(info("two\n"), 0);
    });
    EXPECT_EQ(tf_unlocked_appends() - before, 2u);
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    EXPECT_EQ(info("three\n"), 0);
    EXPECT_EQ(tf_unlocked_appends() - before, 2u);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p), text_mode("Info: one\nInfo: two\nInfo: three\n"));
}

// A holder that keeps the append lock while it appends is busy, not
// stopped: however long it holds the lock, the waiting writer goes on
// waiting as long as the file grows, and its record goes out under the lock.
TEST_F(FaultTest, AppendingLockHolderIsWaitedFor) {
    const std::string p = path("t.txt");
    file_on(p, 0);
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    HANDLE h = CreateFileA(p.c_str(), FILE_APPEND_DATA | GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    // 100 appends at least a millisecond apart under the one lock: well
    // over the 50 ms a stopped holder costs.
    constexpr int kAppends = 100;
    std::thread holder([&] {
        for (int i = 0; i < kAppends; ++i) {
            DWORD put = 0;
            WriteFile(h, "h\n", 2, &put, nullptr);
            Sleep(1);
        }
        OVERLAPPED r = at;
        UnlockFileEx(h, 0, 1, 0, &r);
    });
    const unsigned long before = tf_unlocked_appends();
    const Output o = zbt::on_console([&] { EXPECT_EQ(info("waited\n"), 0); });
    holder.join();
    CloseHandle(h);
    EXPECT_EQ(tf_unlocked_appends() - before, 0u);
    EXPECT_EQ(o.err, "");
    // Not one of the holder's lines is cut by the record.
    std::string lines;
    for (int i = 0; i < kAppends; ++i) lines += "h\n";
    const std::string text = zbt::read_file(p);
    EXPECT_EQ(text, lines + text_mode("Info: waited\n"));
}
#endif

// ------------------------------------------------------------ elevated

// An elevated process trusts nothing planted at the trace file's name: a
// link there, or a pipe (which would block the open) or a device, is
// refused as any open failure is. The same names are used as they stand
// without elevated rights.
enum class Plant { LinkAtName, PipeAtName };
struct PlantCase {
    const char *name;
    Plant kind;
};

class Planted : public FaultTest, public testing::WithParamInterface<PlantCase> {};

TEST_P(Planted, ElevatedTrustsOnlyRegularFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "links and pipes at a name are POSIX";
#else
    const PlantCase &k = GetParam();
    const std::string p = path("t.txt"), victim = path("victim");
    zbt::write_file(victim, "root only\n");
    switch (k.kind) {
    case Plant::LinkAtName: fs::create_symlink(victim, p); break;
    case Plant::PipeAtName: ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); break;
    }
    if (geteuid() == 0) {
        EXPECT_TRUE(zbos_elevated()) << "root is elevated";
    }
    tf_set_elevated([] { return 1; });
    file_on(p, 10);
    Output o = zbt::on_console([&] { EXPECT_EQ(utrace_open_file(&ctx_, p.c_str()), 1); });
    EXPECT_EQ(o.err, "Error: Unable to open file: " + p + "\n");
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_EQ(zbt::read_file(victim), "root only\n");
#endif
}

const PlantCase kPlants[] = {
    {"LinkAtName", Plant::LinkAtName},
    {"PipeAtName", Plant::PipeAtName},
};
INSTANTIATE_TEST_SUITE_P(Faults, Planted, testing::ValuesIn(kPlants),
                         [](const testing::TestParamInfo<PlantCase> &i) { return std::string(i.param.name); });

// Whatever stands at the archive name gives way to the full trace file
// unless it is a directory: a link is removed itself, never followed, so its
// target keeps every byte and its mode; a pipe is removed without being
// opened. Planted by root itself, or by an unprivileged user in a directory
// every user may write; the non-sticky directory is the case no kernel
// setting covers, and in a sticky one the removal does not depend on
// fs.protected_symlinks or protected_fifos either (they guard opening, and
// root may remove any name there). A directory there stays a failed
// rotation, reported, with the live file kept.
enum class AtArchive { LinkToRootOnlyFile, Fifo, DanglingLink, Directory };
struct AtArchiveCase {
    const char *name;
    AtArchive what;
    bool by_nobody; // planted by uid 65534 (setpriv), else by the test itself
    unsigned dir_mode;
};
void PrintTo(const AtArchiveCase &c, std::ostream *os) { *os << c.name; }

class PlantedAtArchive : public FaultTest, public testing::WithParamInterface<AtArchiveCase> {};

TEST_P(PlantedAtArchive, RotationReplacesAllButADirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "links and pipes planted by another user are POSIX";
#else
    const AtArchiveCase &c = GetParam();
    if (c.by_nobody && geteuid() != 0) GTEST_SKIP() << "needs root: another user plants, root's host rotates";
    if (c.by_nobody && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    fs::permissions(dir_.path(), fs::perms(0755));
    const std::string open_dir = path("open");
    fs::create_directory(open_dir);
    ASSERT_EQ(chmod(open_dir.c_str(), c.dir_mode), 0);
    const std::string live = open_dir + "/t.txt", archive = live + ".archive", victim = path("victim");
    zbt::write_file(victim, "root only\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    std::string plant;
    switch (c.what) {
    case AtArchive::LinkToRootOnlyFile: plant = "ln -s '" + victim + "' '" + archive + "'"; break;
    case AtArchive::Fifo: plant = "mkfifo '" + archive + "'"; break;
    case AtArchive::DanglingLink: plant = "ln -s '" + open_dir + "/absent' '" + archive + "'"; break;
    case AtArchive::Directory: plant = "mkdir '" + archive + "'"; break;
    }
    if (c.by_nobody) plant = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " + plant;
    ASSERT_EQ(std::system(plant.c_str()), 0) << plant;
    struct stat planted;
    ASSERT_EQ(lstat(archive.c_str(), &planted), 0);
    if (c.by_nobody) {
        ASSERT_EQ(planted.st_uid, 65534u);
    }

    tf_set_elevated([] { return 1; });
    file_on(live, 20); // the first line fills the file, the second does not
    Output o = zbt::on_console([&] {
        ASSERT_EQ(utrace_open_file(&ctx_, live.c_str()), 0);
        EXPECT_EQ(info("fills the file\n"), 0);
        EXPECT_EQ(info("next\n"), 0);
    });
    struct stat now;
    ASSERT_EQ(lstat(archive.c_str(), &now), 0);
    if (c.what == AtArchive::Directory) {
        EXPECT_EQ(o.err, "Error: Unable to unlink file " + archive + "\n\n");
        EXPECT_TRUE(S_ISDIR(now.st_mode));
        EXPECT_EQ(zbt::read_file(live), "Info: fills the file\nError: Unable to unlink file " + archive + "\n\nInfo: next\n");
    } else {
        EXPECT_EQ(o.err, "");
        // (Read only once it is a file: a pipe would block the read.)
        ASSERT_TRUE(S_ISREG(now.st_mode)) << "the planted name was not replaced: " << o.err;
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(zbt::read_file(archive), "Info: fills the file\n");
        EXPECT_EQ(zbt::read_file(live), "Info: next\n");
    }
    struct stat v;
    ASSERT_EQ(stat(victim.c_str(), &v), 0);
    EXPECT_EQ(v.st_mode & 07777, 0600u);
    EXPECT_EQ(zbt::read_file(victim), "root only\n");
    EXPECT_FALSE(zbt::file_exists(open_dir + "/absent"));
#endif
}

const AtArchiveCase kAtArchive[] = {
    {"LinkToRootOnlyFile", AtArchive::LinkToRootOnlyFile, false, 0755},
    {"Fifo", AtArchive::Fifo, false, 0755},
    {"DanglingLink", AtArchive::DanglingLink, false, 0755},
    {"Directory", AtArchive::Directory, false, 0755},
    {"NobodysLinkInOpenDir", AtArchive::LinkToRootOnlyFile, true, 0777},
    {"NobodysFifoInOpenDir", AtArchive::Fifo, true, 0777},
    {"NobodysDanglingLinkInOpenDir", AtArchive::DanglingLink, true, 0777},
    {"NobodysDirectoryInOpenDir", AtArchive::Directory, true, 0777},
    {"NobodysLinkInStickyDir", AtArchive::LinkToRootOnlyFile, true, 01777},
    {"NobodysFifoInStickyDir", AtArchive::Fifo, true, 01777},
};
INSTANTIATE_TEST_SUITE_P(Faults, PlantedAtArchive, testing::ValuesIn(kAtArchive),
                         [](const testing::TestParamInfo<AtArchiveCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ a rotation lock held

// Another process holds the rotation lock and makes no progress (stopped:
// SIGSTOP, a debugger). No writer waits for it: the file grows past its
// limit, every record is there, and once the holder is gone the next
// record's check rotates. A bounded wait decides; on failure the holder is
// let go so the test ends.
class LockHolder {
public:
    explicit LockHolder(const std::string &file) {
#ifdef _WIN32
        // A second handle of this process: the lock is the handle's.
        stream_ = zbos_open_append(file.c_str(), 0);
        held_ = stream_ != nullptr && zbos_lock_file(stream_) == 0;
#else
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            const bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0;
            if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
            raise(SIGSTOP);
            _exit(0);
        }
        char c = 'n';
        int status = 0;
        held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y' && waitpid(pid_, &status, WUNTRACED) == pid_ &&
                WIFSTOPPED(status);
        close(ready[0]);
        close(ready[1]);
#endif
    }
    ~LockHolder() { let_go(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return held_; }
    void let_go() {
#ifdef _WIN32
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = nullptr;
#else
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
#endif
    }

private:
    bool held_ = false;
#ifdef _WIN32
    std::FILE *stream_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
};

TEST_F(FaultTest, StoppedLockHolderBlocksNoWriter) {
    const std::string p = path("t.txt");
    const int limit = 100;
    file_on(p, limit);
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    LockHolder holder(p);
    ASSERT_TRUE(holder.held());
    std::string want;
    for (int i = 0; i < 40; ++i) want += text_mode("Info: record " + std::to_string(i) + "\n");
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    Output o;
    std::thread writer([&] {
        o = zbt::on_console([&] {
            for (int i = 0; i < 40; ++i) zbtrace_LogMessage(&ctx_, 1, "t", "f", 0, "record %d\n", i);
        });
        done.set_value();
    });
    const bool in_time = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!in_time) holder.let_go();
    writer.join();
    ASSERT_TRUE(in_time) << "a writer waited for the holder of the lock";
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p), want);
    EXPECT_FALSE(zbt::file_exists(p + ".archive"));

    holder.let_go();
    o = zbt::on_console([&] { EXPECT_EQ(info("after\n"), 0); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p + ".archive"), want);
    EXPECT_EQ(zbt::read_file(p), text_mode("Info: after\n"));
}

// ------------------------------------------------------------ rotation that cannot rotate

enum class Blocked { ArchiveIsDirectory, ArchiveDirectoryMissing };

struct BlockedCase {
    const char *name;
    Blocked kind;
    bool console = true; // off: as a service runs, the file alone
};

class BlockedRotation : public FaultTest, public testing::WithParamInterface<BlockedCase> {
protected:
    // Makes the archive of live impossible to replace; returns the message
    // each failed rotation gives.
    std::string block(const std::string &live) {
        if (GetParam().kind == Blocked::ArchiveIsDirectory) {
            // A directory with a file in it: no delete removes it.
            fs::create_directory(live + ".archive");
            zbt::write_file(live + ".archive" + sep() + "keep", "x");
            return "Error: Unable to unlink file " + live + ".archive\n\n";
        }
        // The archive lies in a directory that does not exist: the delete
        // finds nothing to delete, the rename has nowhere to go.
        set_text(ctx_.trace_cfg.net_cli_trace_output_file_archive_filename_extension, "missing" + sep() + "a");
        return "Error: Unable to rename file: " + live + " to " + live + ".missing" + sep() + "a\n";
    }
};

// Once the limit is reached a rotation is tried, fails and is reported, on
// the console and into the file, whatever the console switches say; the
// stream stays on the file, which keeps all it held and grows on. It is
// tried again once a second, not after every record, and reported again only
// after a rotation has succeeded.
TEST_P(BlockedRotation, ReportedOncePerEpisodeRetriedOnceASecond) {
    const std::string p = path("t.txt");
    std::string fault = block(p);
    const int limit = 40;
    file_on(p, limit);
    const bool console = GetParam().console;
    ctx_.trace_cfg.net_cli_result_output_console.value = console;
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    std::FILE *stream = ctx_.trace_file;
    std::string want_file;
    bool reported = false;
    // The fault follows the record that filled the file.
    const auto line = [&](int i) {
        EXPECT_EQ(zbtrace_LogMessage(&ctx_, 1, "t", "f", 0, "line %d\n", i), 0);
        want_file += text_mode("Info: line " + std::to_string(i) + "\n");
        if (!reported && static_cast<int>(want_file.size()) >= limit) want_file += text_mode(fault);
        reported = reported || static_cast<int>(want_file.size()) >= limit;
    };
    Output o = zbt::on_console([&] {
        for (int i = 0; i < 8; ++i) line(i);
    });
    ASSERT_GE(static_cast<int>(want_file.size()), limit);
    EXPECT_EQ(o.err, console ? fault : "");
    // Seconds later the rotation still fails: no report, the stream kept.
    o = zbt::on_console([&] {
        for (int i = 8; i < 12; ++i) {
            StepClock::advance();
            line(i);
        }
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p), want_file);
    EXPECT_EQ(ctx_.trace_file, stream);
    if (GetParam().kind == Blocked::ArchiveIsDirectory) {
        EXPECT_TRUE(zbt::file_exists(p + ".archive" + sep() + "keep"));
        fs::remove_all(p + ".archive");
    } else {
        set_text(ctx_.trace_cfg.net_cli_trace_output_file_archive_filename_extension, "archive");
        ctx_.archive_path[0] = '\0'; // formed again at the next check
    }
    // Unblocked: the next second's attempt rotates, silently, before the
    // record goes into the full file.
    StepClock::advance();
    o = zbt::on_console([&] { EXPECT_EQ(info("after\n"), 0); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(p + ".archive"), want_file);
    EXPECT_EQ(zbt::read_file(p), text_mode("Info: after\n"));
    // A new episode is reported again.
    fs::remove(p + ".archive");
    fault = block(p);
    ctx_.archive_path[0] = '\0';
    want_file = text_mode("Info: after\n");
    reported = false;
    o = zbt::on_console([&] {
        for (int i = 13; i < 21; ++i) line(i);
    });
    EXPECT_EQ(o.err, console ? fault : "");
    EXPECT_EQ(zbt::read_file(p), want_file);
    if (!console) {
        EXPECT_EQ(o.out, "");
    }
}

// The live path has become a directory behind the stream's back: the
// stream's own file is full but the name no longer holds it, and the name
// cannot be opened. Nothing is renamed; the first check says so, once for
// the whole episode, and the stream stays and takes the records.
TEST_P(BlockedRotation, NameTakenByADirectoryIsReportedOnce) {
    const std::string live = path("live");
    block(live);
    fs::create_directory(live);
    const std::string held = path("held.txt");
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, held.c_str()), 0);
    file_on(live, -1); // every check finds the file full
    const std::string report = "Error: Unable to get file size for file: " + live + "\n";
    Output o = zbt::on_console([&] { EXPECT_EQ(info("first\n"), 0); });
    EXPECT_EQ(o.out, "first\n");
    EXPECT_EQ(o.err, report);
    EXPECT_NE(ctx_.trace_file, nullptr);

    o = zbt::on_console([&] {
        EXPECT_EQ(info("second\n"), 0);
        StepClock::advance();
        EXPECT_EQ(info("third\n"), 0);
    });
    EXPECT_EQ(o.out, "second\nthird\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(zbt::read_file(held), text_mode("Info: first\n" + report + "Info: second\nInfo: third\n"));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_FALSE(zbt::file_exists(live + ".archive" + sep() + "live"));
}

const BlockedCase kBlocked[] = {
    {"ArchiveIsDirectory", Blocked::ArchiveIsDirectory},
    {"ArchiveDirectoryMissing", Blocked::ArchiveDirectoryMissing},
    {"ArchiveIsDirectoryConsoleOff", Blocked::ArchiveIsDirectory, false},
    {"ArchiveDirectoryMissingConsoleOff", Blocked::ArchiveDirectoryMissing, false},
};
INSTANTIATE_TEST_SUITE_P(Faults, BlockedRotation, testing::ValuesIn(kBlocked),
                         [](const testing::TestParamInfo<BlockedCase> &i) { return std::string(i.param.name); });

#ifdef _WIN32
// An archive made read-only (attrib +r) can never be deleted again: every
// later rotation fails and the live file grows past its limit. With the
// console off, as a service runs, the fault is said in the live file, once
// for the episode. Clearing the attribute (attrib -r) ends it: the next
// second's attempt replaces the archive. The library never clears it.
TEST_F(FaultTest, ReadOnlyArchiveIsSaidInTheLiveFile) {
    const std::string p = path("t.txt"), archive = p + ".archive";
    zbt::write_file(archive, "older\n");
    ASSERT_TRUE(SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_READONLY));
    file_on(p, 40);
    ctx_.trace_cfg.net_cli_result_output_console.value = 0;
    StepClock clock;
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    std::string lines;
    const Output o = zbt::on_console([&] {
        for (int i = 0; i < 12; ++i) {
            if (i % 4 == 0) StepClock::advance();
            const std::string text = "line " + std::to_string(i) + "\n";
            EXPECT_EQ(info(text.c_str()), 0);
            lines += text_mode("Info: " + text);
        }
    });
    EXPECT_EQ(o.out + o.err, "");
    const std::string fault = text_mode("Error: Unable to unlink file " + archive + "\n\n");
    const std::string live = zbt::read_file(p);
    const std::size_t at = live.find(fault);
    ASSERT_NE(at, std::string::npos) << live;
    EXPECT_EQ(live.find(fault, at + 1), std::string::npos) << "said more than once: " << live;
    EXPECT_EQ(live.substr(0, at) + live.substr(at + fault.size()), lines) << "a record was lost";
    EXPECT_EQ(zbt::read_file(archive), "older\n");

    ASSERT_TRUE(SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_NORMAL));
    StepClock::advance();
    zbt::on_console([&] { EXPECT_EQ(info("after\n"), 0); });
    EXPECT_EQ(zbt::read_file(archive), live);
    EXPECT_EQ(zbt::read_file(p), text_mode("Info: after\n"));
}
#endif

// ------------------------------------------------------------ capture buffer

struct CaptureCase {
    const char *name;
    std::uint64_t size;
    std::uint64_t pos;
    bool null_buf;
    const char *captured; // what lands at the start of the buffer
    std::uint64_t pos_after;
};

class CaptureEdges : public FaultTest, public testing::WithParamInterface<CaptureCase> {};

// Capture replaces the console whether or not there is room; the buffer is
// never written where there is none (its last byte included), and the
// trace file gets its line regardless.
TEST_P(CaptureEdges, WritesOnlyWhereThereIsRoom) {
    const CaptureCase &k = GetParam();
    std::vector<char> buf(64, '\x5A');
    ctx_.capture_enabled = 1;
    ctx_.capture_buf = k.null_buf ? nullptr : buf.data();
    ctx_.capture_size = k.size;
    ctx_.capture_pos = k.pos;
    const std::string p = path("t.txt");
    file_on(p, 0);
    ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(zbtrace_LogMessage(&ctx_, 1, "t", "f", 50, "message\n"), 0);
    });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ctx_.capture_pos, k.pos_after);
    const std::size_t n = std::strlen(k.captured);
    EXPECT_EQ(std::string(buf.data(), n), k.captured);
    // A cut text has no terminator; nothing lies beyond it.
    for (std::size_t i = n; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << "byte " << i;
    EXPECT_EQ(zbt::read_file(p), text_mode("Error: message\n"));
}

const CaptureCase kCapture[] = {
    {"SizeZero", 0, 0, false, "", 0},
    {"SizeOne", 1, 0, false, "", 0},
    {"PosAtLastByte", 10, 9, false, "", 9},
    {"PosAtSize", 10, 10, false, "", 10},
    {"PosPastSize", 10, 11, false, "", 11},
    {"PosAtMaximum", 10, UINT64_MAX, false, "", UINT64_MAX},
    {"NullBuffer", 10, 0, true, "", 0},
    {"SizeTwoTakesOne", 2, 0, false, "E", 1},
    {"TenBytesCut", 10, 0, false, "Error: me", 9},
};
INSTANTIATE_TEST_SUITE_P(Faults, CaptureEdges, testing::ValuesIn(kCapture),
                         [](const testing::TestParamInfo<CaptureCase> &i) { return std::string(i.param.name); });

TEST_F(FaultTest, CaptureLastRoomIsOneByteBeforeTheEnd) {
    // Text that exactly fills the room gets no terminator and leaves the
    // last byte alone.
    std::vector<char> buf(16, '\x5A');
    ctx_.capture_enabled = 1;
    ctx_.capture_buf = buf.data();
    ctx_.capture_size = 11; // room for 10 characters
    zbtrace_LogMessage0(&ctx_, 1, "t", "f", 0, "%s", "0123456789");
    EXPECT_EQ(ctx_.capture_pos, 10u);
    EXPECT_EQ(std::string(buf.data(), 10), "0123456789");
    EXPECT_EQ(buf[10], '\x5A');
    zbtrace_LogMessage0(&ctx_, 1, "t", "f", 0, "%s", "more");
    EXPECT_EQ(ctx_.capture_pos, 10u);
    EXPECT_EQ(buf[10], '\x5A');
}

// ------------------------------------------------------------ hostile configuration files

// Deterministic noise.
std::string noise(std::size_t n, std::uint32_t seed, const std::string &alphabet = "") {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        const unsigned v = x >> 24;
        c = alphabet.empty() ? static_cast<char>(v) : alphabet[v % alphabet.size()];
    }
    return s;
}

struct NoiseCase {
    const char *name;
    std::string data;
};

class ConfigNoise : public FaultTest, public testing::WithParamInterface<NoiseCase> {};

// Noise sets nothing: every line it makes is an unrecognised key, warned
// about on standard output, and the block holds the defaults.
TEST_P(ConfigNoise, LoadsWithWarningsOnly) {
    config(GetParam().data);
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o.err, "");
    // Noise with a NUL byte is also warned about once, before the notice;
    // Windows reads no further than a Ctrl-Z byte.
    std::string read = GetParam().data;
#ifdef _WIN32
    read = read.substr(0, read.find('\x1A'));
#endif
    const std::string head = (read.find('\0') != std::string::npos ? nul_warning() : std::string()) + notice();
    ASSERT_EQ(o.out.compare(0, head.size(), head), 0) << o.out.substr(0, 200);
    std::size_t at = head.size();
    const std::string warn = "Warning: Suspected value for tag: \"";
    while (at < o.out.size()) {
        const std::size_t end = o.out.find("\"\n", at);
        ASSERT_EQ(o.out.compare(at, warn.size(), warn), 0) << o.out.substr(at, 200);
        ASSERT_NE(end, std::string::npos);
        at = end + 2;
    }
    const trace_cfg want = untouched_cfg();
    EXPECT_EQ(std::memcmp(&ctx_.trace_cfg, &want, sizeof want), 0);
}

const NoiseCase kNoise[] = {
    {"RandomBytes", noise(65536, 1)},
    {"OneHugeLine", noise(65536, 2, "abc=#\t \r\x01\x7f\xff")},
    {"EqualsAndComments", noise(65536, 3, "ab=#\n\r \t.")},
    {"AllNul", std::string(4096, '\0')},
    {"AllFF", std::string(4096, '\xff')},
    {"OnlyLineFeeds", std::string(10000, '\n')},
};
INSTANTIATE_TEST_SUITE_P(Faults, ConfigNoise, testing::ValuesIn(kNoise),
                         [](const testing::TestParamInfo<NoiseCase> &i) { return std::string(i.param.name); });

// A line ends at its first NUL; the reader stays in step with the lines
// after it.
TEST_F(FaultTest, ConfigNulInsideLines) {
    const char data[] = "net.cli.trace.level=7\0" "00\n"
                        "net.cli.\0trace.level=1\n"
                        "net.cli.trace.output.file.dir=ab\0cd\n"
                        "\0net.cli.clear.screen=false\n"
                        "net.cli.trace.generic.params.20=after\n";
    config(std::string(data, sizeof data - 1));
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o.out, nul_warning() + notice());
    EXPECT_EQ(o.err, "");
    const trace_cfg &c = ctx_.trace_cfg;
    EXPECT_EQ(c.net_cli_trace_level.value, 7);
    EXPECT_STREQ(c.net_cli_trace_output_file_dir.value, "ab");
    EXPECT_EQ(c.net_cli_clear_screen.value, 1);
    EXPECT_EQ(c.net_cli_clear_screen.active, 0);
    EXPECT_STREQ(c.net_cli_trace_generic_params_20.value, "after");
}

struct LengthCase {
    int chars;       // characters of the long line, its line end not counted
    const char *eol; // "\n" or "\r\n"
};

class ConfigLineLength : public FaultTest, public testing::WithParamInterface<LengthCase> {};

// A line is its first 255 characters; the rest of a longer line (here
// holding a setting) is skipped, and the next line is read whole.
TEST_P(ConfigLineLength, FirstCharactersOnly) {
    const LengthCase &k = GetParam();
    const std::string key = "net.cli.trace.generic.params.20=";
    std::string line = key + std::string(255 - key.size(), 'v');
    line += std::string("net.cli.trace.level=9") + std::string(400, 'w');
    line.resize(static_cast<std::size_t>(k.chars));
    const std::string data = line + k.eol + "net.cli.trace.generic.params.21=next" + k.eol;
    config(data);

    const std::size_t kept = (k.chars < 255 ? static_cast<std::size_t>(k.chars) : 255) - key.size();
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o.out, notice());
    EXPECT_EQ(ctx_.trace_cfg.net_cli_trace_generic_params_20.value, line.substr(key.size(), kept));
    EXPECT_STREQ(ctx_.trace_cfg.net_cli_trace_generic_params_21.value, "next");
    EXPECT_EQ(ctx_.trace_cfg.net_cli_trace_level.value, 100);

    // Each physical line is counted once.
    name_value_list list = {0, 4, 4, sizeof(name_value_entry), nullptr};
    list.items = static_cast<name_value_entry *>(std::calloc(4, sizeof(name_value_entry)));
    ASSERT_EQ(cfgu_read_config_file(&ctx_, path("fault.cfg").c_str(), &list), 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.items[0].line, 1u);
    EXPECT_EQ(list.items[1].line, 2u);
    cfgu_free_name_value_list(&list);
    std::free(list.items);
}

const LengthCase kLengths[] = {
    {254, "\n"}, {255, "\n"}, {256, "\n"}, {511, "\n"},
    {254, "\r\n"}, {255, "\r\n"}, {256, "\r\n"}, {511, "\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Faults, ConfigLineLength, testing::ValuesIn(kLengths),
                         [](const testing::TestParamInfo<LengthCase> &i) {
                             return std::to_string(i.param.chars) + (i.param.eol[0] == '\r' ? "Crlf" : "Lf");
                         });

struct EndingCase {
    const char *name;
    const char *data;
    int level;
    int clear_value;
    int clear_active;
    const char *out; // after the notice
};

class ConfigLineEnds : public FaultTest, public testing::WithParamInterface<EndingCase> {};

// Only a line feed ends a line. A lone carriage return is ordinary text:
// the whole file is one line, whose key is the first and whose value is
// after the last '='.
TEST_P(ConfigLineEnds, OnlyLineFeedEndsALine) {
    const EndingCase &k = GetParam();
    config(k.data);
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(o.out, notice() + k.out);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_trace_level.value, k.level);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_clear_screen.value, k.clear_value);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_clear_screen.active, k.clear_active);
}

const EndingCase kEndings[] = {
    {"Lf", "net.cli.trace.level=7\nnet.cli.clear.screen=false\n", 7, 0, 1, ""},
    {"Crlf", "net.cli.trace.level=7\r\nnet.cli.clear.screen=false\r\n", 7, 0, 1, ""},
    {"Mixed", "net.cli.trace.level=7\r\nnet.cli.clear.screen=false\n", 7, 0, 1, ""},
    {"NoFinalLineFeed", "net.cli.trace.level=7\r\nnet.cli.clear.screen=false", 7, 0, 1, ""},
    {"CrCrLf", "net.cli.trace.level=7\r\r\nnet.cli.clear.screen=false\r\r\n", 7, 0, 1, ""},
    {"LoneCr", "net.cli.trace.level=7\rnet.cli.clear.screen=false\r", 0, 1, 0,
     "Warning: Suspected value for tag: \"net.cli.trace.level\"\n"},
};
INSTANTIATE_TEST_SUITE_P(Faults, ConfigLineEnds, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<EndingCase> &i) { return std::string(i.param.name); });

// A file of 100,000 settings is read up to the 1 MiB bound: every line that
// ends within it counts, the one that crosses it is dropped whole, and one
// warning says where reading stopped.
TEST_F(FaultTest, ConfigHundredThousandLines) {
    std::string data;
    int kept = 0; // the last line that ends within the bound
    for (int i = 1; i <= 100000; ++i) {
        data += "net.cli.trace.generic.params.2" + std::to_string(i % 10) + "=v" + std::to_string(i) + "\n";
        if (data.size() <= CFGU_READ_LIMIT) kept = i;
    }
    ASSERT_GT(data.size(), CFGU_READ_LIMIT);
    config(data);
    int rc = -1;
    const Output o = zbt::on_console([&] { rc = zbtrace_Initialize(&ctx_); });
    EXPECT_EQ(rc, 0);
    const std::string warning = "Warning: Configuration file " + std::string(zbtrace_get_wip()) + sep() +
                                "fault.cfg: reading stopped at 1048576 bytes\n";
    EXPECT_EQ(o.out, warning + notice());
    const trace_cfg &c = ctx_.trace_cfg;
    const cfg_text *const texts[] = {&c.net_cli_trace_generic_params_20, &c.net_cli_trace_generic_params_21,
                                     &c.net_cli_trace_generic_params_22, &c.net_cli_trace_generic_params_23,
                                     &c.net_cli_trace_generic_params_24, &c.net_cli_trace_generic_params_25,
                                     &c.net_cli_trace_generic_params_26, &c.net_cli_trace_generic_params_27,
                                     &c.net_cli_trace_generic_params_28, &c.net_cli_trace_generic_params_29};
    // The last line kept for params.2k is the last number up to `kept` that
    // ends in k.
    for (int k = 0; k < 10; ++k) {
        int last = kept;
        while (last % 10 != k) --last;
        EXPECT_EQ(std::string(texts[k]->value), "v" + std::to_string(last));
    }

    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    list.items = static_cast<name_value_entry *>(std::calloc(CFGU_LIST_CAPACITY, sizeof(name_value_entry)));
    ASSERT_EQ(cfgu_read_config_file(&ctx_, path("fault.cfg").c_str(), &list), 0);
    ASSERT_EQ(list.count, static_cast<std::uint64_t>(kept));
    // 250, 350, then doubling: 700, 1400, ... up to the first that holds
    // one more than the entries.
    std::uint64_t cap = 350;
    while (cap < list.count + 1) cap *= 2;
    EXPECT_EQ(list.capacity, cap);
    EXPECT_EQ(list.items[kept - 1].line, static_cast<std::uint64_t>(kept));
    EXPECT_EQ(std::string(list.items[kept - 1].value), "v" + std::to_string(kept));
    cfgu_free_name_value_list(&list);
    std::free(list.items);
}

// ------------------------------------------------------------ allocation failures

// Counts the loader's allocations; fails the one numbered fail_at (from 1),
// or the first resize when fail_resize is set.
struct Counting {
    static int calls;
    static int live;
    static int fail_at;
    static bool fail_resize;
    static void *alloc(std::size_t n) {
        if (++calls == fail_at) return nullptr;
        ++live;
        return std::malloc(n);
    }
    static void *resize(void *p, std::size_t n) {
        if (++calls == fail_at || fail_resize) return nullptr;
        return std::realloc(p, n);
    }
    static void release(void *p) {
        if (p != nullptr) --live;
        std::free(p);
    }
    static void reset(int at, bool on_resize) {
        calls = live = 0;
        fail_at = at;
        fail_resize = on_resize;
    }
};
int Counting::calls = 0;
int Counting::live = 0;
int Counting::fail_at = 0;
bool Counting::fail_resize = false;
const cfgu_allocator kCounting = {Counting::alloc, Counting::resize, Counting::release};

// Anything written to standard output shows up among standard error, so an
// anchored pattern proves there was no other output.
void stdout_into_stderr() {
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    dup2(fileno(stderr), fileno(stdout));
#endif
}

class AllocationFailure : public FaultTest {
protected:
    void SetUp() override {
        config("net.cli.clear.screen=false\nnet.cli.trace.generic.params.20=abc\nkey=\n");
    }
    // Sizes of the loader's allocations in order: the list, then name and
    // value of each entry.
    const std::vector<unsigned> kSizes = {8000, 21, 6, 32, 4, 4, 1};
};

TEST_F(AllocationFailure, LoadFreesWhatItAllocates) {
    Counting::reset(0, false);
    cfgu_set_allocator(&kCounting);
    const Output o = zbt::on_console([&] { EXPECT_EQ(zbtrace_Initialize(&ctx_), 0); });
    cfgu_set_allocator(nullptr);
    EXPECT_EQ(Counting::calls, static_cast<int>(kSizes.size()));
    EXPECT_EQ(Counting::live, 0);
    EXPECT_EQ(o.out, notice() + "Warning: Suspected value for tag: \"key\"\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(AllocationFailure, EachAllocationInTurnEndsTheProcess) {
    for (std::size_t k = 0; k < kSizes.size(); ++k) {
        const std::string msg = k == 0 ? "Unable to allocate memory for size 8000\n"
                                       : "Error: Unable to allocate memeor for size " + std::to_string(kSizes[k]) + "\n";
        EXPECT_EXIT(
            {
                stdout_into_stderr();
                Counting::reset(static_cast<int>(k) + 1, false);
                cfgu_set_allocator(&kCounting);
                zbtrace_Initialize(&ctx_);
            },
            testing::ExitedWithCode(zbos_exit_nomem), "^" + msg + "$")
            << "allocation " << k + 1;
    }
}

TEST_F(AllocationFailure, GrowingTheListEndsTheProcess) {
    std::string data;
    for (int i = 0; i < 250; ++i) data += "net.cli.trace.generic.params.20=v" + std::to_string(i) + "\n";
    config(data);
    EXPECT_EXIT(
        {
            stdout_into_stderr();
            Counting::reset(0, true);
            cfgu_set_allocator(&kCounting);
            zbtrace_Initialize(&ctx_);
        },
        testing::ExitedWithCode(zbos_exit_nomem), "^Unable to allocate memory for size 11200\n$");
}

// ------------------------------------------------------------ messages at the limit

enum class Route { Console, Capture, File };

struct LongCase {
    int chars;
    Route route;
};

class LongMessage : public FaultTest, public testing::WithParamInterface<LongCase> {};

// The formatted text holds at most 16384 characters; label and suffix come
// on top on every route.
TEST_P(LongMessage, CutAt16384OnEveryRoute) {
    const LongCase &k = GetParam();
    std::string text;
    for (int i = 0; i < k.chars; ++i) text += static_cast<char>('a' + i % 26);
    const std::string kept = text.substr(0, 16384);
    ctx_.trace_cfg.net_cli_trace_output_src_line_and_file.value = 1;
    std::vector<char> buf(40000, '\0');
    const std::string p = path("t.txt");
    if (k.route == Route::Capture) {
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf.data();
        ctx_.capture_size = buf.size();
    }
    if (k.route == Route::File) {
        ctx_.trace_cfg.net_cli_result_output_console.value = 0;
        file_on(p, 0);
        ASSERT_EQ(utrace_open_file(&ctx_, p.c_str()), 0);
    }
    const Output o = zbt::on_console([&] {
        EXPECT_EQ(zbtrace_LogMessage(&ctx_, 7, "src/long", "fn", 50, "%s", text.c_str()), 0);
    });
    switch (k.route) {
    case Route::Console:
        EXPECT_EQ(o.err, "Error: " + kept + " (7 long fn:fn)\n");
        break;
    case Route::Capture:
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(std::string(buf.data()), "Error: " + kept + "(7 long fn:fn)\n");
        EXPECT_EQ(ctx_.capture_pos, std::string("Error: ").size() + kept.size() + std::string("(7 long fn:fn)\n").size());
        break;
    case Route::File:
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(zbt::read_file(p), "Error: " + kept + " (7 long fn:fn)" + nl());
        break;
    }
}

std::vector<LongCase> long_cases() {
    std::vector<LongCase> v;
    for (int n : {16383, 16384, 16385})
        for (Route r : {Route::Console, Route::Capture, Route::File}) v.push_back({n, r});
    return v;
}
std::string long_case_name(const testing::TestParamInfo<LongCase> &i) {
    static const char *const kRoute[] = {"Console", "Capture", "File"};
    return kRoute[static_cast<int>(i.param.route)] + std::to_string(i.param.chars);
}
INSTANTIATE_TEST_SUITE_P(Faults, LongMessage, testing::ValuesIn(long_cases()), long_case_name);

} // namespace
