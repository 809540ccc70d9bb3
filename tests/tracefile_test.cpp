// The trace file: opening, measuring, and rotation to the archive name.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "appTrace.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using zbt::read_file;
using zbt::text_mode;

// Relative names in the test's own directory keep every path well under the
// 260-character limit.
constexpr const char *kTrace = "trace.txt";
constexpr const char *kArchive = "trace.txt.archive";

void set_text(cfg_text &t, const std::string &s) {
    std::snprintf(t.value, sizeof t.value, "%s", s.c_str());
}

// The i-th test message: 93 characters and a line feed, so that its file
// line, with the label "Info: ", is 100 characters.
std::string message(int i) {
    std::string m = "message " + std::to_string(i) + " ";
    m.resize(93, 'x');
    return m + "\n";
}
// The same message as its file line lands on disk.
std::string file_line(int i) { return text_mode("Info: " + message(i)); }

// A context with the defaults plus file output into trace.txt (no
// timestamp, so sizes are exact) and a capture buffer standing in for the
// console, so that every message the library emits can be checked exactly.
class TraceFile : public testing::Test {
protected:
    TraceFile() : cwd_(tmp_.path()) { setup(&ctx_, &buf_); }
    ~TraceFile() override {
        for (trace_context *c : open_) close(c);
    }

    void setup(trace_context *ctx, std::vector<char> *buf, const char *name = kTrace) {
        zbt::file_context(ctx, name);
        buf->assign(1 << 16, '\0');
        ctx->capture_enabled = 1;
        ctx->capture_buf = buf->data();
        ctx->capture_size = buf->size();
        open_.push_back(ctx);
    }
    static void close(trace_context *ctx) {
        zbt::close_trace(ctx);
    }

    // Opens the context's trace file with this size limit.
    void start(int limit, trace_context *ctx = nullptr) {
        if (ctx == nullptr) ctx = &ctx_;
        ctx->trace_cfg.net_cli_trace_output_file_maxsize.value = limit;
        ASSERT_EQ(utrace_open_file(ctx, ctx->trace_cfg.net_cli_trace_output_file_filename.value), 0);
    }

    // Logs message(i) at level 0; the rotation never leaves its report
    // flag (bit 0 of archive_busy) set.
    void log(int i, trace_context *ctx = nullptr) {
        if (ctx == nullptr) ctx = &ctx_;
        EXPECT_EQ(zbtrace_LogMessage(ctx, 1, "t", "fn", 0, "%s", message(i).c_str()), 0);
        EXPECT_EQ(ctx->archive_busy & 1, 0);
    }

    static std::string captured(const trace_context &ctx) {
        return std::string(ctx.capture_buf, static_cast<std::size_t>(ctx.capture_pos));
    }
    std::string captured() const { return captured(ctx_); }

    // What the live file holds, with everything written so far flushed.
    std::string live(const char *name = kTrace) {
        for (trace_context *c : open_)
            if (c->trace_file != nullptr) std::fflush(c->trace_file);
        return read_file(name);
    }

    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
    std::vector<trace_context *> open_;
};

// What the console shows for messages a..b at level 0: the text alone.
std::string console_of(int a, int b) {
    std::string s;
    for (int i = a; i <= b; ++i) s += message(i);
    return s;
}
std::string lines_of(int a, int b) {
    std::string s;
    for (int i = a; i <= b; ++i) s += file_line(i);
    return s;
}

// ---------------------------------------------------------------- opening

TEST_F(TraceFile, OpenAppendsToAnExistingFile) {
    zbt::write_file(kTrace, "old\n");
    ASSERT_EQ(utrace_open_file(&ctx_, kTrace), 0);
    ASSERT_NE(ctx_.trace_file, nullptr);
    log(1);
    EXPECT_EQ(live(), "old\n" + file_line(1));
}

// The old stream is flushed and closed: with buffered output its line
// reaches the disk only then.
TEST_F(TraceFile, OpenReplacesTheOpenStream) {
    ctx_.trace_cfg.net_cli_trace_output_buffered.value = 1;
    ASSERT_EQ(utrace_open_file(&ctx_, "a.txt"), 0);
    log(1);
    ASSERT_EQ(utrace_open_file(&ctx_, "b.txt"), 0);
    log(2);
    EXPECT_EQ(read_file("a.txt"), file_line(1));
    EXPECT_EQ(live("b.txt"), file_line(2));
}

// The failure closes the old stream and can only be seen on the console.
TEST_F(TraceFile, OpenFailureReportsOnTheConsole) {
    ASSERT_EQ(utrace_open_file(&ctx_, "a.txt"), 0);
    const std::string bad = std::string("missing") + zbt::sep() + "t.txt";
    EXPECT_EQ(utrace_open_file(&ctx_, bad.c_str()), 1);
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_EQ(captured(), "Error: Unable to open file: " + bad + "\n");
    EXPECT_EQ(live("a.txt"), "");

    ctx_.capture_enabled = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(utrace_open_file(&ctx_, bad.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unable to open file: " + bad + "\n");
}

TEST_F(TraceFile, OpenFailureNamesItsCallSite) {
    ctx_.trace_cfg.net_cli_trace_output_src_line_and_file.value = 1;
    EXPECT_EQ(utrace_open_file(&ctx_, "missing/t.txt"), 1);
    const std::string got = captured();
    const std::string head = "Error: Unable to open file: missing/t.txt(";
    const std::string tail = " appTrace fn:utrace_open_file)\n";
    EXPECT_EQ(got.substr(0, head.size()), head) << got;
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
}

TEST_F(TraceFile, NullPathLeavesTheStreamOpen) {
    ASSERT_EQ(utrace_open_file(&ctx_, kTrace), 0);
    std::FILE *before = ctx_.trace_file;
    EXPECT_EQ(utrace_open_file(&ctx_, nullptr), 1);
    EXPECT_EQ(ctx_.trace_file, before);
    log(1);
    EXPECT_EQ(live(), file_line(1));
    EXPECT_EQ(captured(), message(1));
}

// -------------------------------------------------------------- measuring

struct SizeCase {
    const char *name;
    std::string path;
    int bytes; // written first when >= 0
    int size;
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class FileSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FileSize, Measures) {
    const SizeCase &c = GetParam();
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    if (c.bytes >= 0) zbt::write_file(c.path, std::string(static_cast<std::size_t>(c.bytes), '\n'));
    EXPECT_EQ(utrace_file_size(c.path.c_str()), c.size);
}

const SizeCase kSizes[] = {
    {"Missing", "none.txt", -1, -1},
    {"Empty", "e.txt", 0, 0},
    {"Exact", "f.txt", 1234, 1234},
    {"MissingAt260", std::string(260, 'p'), -1, -1},
    {"TooLong", std::string(261, 'p'), -1, -3},
    {"MissingDirectory", "no/such/file", -1, -1},
};
INSTANTIATE_TEST_SUITE_P(Files, FileSize, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase> &i) { return i.param.name; });

// A sparse file of the given size, or false when the filesystem refuses.
bool make_sparse(const std::string &path, std::uintmax_t size) {
    zbt::write_file(path, "");
    std::error_code ec;
    fs::resize_file(path, size, ec);
    return !ec && fs::file_size(path, ec) == size && !ec;
}

class LargeFile : public testing::TestWithParam<std::uintmax_t> {};

// Past 2 GiB the size saturates instead of failing or wrapping.
TEST_P(LargeFile, SaturatesAtLargestInt) {
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    const std::uintmax_t size = GetParam();
    if (!make_sparse("big.txt", size)) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
    const int expected = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    EXPECT_EQ(utrace_file_size("big.txt"), expected);
}
INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile,
                         testing::Values(std::uintmax_t{INT32_MAX}, std::uintmax_t{1} << 31,
                                         (std::uintmax_t{1} << 32) + 5));

// The library's own lines count with their text-mode line ends.
TEST_F(TraceFile, SizeOfWhatWasWritten) {
    start(0);
    log(1);
    log(2);
    std::fflush(ctx_.trace_file);
    EXPECT_EQ(utrace_file_size(kTrace), static_cast<int>(2 * file_line(1).size()));
}

// --------------------------------------------------------------- rotation

// The tenth line makes the file exactly as long as the limit: 1000 bytes,
// and 1010 where each line feed takes two.
TEST_F(TraceFile, RotatesOnceTheLimitIsReached) {
    const int n = 10;
    start(n * static_cast<int>(file_line(1).size()));
    for (int i = 1; i < n; ++i) log(i);
    EXPECT_FALSE(zbt::file_exists(kArchive));
    EXPECT_EQ(live(), lines_of(1, n - 1));

    log(n);
    EXPECT_EQ(read_file(kArchive), lines_of(1, n));
    EXPECT_TRUE(zbt::file_exists(kTrace));
    EXPECT_EQ(live(), "");
    ASSERT_NE(ctx_.trace_file, nullptr);

    log(n + 1);
    EXPECT_EQ(live(), file_line(n + 1));
    EXPECT_EQ(read_file(kArchive), lines_of(1, n));
    // The first rotation had no archive to delete and reported nothing.
    EXPECT_EQ(captured(), console_of(1, n + 1));
}

class NoLimit : public TraceFile, public testing::WithParamInterface<int> {};

TEST_P(NoLimit, NeverRotates) {
    start(GetParam());
    for (int i = 1; i <= 30; ++i) log(i);
    EXPECT_FALSE(zbt::file_exists(kArchive));
    EXPECT_EQ(live(), lines_of(1, 30));
    EXPECT_EQ(captured(), console_of(1, 30));
}

// A file already past every limit: were the size measured at all, it would
// be rotated.
TEST_P(NoLimit, NeverMeasures) {
    close(&ctx_);
    if (!make_sparse(kTrace, std::uintmax_t{1} << 31)) GTEST_SKIP() << "no sparse files here";
    start(GetParam());
    log(1);
    EXPECT_FALSE(zbt::file_exists(kArchive));
    EXPECT_EQ(captured(), message(1));
}
INSTANTIATE_TEST_SUITE_P(Limits, NoLimit, testing::Values(0, ARCHIVE_SIZE_UNLIMITED));

TEST_F(TraceFile, FileOver2GiBRotates) {
    if (!make_sparse(kTrace, std::uintmax_t{1} << 31)) GTEST_SKIP() << "no sparse files here";
    start(1000);
    log(1);
    std::error_code ec;
    // Full before the record: rotated first, and the record starts the new
    // file. Measured, not read: a failed rotation leaves 2 GiB here.
    EXPECT_EQ(fs::file_size(kArchive, ec), std::uintmax_t{1} << 31);
    EXPECT_EQ(live(), file_line(1));
    EXPECT_EQ(captured(), message(1));
}

// A file over its limit before a record is rotated before it, and the
// record, written into the new file, rotates nothing after its write, even
// when it reaches the limit alone: the earlier content stays in the archive
// and the record in the live file. The next record measures again: the file
// the record filled is rotated before it.
struct FullBeforeCase {
    const char *label;
    std::size_t existing; // bytes in the file before it is opened
    int limit;
};
const FullBeforeCase kFullBefore[] = {
    {"LimitBelowOneRecord", 50, 10},
    {"LimitOfOneRecord", 150, 100 + static_cast<int>(zbt::nl().size()) - 1},
    {"NegativeLimit", 50, -1},
};
class FullBefore : public TraceFile, public testing::WithParamInterface<FullBeforeCase> {};

TEST_P(FullBefore, OneRecordRotatesOnce) {
    const FullBeforeCase &c = GetParam();
    const std::string earlier(c.existing, 'e');
    zbt::write_file(kTrace, earlier);
    start(c.limit);
    log(1);
    EXPECT_EQ(read_file(kArchive), earlier) << "the file's earlier content was deleted";
    EXPECT_EQ(live(), file_line(1));
    log(2);
    EXPECT_EQ(read_file(kArchive), file_line(1));
    EXPECT_EQ(live(), file_line(2));
    EXPECT_EQ(captured(), console_of(1, 2));
}
INSTANTIATE_TEST_SUITE_P(Limits, FullBefore, testing::ValuesIn(kFullBefore),
                         [](const testing::TestParamInfo<FullBeforeCase> &i) { return std::string(i.param.label); });

class NegativeLimit : public TraceFile, public testing::WithParamInterface<int> {};

TEST_P(NegativeLimit, RotatesAfterEveryMessage) {
    start(GetParam());
    for (int i = 1; i <= 3; ++i) {
        log(i);
        EXPECT_EQ(read_file(kArchive), file_line(i));
        EXPECT_EQ(live(), "");
    }
    EXPECT_EQ(captured(), console_of(1, 3));
}
INSTANTIATE_TEST_SUITE_P(Limits, NegativeLimit, testing::Values(-1, INT_MIN));

TEST_F(TraceFile, ExistingArchiveIsReplaced) {
    zbt::write_file(kArchive, "older archive\n");
    start(1);
    log(1);
    EXPECT_EQ(read_file(kArchive), file_line(1));
    EXPECT_EQ(live(), "");
    EXPECT_EQ(captured(), message(1));
}

// The open file is measured, not the name: while the stream's own file is
// below the limit the name is never looked up. Once it is full, a name that
// is gone is opened again and the stream moves there; the record stays in the
// file it went to, which still exists.
TEST_F(TraceFile, FullStreamFollowsAMissingName) {
    ctx_.trace_cfg.net_cli_trace_output_file_maxsize.value = 3 * static_cast<int>(file_line(1).size());
    ASSERT_EQ(utrace_open_file(&ctx_, "other.txt"), 0);
    log(1);
    log(2);
    EXPECT_FALSE(zbt::file_exists(kTrace));
    log(3);
    EXPECT_EQ(live("other.txt"), lines_of(1, 3));
    EXPECT_EQ(live(), "");
    log(4);
    EXPECT_EQ(live(), file_line(4));
    EXPECT_FALSE(zbt::file_exists(kArchive));
    EXPECT_EQ(captured(), console_of(1, 4));
}

// A full stream whose name cannot be opened again (its directory is gone):
// the first check says so, once for the episode, the stream stays, and
// nothing is created; every check still fails.
TEST_F(TraceFile, UnopenableNameIsReportedOnce) {
    const std::string name = std::string("gone") + zbt::sep() + "trace.txt";
    set_text(ctx_.trace_cfg.net_cli_trace_output_file_filename, name);
    ctx_.trace_cfg.net_cli_trace_output_file_maxsize.value = 1;
    ASSERT_EQ(utrace_open_file(&ctx_, "other.txt"), 0);
    std::FILE *stream = ctx_.trace_file;
    const std::string report = "Error: Unable to get file size for file: " + name + "\n";
    log(1);
    log(2);
    EXPECT_EQ(ctx_.trace_file, stream);
    EXPECT_EQ(captured(), message(1) + report + message(2));
    EXPECT_EQ(live("other.txt"), file_line(1) + text_mode(report) + file_line(2));
    EXPECT_FALSE(zbt::file_exists("gone"));
    EXPECT_EQ(utrace_archive_when_needed(&ctx_), 1);
    EXPECT_EQ(ctx_.archive_busy & 1, 0);
}

TEST_F(TraceFile, RotationMessagesNameTheirCallSite) {
    ctx_.trace_cfg.net_cli_trace_output_src_line_and_file.value = 1;
    ctx_.trace_cfg.net_cli_trace_output_file_maxsize.value = 1000;
    set_text(ctx_.trace_cfg.net_cli_trace_output_file_archive_filename_extension, std::string(255, 'e'));
    ASSERT_EQ(utrace_open_file(&ctx_, kTrace), 0);
    EXPECT_EQ(utrace_archive_when_needed(&ctx_), 1);
    const std::string got = captured();
    const std::string head = "Error: Suspected file name: trace.txt.eee";
    const std::string tail = " appTrace fn:utrace_archive_when_needed)\n";
    EXPECT_EQ(got.substr(0, head.size()), head) << got;
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
}

struct ArchiveNameCase {
    std::size_t ext_length;
    bool too_long;
};
void PrintTo(const ArchiveNameCase &c, std::ostream *os) { *os << "extension of " << c.ext_length; }

class ArchiveName : public TraceFile, public testing::WithParamInterface<ArchiveNameCase> {};

// name "." ext may hold 260 characters. Beyond that the first check says
// so, once; later checks are silent while the file is below its limit, and
// from then on each one reports its failed rotation while the file grows on.
// Initialising the context again starts this over.
TEST_P(ArchiveName, TooLongIsReportedOnceThenRotationFails) {
    const ArchiveNameCase &c = GetParam();
    const std::string ext(c.ext_length, 'e');
    trace_cfg &cfg = ctx_.trace_cfg;
    set_text(cfg.net_cli_trace_output_file_archive_filename_extension, ext);
    const std::string report = "Error: Suspected file name: trace.txt." + ext + "\n" +
                               "Error: Unable to get file size for file: trace.txt\n";
    const int line = static_cast<int>(file_line(1).size());
    const int limit = c.too_long ? 2 * line + static_cast<int>(text_mode(report).size()) + line : 1000;
    start(limit);
    log(1);
    log(2);
    if (c.too_long) {
        EXPECT_EQ(captured(), message(1) + report + message(2));
        EXPECT_EQ(live(), file_line(1) + text_mode(report) + file_line(2));
        EXPECT_STREQ(ctx_.archive_path, "");
        EXPECT_EQ(utrace_archive_when_needed(&ctx_), 0);
        // The third line reaches the limit: every check from now on fails,
        // reported once.
        const std::string failed = "Error: Unable to rename file: trace.txt to \n";
        log(3);
        log(4);
        EXPECT_EQ(captured(), message(1) + report + message(2) + message(3) + failed + message(4));
        EXPECT_EQ(live(), file_line(1) + text_mode(report) + lines_of(2, 3) + text_mode(failed) + file_line(4));
        EXPECT_FALSE(zbt::file_exists(kArchive));
    } else {
        EXPECT_EQ(captured(), console_of(1, 2));
        EXPECT_EQ(live(), lines_of(1, 2));
        EXPECT_EQ(std::string(ctx_.archive_path), "trace.txt." + ext);
        EXPECT_EQ(utrace_archive_when_needed(&ctx_), 0);
    }
    EXPECT_EQ(ctx_.archive_busy & 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveName,
                         testing::Values(ArchiveNameCase{250, false}, ArchiveNameCase{251, true},
                                         ArchiveNameCase{255, true}));

struct FailureCase {
    const char *name;
    const char *ext;
    bool archive_is_dir; // a non-empty directory stands where the archive goes
    const char *report;
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class RotationFailure : public TraceFile, public testing::WithParamInterface<FailureCase> {};

// The live file stays open and keeps growing; the report, once for the
// episode, goes to the console and into the file, which takes records.
TEST_P(RotationFailure, KeepsTheLiveFile) {
    const FailureCase &c = GetParam();
    trace_cfg &cfg = ctx_.trace_cfg;
    std::snprintf(cfg.net_cli_trace_output_file_archive_filename_extension.value,
                  sizeof cfg.net_cli_trace_output_file_archive_filename_extension.value, "%s", c.ext);
    if (c.archive_is_dir) {
        fs::create_directory(kArchive);
        zbt::write_file(std::string(kArchive) + zbt::sep() + "keep", "x");
    }
    start(1);
    log(1);
    log(2);
    const std::string report = std::string("Error: ") + c.report;
    EXPECT_EQ(captured(), message(1) + report + message(2));
    EXPECT_EQ(live(), file_line(1) + text_mode(report) + file_line(2));
    EXPECT_NE(ctx_.trace_file, nullptr);
}

const FailureCase kFailures[] = {
    {"UnlinkFails", "archive", true, "Unable to unlink file trace.txt.archive\n\n"},
    {"RenameFails", "d/x", false, "Unable to rename file: trace.txt to trace.txt.d/x\n"},
};
INSTANTIATE_TEST_SUITE_P(Steps, RotationFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &i) { return i.param.name; });

// Each context forms its archive name from its own settings, whichever
// context was checked first.
TEST_F(TraceFile, EveryContextRotates) {
    trace_context other;
    std::vector<char> other_buf;
    setup(&other, &other_buf, "b.txt");
    std::snprintf(other.trace_cfg.net_cli_trace_output_file_archive_filename_extension.value,
                  sizeof other.trace_cfg.net_cli_trace_output_file_archive_filename_extension.value,
                  "%s", "old");
    start(-1);
    start(-1, &other);
    for (int i = 1; i <= 4; ++i) log(i, i % 2 ? &ctx_ : &other);
    EXPECT_EQ(read_file(kArchive), file_line(3));
    EXPECT_EQ(read_file("b.txt.old"), file_line(4));
    EXPECT_EQ(captured(), message(1) + message(3));
    EXPECT_EQ(captured(other), message(2) + message(4));
    close(&other);
}

// Initialisation empties archive_path; the next check forms it again from
// the settings the context has now.
TEST_F(TraceFile, ReinitialisedContextRotates) {
    start(-1);
    log(1);
    EXPECT_EQ(read_file(kArchive), file_line(1));

    static const int host = 1;
    ctx_.host_ptr = &host;
    std::snprintf(ctx_.cfg_file_name, sizeof ctx_.cfg_file_name, "%s", "tracefile-absent.cfg");
    EXPECT_EQ(zbtrace_Initialize(&ctx_), 0);
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_STREQ(ctx_.archive_path, "");

    setup(&ctx_, &buf_, "second.txt");
    start(-1);
    log(2);
    log(3);
    EXPECT_EQ(read_file("second.txt.archive"), file_line(3));
    EXPECT_EQ(read_file(kArchive), file_line(1));
    EXPECT_EQ(captured(), message(2) + message(3));
}

} // namespace
