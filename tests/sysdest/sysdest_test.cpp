// System-log destinations against sockets the test binds itself: the names
// that choose them, the journal entry and the syslog line byte for byte, the
// sealed-file path of a large entry, the 8 KiB cut, and what is said when
// records are lost (no socket, a full queue, a stream socket).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "appConfig.h"
#include "appTrace.h"
#include "sysLog.h"
#include "syslogEscape.h"
#include "test_util.h"

namespace {

// A datagram socket bound in a test's directory; what it receives is read
// with a bounded wait.
class Receiver {
public:
    explicit Receiver(const std::string &path, int type = SOCK_DGRAM) : path_(path) {
        fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << path;
        if (type == SOCK_STREAM) listen(fd_, 4);
    }
    ~Receiver() {
        close(fd_);
        unlink(path_.c_str());
    }
    // One datagram, and the descriptor passed with it (-1 when none); false
    // when nothing came within the wait.
    bool next(std::string *data, int *passed = nullptr, int wait_ms = 5000) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) return false;
        std::vector<char> buf(1 << 17);
        iovec v = {buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
        if (n < 0) return false;
        data->assign(buf.data(), static_cast<std::size_t>(n));
        int fd = -1;
        if (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (passed != nullptr)
            *passed = fd;
        else if (fd >= 0)
            close(fd);
        return true;
    }
    // Every datagram already queued.
    int drain() {
        int n = 0;
        std::string d;
        while (next(&d, nullptr, 0)) ++n;
        return n;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Fields of one native journal entry (both the text and the binary form).
std::map<std::string, std::string> journal_fields(const std::string &e) {
    std::map<std::string, std::string> f;
    std::size_t at = 0;
    while (at < e.size()) {
        const std::size_t nl = e.find('\n', at);
        if (nl == std::string::npos) break;
        const std::string line = e.substr(at, nl - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            f[line.substr(0, eq)] = line.substr(eq + 1);
            at = nl + 1;
            continue;
        }
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(e[nl + 1 + i])) << (8 * i);
        f[line] = e.substr(nl + 9, n);
        at = nl + 9 + n + 1;
    }
    return f;
}

std::string read_fd(int fd) {
    std::string s;
    char b[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
    return s;
}

// A context whose file records go to a destination through the test's
// sockets; console text is captured.
class SysDest : public testing::Test {
protected:
    SysDest() : cwd_(tmp_.path()) {
        zbsys_set_socket_paths(journal_path().c_str(), syslog_path().c_str());
        zbt::default_context(&ctx_);
        ctx_.host_ptr = &ctx_;
        buf_.assign(1 << 16, '\0');
    }
    ~SysDest() override {
        zbt::close_trace(&ctx_);
        utrace_set_clock(nullptr);
        zbsys_set_socket_paths(nullptr, nullptr);
    }
    std::string journal_path() const { return tmp_.file("journal.sock"); }
    std::string syslog_path() const { return tmp_.file("log.sock"); }

    // Initialises from a configuration file naming the destination.
    int init(const std::string &name, const std::string &more = "") {
        zbt::write_file(tmp_.file("t.cfg"), "net.cli.trace.output.file=1\n"
                                            "net.cli.trace.output.file.dir=/var/nowhere\n"
                                            "net.cli.trace.level=1001\n"
                                            "net.cli.trace.output.file.filename=" +
                                                name + "\n" + more);
        std::memset(ctx_.cfg_file_name, 0, sizeof ctx_.cfg_file_name);
        std::memcpy(ctx_.cfg_file_name, "t.cfg", 5);
        ctx_.config_notice_off = 1;
        ctx_.suspended = 1; // the configuration step says nothing
        const int r = zbtrace_Initialize(&ctx_);
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = buf_.size();
        ctx_.capture_pos = 0;
        return r;
    }
    // The library's reports among the console lines (the records of levels
    // 0, 50 and 100 are there too).
    std::string captured() const {
        const std::string all(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos));
        std::string reports;
        for (std::size_t at = 0, nl; at < all.size(); at = nl + 1) {
            nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            const std::string line = all.substr(at, nl - at);
            if (line.find("Unable to write to ") != std::string::npos) reports += line + "\n";
        }
        return reports;
    }
    void log(int level, const char *msg, int line = 7, const char *file = "src/x.cpp", const char *fn = "f") {
        zbtrace_LogMessage(&ctx_, line, file, fn, level, "%s\n", msg);
    }

    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
};

// ------------------------------------------------------------------ names

struct NameCase {
    const char *name;
    zbsys_kind kind;
    int facility;
    const char *source;
};
const NameCase kNames[] = {
    {"journal:", zbsys_kind::journal, 0, nullptr},
    {"syslog:", zbsys_kind::syslog, 1, nullptr},
    {"syslog:user", zbsys_kind::syslog, 1, nullptr},
    {"syslog:daemon", zbsys_kind::syslog, 3, nullptr},
    {"syslog:local0", zbsys_kind::syslog, 16, nullptr},
    {"syslog:local7", zbsys_kind::syslog, 23, nullptr},
    {"eventlog:", zbsys_kind::eventlog, 0, "zozazoru"},
    {"eventlog:My App", zbsys_kind::eventlog, 0, "My App"},
    {"eventlog: Port", zbsys_kind::eventlog, 0, "Port"}, // blanks around the source dropped
    // Files, as before: near misses, other cases, paths, a drive.
    {"journal:x", zbsys_kind::none, 0, nullptr},
    {"journal", zbsys_kind::none, 0, nullptr},
    {"Journal:", zbsys_kind::none, 0, nullptr},
    {"syslog:local8", zbsys_kind::none, 0, nullptr},
    {"syslog:USER", zbsys_kind::none, 0, nullptr},
    {"syslog:user ", zbsys_kind::none, 0, nullptr},
    {"eventlog:a/b", zbsys_kind::none, 0, nullptr},
    {"eventlog:a\\b", zbsys_kind::none, 0, nullptr},
    {"eventlog:Application", zbsys_kind::none, 0, nullptr},
    {"eventlog:a:b", zbsys_kind::none, 0, nullptr},
    {"eventlog:..", zbsys_kind::none, 0, nullptr},
    {"eventlog:12345678901234567890123456789012345678901234567890123456789012345", zbsys_kind::none, 0, nullptr},
    {"logs/journal:", zbsys_kind::none, 0, nullptr},
    {"C:trace.txt", zbsys_kind::none, 0, nullptr},
    {"", zbsys_kind::none, 0, nullptr},
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, ExactlyTheDestinationForms) {
    const NameCase &c = GetParam();
    zbsys_dest d{};
    EXPECT_EQ(zbsys_parse(c.name, &d), c.kind != zbsys_kind::none ? 1 : 0);
    if (c.kind == zbsys_kind::none) return;
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == zbsys_kind::syslog) {
        EXPECT_EQ(d.facility, c.facility);
    }
    if (c.source != nullptr) {
        EXPECT_EQ(std::string(d.source, d.source_len), c.source);
    }
}
INSTANTIATE_TEST_SUITE_P(SysDest, Names, testing::ValuesIn(kNames));

TEST(SysDestPriority, EveryLevel) {
    const int levels[][2] = {{0, 6},   {50, 3},   {100, 4},  {200, 7},  {300, 7},  {400, 7}, {500, 7},
                             {600, 7}, {700, 7},  {900, 7},  {1000, 7}, {1001, 7}, {1, 5},   {800, 5},
                             {-1, 5},  {1002, 5}};
    for (const auto &l : levels) EXPECT_EQ(zbsys_priority(l[0]), l[1]) << "level " << l[0];
}

// The path is not composed for a destination; for a file it still is.
TEST(SysDestCompose, NameAsGiven) {
    for (const char *name : {"journal:", "syslog:local3", "eventlog:Src"}) {
        trace_context ctx;
        zbt::default_context(&ctx);
        std::snprintf(ctx.trace_cfg.net_cli_trace_output_file_dir.value, 261, "%s", "/var/log");
        std::snprintf(ctx.trace_cfg.net_cli_trace_output_file_filename.value, 261, "%s", name);
        cfgu_compose_trace_path(&ctx);
        EXPECT_STREQ(ctx.trace_cfg.net_cli_trace_output_file_filename.value, name);
    }
    trace_context ctx;
    zbt::default_context(&ctx);
    std::snprintf(ctx.trace_cfg.net_cli_trace_output_file_dir.value, 261, "%s", "/var/log");
    std::snprintf(ctx.trace_cfg.net_cli_trace_output_file_filename.value, 261, "%s", "syslog:local9");
    cfgu_compose_trace_path(&ctx);
    EXPECT_STREQ(ctx.trace_cfg.net_cli_trace_output_file_filename.value, "/var/log/syslog:local9");
}

// ------------------------------------------------------------------ journal

TEST_F(SysDest, JournalEntryHasEveryField) {
    Receiver rx(journal_path());
    ASSERT_EQ(init("journal:", "net.cli.trace.output.src.line.and.file=1\n"
                               "net.cli.trace.output.file.datetimeprefix=1\n"),
              0);
    EXPECT_STREQ(ctx_.trace_cfg.net_cli_trace_output_file_filename.value, "journal:");
    ASSERT_NE(ctx_.trace_file, nullptr);
    log(100, "disk almost full\n", 42, "src/disk.cpp", "check_disk");
    std::string e;
    ASSERT_TRUE(rx.next(&e));
    auto f = journal_fields(e);
    EXPECT_EQ(f["MESSAGE"], "disk almost full"); // no label, stamp or suffix
    EXPECT_EQ(f["PRIORITY"], "4");
    EXPECT_EQ(f["ZBTRACE_LEVEL"], "100");
    EXPECT_EQ(f["CODE_FILE"], "src/disk.cpp");
    EXPECT_EQ(f["CODE_LINE"], "42");
    EXPECT_EQ(f["CODE_FUNC"], "check_disk");
    EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "sysdest_test");
    EXPECT_EQ(f.size(), 7u);

    // A text of several lines is one field in the binary form.
    log(0, "one\ntwo\n");
    ASSERT_TRUE(rx.next(&e));
    EXPECT_NE(e.find(std::string("MESSAGE\n\x07\0\0\0\0\0\0\0one\ntwo\n", 8 + 8 + 8)), std::string::npos);
    EXPECT_EQ(journal_fields(e)["MESSAGE"], "one\ntwo");
    EXPECT_EQ(captured(), ""); // nothing to report
}

// A context initialised again lets go of its destination's stream, as it
// does of a trace file: no descriptor is left behind.
TEST_F(SysDest, InitialisedAgainLeavesNoDescriptor) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptors are counted in /proc";
#else
    Receiver rx(syslog_path());
    ASSERT_EQ(init("syslog:"), 0);
    auto open_fds = [] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
        return n;
    };
    const int before = open_fds();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(init("syslog:"), 0);
    EXPECT_EQ(open_fds(), before);
    log(50, "still sent");
    std::string e;
    ASSERT_TRUE(rx.next(&e));
    EXPECT_NE(e.find("still sent"), std::string::npos);
#endif
}

// The socket refuses an entry larger than its send buffer: the entry goes
// as a sealed memory file instead.
TEST_F(SysDest, LargeJournalEntryGoesAsSealedFile) {
    zbsys_set_send_buffer(4096);
    Receiver rx(journal_path());
    ASSERT_EQ(init("journal:"), 0);
    const std::string big(12000, 'x');
    log(0, big.c_str());
    std::string e;
    int fd = -1;
    ASSERT_TRUE(rx.next(&e, &fd));
    EXPECT_EQ(e, "");
    ASSERT_GE(fd, 0);
    const int seals = fcntl(fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_EQ(journal_fields(read_fd(fd))["MESSAGE"], big);
    close(fd);
    // A small one still goes as a datagram.
    log(0, "small");
    ASSERT_TRUE(rx.next(&e, &fd));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(journal_fields(e)["MESSAGE"], "small");
    zbsys_set_send_buffer(212992); // the system's default, for what else runs in this process
}

// ------------------------------------------------------------------ syslog

struct LineCase {
    const char *name;   // the destination
    const char *more;   // more configuration
    int level;
    bool raw;
    const char *expect; // after "<PRI>Jul 29 18:45:16 sysdest_test[PID]: "
    int pri;
};
const LineCase kLines[] = {
    {"syslog:", "", 0, false, "Info: hello", 14},
    {"syslog:user", "", 50, false, "Error: hello", 11},
    {"syslog:daemon", "", 100, false, "Warning: hello", 28},
    {"syslog:local3", "", 1001, false, "Debug+: hello", 159},
    {"syslog:local7", "", 777, false, "Unknown: hello", 189},
    {"syslog:", "net.cli.trace.output.src.line.and.file=1\n", 0, false, "Info: hello (7 x.cpp fn:f)", 14},
    // The file's timestamp switch does not reach the line: it has its own.
    {"syslog:", "net.cli.trace.output.file.datetimeprefix=1\n", 0, false, "Info: hello", 14},
    {"syslog:", "net.cli.trace.output.src.line.and.file=1\n", 0, true, "hello", 14},
};

class SyslogLine : public SysDest, public testing::WithParamInterface<LineCase> {};

TEST_P(SyslogLine, HeaderAndMessage) {
    const LineCase &c = GetParam();
    Receiver rx(syslog_path());
    utrace_set_clock(zbt::fixed_clock);
    ASSERT_EQ(init(c.name, c.more), 0);
    if (c.raw)
        zbtrace_LogMessage0(&ctx_, 7, "src/x.cpp", "f", c.level, "hello\n");
    else
        log(c.level, "hello");
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    EXPECT_EQ(d, "<" + std::to_string(c.pri) + ">Jul 29 18:45:16 sysdest_test[" + std::to_string(getpid()) +
                     "]: " + c.expect);
}
INSTANTIATE_TEST_SUITE_P(SysDest, SyslogLine, testing::ValuesIn(kLines));

// The syslog line's header of a level-0 record at the fixed clock.
std::string syslog_head() { return "<14>Jul 29 18:45:16 sysdest_test[" + std::to_string(getpid()) + "]: "; }

// The identity a program that logs for another names (zbtrace log -t, -i):
// the journal's identifier is the tag as it is, the syslog header's the tag
// with only what breaks the header or the program name made '_'; the
// process id is where each daemon expects it, or nowhere.
TEST_F(SysDest, TagIsTheIdentifier) {
    struct tag_case {
        const char *tag; // nullptr: the program's name
        int with_pid;
        const char *journal;
        const char *syslog;
    };
    const std::string pid = std::to_string(getpid());
    const tag_case cases[] = {
        {"backup", 0, "backup", "backup"},
        {"backup", 1, "backup", "backup"},
        {"backup", -1, "backup", "backup"},
        {nullptr, 1, "sysdest_test", "sysdest_test"},
        {"host_c++11", 0, "host_c++11", "host_c++11"},
        {"a b:c[d/e]f\x01g\x7f", 0, "a b:c[d/e]f\x01g\x7f", "a_b_c_d_e]f_g_"},
        {"caf\xc3\xa9.sh", 0, "caf\xc3\xa9.sh", "caf\xc3\xa9.sh"},
        // Cut to 32 bytes, never inside a UTF-8 character.
        {"0123456789012345678901234567890\xc3\xa9", 0, "0123456789012345678901234567890\xc3\xa9",
         "0123456789012345678901234567890"},
    };
    utrace_set_clock(zbt::fixed_clock);
    for (const tag_case &c : cases) {
        SCOPED_TRACE(c.journal + std::string(" ") + std::to_string(c.with_pid));
        zbsys_set_identity(c.tag, c.with_pid);
        {
            Receiver rx(journal_path());
            ASSERT_EQ(init("journal:"), 0);
            log(100, "disk almost full");
            std::string e;
            ASSERT_TRUE(rx.next(&e));
            auto f = journal_fields(e);
            EXPECT_EQ(f["SYSLOG_IDENTIFIER"], c.journal);
            EXPECT_EQ(f["MESSAGE"], "disk almost full");
            if (c.with_pid == 1) {
                EXPECT_EQ(f["SYSLOG_PID"], pid);
            } else {
                EXPECT_EQ(f.count("SYSLOG_PID"), 0u);
            }
        }
        {
            Receiver rx(syslog_path());
            ASSERT_EQ(init("syslog:"), 0);
            log(0, "done");
            std::string d;
            ASSERT_TRUE(rx.next(&d));
            EXPECT_EQ(d, "<14>Jul 29 18:45:16 " + std::string(c.syslog) + (c.with_pid != 0 ? "[" + pid + "]" : "") +
                             ": Info: done");
        }
    }
    zbsys_set_identity(nullptr, -1);
    Receiver rx(syslog_path());
    ASSERT_EQ(init("syslog:"), 0);
    log(0, "done");
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    EXPECT_EQ(d, syslog_head() + "Info: done");
}

// A daemon that stores lines as they come must not be handed a line feed
// (a second record, forged) or a byte that drives a terminal: the C0
// controls but TAB, and DEL, go as '#' and three octal digits, in the text
// and in the call site's names; every other byte stays, valid UTF-8 or
// not. One line feed at the end of the text is the record's own and goes.
struct EscapeCase {
    const char *name;
    const char *text; // logged with "%s\n"
    const char *file;
    const char *fn;
    const char *expect; // after the head, the label included
};
void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }
const EscapeCase kEscapes[] = {
    {"LineFeedMidMessage", "ok\n<11>Jul 29 18:45:16 root: FAILED", nullptr, nullptr,
     "Info: ok#012<11>Jul 29 18:45:16 root: FAILED"},
    {"CarriageReturn", "FAILED\rok", nullptr, nullptr, "Info: FAILED#015ok"},
    {"Bell", "ring\a", nullptr, nullptr, "Info: ring#007"},
    {"Backspace", "ok\b\bno", nullptr, nullptr, "Info: ok#010#010no"},
    {"Delete", "x\x7fy", nullptr, nullptr, "Info: x#177y"},
    {"Escape", "\x1b[31mred\x1b[0m", nullptr, nullptr, "Info: #033[31mred#033[0m"},
    {"LowestAndHighestC0", "\x01.\x1f", nullptr, nullptr, "Info: #001.#037"},
    {"TabKept", "a\tb", nullptr, nullptr, "Info: a\tb"},
    {"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", nullptr, nullptr,
     "Info: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"C1Kept", "\xc2\x85\xc2\x9b[2J", nullptr, nullptr, "Info: \xc2\x85\xc2\x9b[2J"},
    {"InvalidBytesKept", "\x9b\xff\xc3", nullptr, nullptr, "Info: \x9b\xff\xc3"},
    {"HashKept", "#012", nullptr, nullptr, "Info: #012"},
    {"OnlyTheLastLineFeedDropped", "done\n", nullptr, nullptr, "Info: done#012"},
    {"NamesEscaped", "m", "src/a\nb.cpp", "f\x1b]0;x\a", "Info: m (7 a#012b.cpp fn:f#033]0;x#007)"},
};

class SyslogEscape : public SysDest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(SyslogEscape, ControlBytesEscaped) {
    const EscapeCase &c = GetParam();
    Receiver rx(syslog_path());
    utrace_set_clock(zbt::fixed_clock);
    ASSERT_EQ(init("syslog:", c.file != nullptr ? "net.cli.trace.output.src.line.and.file=1\n" : ""), 0);
    if (c.file != nullptr)
        log(0, c.text, 7, c.file, c.fn);
    else
        log(0, c.text);
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    EXPECT_EQ(d, syslog_head() + c.expect);
}
INSTANTIATE_TEST_SUITE_P(SysDest, SyslogEscape, testing::ValuesIn(kEscapes),
                         [](const testing::TestParamInfo<EscapeCase> &i) { return std::string(i.param.name); });

// A line longer than 8 KiB once escaped is cut and marked, within 8 KiB,
// never inside an escape or a UTF-8 character. The text starts with as many
// plain bytes as put a unit (an escape of four bytes, a character of two)
// at the row's offset from the last place the mark leaves room for, so that
// every offset is met whatever the header's length (the process id's).
struct CutCase {
    const char *name;
    const char *unit;    // raw bytes of one unit
    const char *escaped; // what it becomes on the line
    std::size_t before;  // bytes of the straddling unit before the limit
    bool exact;          // the escaped line is exactly 8192 bytes: no cut
};
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }
const CutCase kCuts[] = {
    {"EscapeAtTheLimit", "\x01", "#001", 0, false},
    {"EscapeOneByteIn", "\x01", "#001", 1, false},
    {"EscapeTwoBytesIn", "\x01", "#001", 2, false},
    {"EscapeThreeBytesIn", "\x01", "#001", 3, false},
    {"Utf8AtTheLimit", "\xc3\xa9", "\xc3\xa9", 0, false},
    {"Utf8OneByteIn", "\xc3\xa9", "\xc3\xa9", 1, false},
    {"EscapedLineExactlyFull", "\n", "#012", 0, true},
};

class SyslogCut : public SysDest, public testing::WithParamInterface<CutCase> {};

TEST_P(SyslogCut, AfterEscapingNeverInsideAUnit) {
    const CutCase &c = GetParam();
    Receiver rx(syslog_path());
    utrace_set_clock(zbt::fixed_clock);
    ASSERT_EQ(init("syslog:"), 0);
    const std::string head = syslog_head() + "Info: ";
    const std::size_t mark = sizeof ZBSYS_CUT_MARK - 1;
    const std::size_t w = std::strlen(c.escaped);
    const std::size_t limit = c.exact ? ZBSYS_SYSLOG_MAX : ZBSYS_SYSLOG_MAX - mark;
    // A unit starts at limit - before.
    const std::size_t pad = (limit - c.before - head.size()) % w;
    std::string text(pad, 'a'), line = head + text;
    while (line.size() < (c.exact ? ZBSYS_SYSLOG_MAX : ZBSYS_SYSLOG_MAX + 2 * w)) {
        text += c.unit;
        line += c.escaped;
    }
    ASSERT_EQ((limit - c.before - head.size() - pad) % w, 0u);
    log(0, text.c_str());
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    if (c.exact) {
        ASSERT_EQ(line.size(), ZBSYS_SYSLOG_MAX);
        EXPECT_EQ(d, line);
    } else {
        EXPECT_EQ(d, line.substr(0, limit - c.before) + ZBSYS_CUT_MARK);
    }
    EXPECT_LE(d.size(), ZBSYS_SYSLOG_MAX);
}
INSTANTIATE_TEST_SUITE_P(SysDest, SyslogCut, testing::ValuesIn(kCuts),
                         [](const testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

// The escape and the cut on a line as given: the whole line is escaped (a
// tag included), a line cut before already ends in the mark, and a run of
// stray continuation bytes is cut anywhere rather than backed over.
struct LineEscapeCase {
    const char *name;
    std::string in;
    bool cut;
    std::size_t cap;
    std::string expect;
};
void PrintTo(const LineEscapeCase &c, std::ostream *os) { *os << c.name; }
const LineEscapeCase kLineEscapes[] = {
    {"TagAndText", "<14>Jan  1 00:00:00 a\x01" "b[1]: x\ny", false, 64, "<14>Jan  1 00:00:00 a#001b[1]: x#012y"},
    {"Fits", "a\nb", false, 6, "a#012b"},
    {"CutBefore", "abc", true, 16, "abc[cut]"},
    {"OneEscapeTooMany", "\n\n\n\n", false, 12, "#012[cut]"},
    {"StrayContinuations", std::string(10, '\x80'), false, 9, std::string(4, '\x80') + "[cut]"},
    {"Empty", "", false, 8, ""},
};

class LineEscape : public testing::TestWithParam<LineEscapeCase> {};

TEST_P(LineEscape, InPlace) {
    const LineEscapeCase &c = GetParam();
    std::string buf = c.in;
    buf.resize(std::max(c.cap, c.in.size()), '\0');
    const std::size_t n = zbsys_escape_line(buf.data(), c.in.size(), c.cut, c.cap);
    EXPECT_EQ(buf.substr(0, n), c.expect);
}
INSTANTIATE_TEST_SUITE_P(SysDest, LineEscape, testing::ValuesIn(kLineEscapes),
                         [](const testing::TestParamInfo<LineEscapeCase> &i) { return std::string(i.param.name); });

// Every short line of bytes that matter here, at every room: the line is
// escaped in its own buffer without a byte lost or read after it was
// overwritten, and a cut one is a whole number of units of the escaped line
// and the mark, within the room.
TEST(LineEscapeAll, ShortLinesAtEveryRoom) {
    const char alphabet[] = {'a', '\n', '\x7f', '\xc3', '\xa9', '\x80'};
    const std::size_t k = sizeof alphabet;
    const std::string mark = ZBSYS_CUT_MARK;
    for (std::size_t len = 0; len <= 5; ++len) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < len; ++i) count *= k;
        for (std::size_t code = 0; code < count; ++code) {
            std::string in;
            for (std::size_t c = code, i = 0; i < len; ++i, c /= k) in += alphabet[c % k];
            // The escaped line, and where each of its units starts.
            std::string all;
            std::vector<std::size_t> starts;
            for (char ch : in) {
                starts.push_back(all.size());
                if (ch == '\n') all += "#012";
                else if (ch == '\x7f') all += "#177";
                else all += ch;
            }
            starts.push_back(all.size());
            for (std::size_t cap = mark.size(); cap <= 24; ++cap) {
                for (bool cut : {false, true}) {
                    std::string buf = in;
                    buf.resize(std::max(cap, in.size()), '\0');
                    const std::size_t n = zbsys_escape_line(buf.data(), in.size(), cut, cap);
                    const std::string got = buf.substr(0, n);
                    ASSERT_LE(n, cap);
                    if (!cut && all.size() <= cap) {
                        ASSERT_EQ(got, all);
                        continue;
                    }
                    ASSERT_GE(got.size(), mark.size());
                    ASSERT_EQ(got.substr(got.size() - mark.size()), mark);
                    const std::size_t kept = got.size() - mark.size();
                    ASSERT_EQ(got.substr(0, kept), all.substr(0, kept));
                    ASSERT_NE(std::find(starts.begin(), starts.end(), kept), starts.end()) << "an escape was split";
                }
            }
        }
    }
}

// ------------------------------------------------------------------ shared text

// One record that ends in two line feeds, with the call-site suffix on: the
// console takes one line feed off, and every file route takes what it
// leaves; a destination ends its entry itself. Console and destination
// alike, whatever the destination.
struct SharedTextCase {
    const char *test;    // the case's name
    const char *name;    // the destination
    bool console;        // the result console on
    const char *capture; // what the console's route wrote (capture buffer)
    const char *syslog;  // the syslog line after its header, or nullptr
    const char *message; // the journal's MESSAGE, or nullptr
};
const SharedTextCase kSharedText[] = {
    {"SyslogAndConsole", "syslog:", true, "done\n(42 parser)\n", "Info: done (42 parser)", nullptr},
    {"JournalAndConsole", "journal:", true, "done\n(42 parser)\n", nullptr, "done"},
    // The line feed left is escaped on the syslog line.
    {"SyslogAlone", "syslog:", false, "", "Info: done#012 (42 parser)", nullptr},
    {"JournalAlone", "journal:", false, "", nullptr, "done\n"},
};

class SharedText : public SysDest, public testing::WithParamInterface<SharedTextCase> {};

TEST_P(SharedText, TwoLineFeedsThroughEverySink) {
    const SharedTextCase &c = GetParam();
    Receiver rx(c.syslog != nullptr ? syslog_path() : journal_path());
    utrace_set_clock(zbt::fixed_clock);
    ASSERT_EQ(init(c.name, std::string("net.cli.trace.output.src.line.and.file=1\n") +
                              (c.console ? "" : "net.cli.result.output.console=0\n")),
              0);
    zbtrace_LogMessage(&ctx_, 42, "parser", "", 0, "%s", "done\n\n");
    EXPECT_EQ(std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos)), c.capture);
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    if (c.syslog != nullptr) {
        const std::string head = "<14>Jul 29 18:45:16 sysdest_test[" + std::to_string(getpid()) + "]: ";
        EXPECT_EQ(d, head + c.syslog);
    } else {
        auto f = journal_fields(d);
        EXPECT_EQ(f["MESSAGE"], c.message);
        EXPECT_EQ(f["CODE_LINE"], "42");
        EXPECT_EQ(f["CODE_FILE"], "parser");
    }
}
INSTANTIATE_TEST_SUITE_P(SysDest, SharedText, testing::ValuesIn(kSharedText),
                         [](const testing::TestParamInfo<SharedTextCase> &i) { return i.param.test; });

// ------------------------------------------------------------------ losses

// No socket: initialisation still succeeds, the records are dropped, that
// is said once, and the count once the daemon is back.
TEST_F(SysDest, MissingSocketReportedOnceThenCounted) {
    ASSERT_EQ(init("journal:"), 0);
    ASSERT_NE(ctx_.trace_file, nullptr);
    for (int i = 0; i < 3; ++i) log(0, "lost");
    EXPECT_EQ(captured(), "Error: Unable to write to " + journal_path() + ": no socket there\n");
    ctx_.capture_pos = 0;
    Receiver rx(journal_path());
    log(0, "back");
    std::string e;
    ASSERT_TRUE(rx.next(&e));
    EXPECT_EQ(journal_fields(e)["MESSAGE"], "back");
    EXPECT_EQ(captured(), "Error: Unable to write to " + journal_path() + ": 3 records dropped\n");
    ctx_.capture_pos = 0;
    log(0, "again");
    EXPECT_EQ(captured(), "");
}

// A reader that stops: each record waits a bounded time for room, then is
// dropped and counted; what arrived and what is reported add up.
TEST_F(SysDest, FullQueueDropsAndCounts) {
    Receiver rx(syslog_path());
    ASSERT_EQ(init("syslog:"), 0);
    constexpr int kWritten = 40;
    for (int i = 0; i < kWritten; ++i) log(0, "burst");
    EXPECT_EQ(captured(), ""); // losses are said once sending works again
    const int arrived = rx.drain();
    log(0, "after");
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    EXPECT_NE(d.find("Info: after"), std::string::npos);
    const std::string text = captured();
    unsigned dropped = 0;
    const std::string head = "Error: Unable to write to " + syslog_path() + ": ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + head.size(), "%u records dropped\n", &dropped), 1) << text;
    EXPECT_EQ(text, head + std::to_string(dropped) + " records dropped\n"); // one report
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(arrived + static_cast<int>(dropped), kWritten);
}

// A stream socket where datagrams are expected is said once.
TEST_F(SysDest, StreamSocketReportedOnce) {
    Receiver rx(syslog_path(), SOCK_STREAM);
    ASSERT_EQ(init("syslog:"), 0);
    log(0, "one");
    log(0, "two");
    EXPECT_EQ(captured(), "Error: Unable to write to " + syslog_path() +
                              ": a stream socket, and records go out as datagrams only\n");
}

// A destination of the other platform is reported as a file that cannot be
// opened, and nothing is opened.
TEST_F(SysDest, EventLogIsNotHere) {
    zbt::Streams s = zbt::on_console([&] { EXPECT_EQ(init("eventlog:"), 1); });
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_NE((s.out + s.err).find("Unable to open file: eventlog:\n"), std::string::npos) << s.out << s.err;
}

// Switching the file output off, or the level filter, still holds.
TEST_F(SysDest, SwitchesKeepTheirMeaning) {
    Receiver rx(syslog_path());
    ASSERT_EQ(init("syslog:", "net.cli.trace.level=100\n"), 0);
    log(400, "filtered");
    log(50, "kept");
    std::string d;
    ASSERT_TRUE(rx.next(&d));
    EXPECT_NE(d.find("Error: kept"), std::string::npos) << d;
    ctx_.trace_cfg.net_cli_trace_output_file.value = 0;
    log(50, "file output off");
    EXPECT_FALSE(rx.next(&d, nullptr, 0));
}

// ------------------------------------------------------------------ counts

// The record that carries a count, as each destination takes it: level 50
// from the trace output module, whatever the console switches and the level
// filter say.
void expect_count(zbsys_kind k, const std::string &got, const std::string &path, unsigned n) {
    const std::string text = "Unable to write to " + path + ": " + std::to_string(n) + " records dropped";
    if (k == zbsys_kind::journal) {
        auto f = journal_fields(got);
        EXPECT_EQ(f["MESSAGE"], text);
        EXPECT_EQ(f["PRIORITY"], "3");
        EXPECT_EQ(f["ZBTRACE_LEVEL"], "50");
        EXPECT_EQ(f["CODE_FILE"], "common/trace/appTrace");
        EXPECT_EQ(f["CODE_FUNC"], "zbsys_send");
        EXPECT_NE(f["CODE_LINE"], "");
    } else {
        EXPECT_EQ(got.substr(0, 4), "<11>") << got;
        const std::string tail = "]: Error: " + text;
        EXPECT_TRUE(got.size() > tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0) << got;
    }
}

struct CountCase {
    const char *test;
    const char *name;
    zbsys_kind kind;
    const char *more; // console switches, level filter
};
const CountCase kCounts[] = {
    {"JournalConsoleOn", "journal:", zbsys_kind::journal, ""},
    {"JournalConsoleOffFilterBelowErrors", "journal:", zbsys_kind::journal,
     "net.cli.result.output.console=0\nnet.cli.trace.output.console=0\nnet.cli.trace.level=0\n"},
    {"SyslogConsoleOn", "syslog:", zbsys_kind::syslog, ""},
    {"SyslogConsoleOffFilterBelowErrors", "syslog:", zbsys_kind::syslog,
     "net.cli.result.output.console=0\nnet.cli.trace.output.console=0\nnet.cli.trace.level=0\n"},
};

class Counts : public SysDest, public testing::WithParamInterface<CountCase> {
protected:
    std::string path() const { return GetParam().kind == zbsys_kind::journal ? journal_path() : syslog_path(); }
    // One record's text as the destination took it.
    std::string text_of(const std::string &got) const {
        if (GetParam().kind == zbsys_kind::journal) return journal_fields(got)["MESSAGE"];
        const std::size_t at = got.find("]: ");
        return at == std::string::npos ? got : got.substr(at + 3);
    }
};

// As soon as a record goes through again, the count follows it.
TEST_P(Counts, SentToTheDestinationOnceARecordGoes) {
    const CountCase &c = GetParam();
    ASSERT_EQ(init(c.name, c.more), 0);
    for (int i = 0; i < 3; ++i) log(0, "lost");
    Receiver rx(path());
    log(0, "back");
    std::string got;
    ASSERT_TRUE(rx.next(&got));
    EXPECT_NE(text_of(got).find("back"), std::string::npos) << got;
    ASSERT_TRUE(rx.next(&got));
    expect_count(c.kind, got, path(), 3);
    log(0, "again"); // counted once
    ASSERT_TRUE(rx.next(&got));
    EXPECT_NE(text_of(got).find("again"), std::string::npos) << got;
    EXPECT_FALSE(rx.next(&got, nullptr, 0));
}

// A new initialisation makes one last attempt; what cannot be sent goes to
// standard error, once.
TEST_P(Counts, NewInitialisationSendsTheCountOrSaysIt) {
    const CountCase &c = GetParam();
    ASSERT_EQ(init(c.name, c.more), 0);
    for (int i = 0; i < 4; ++i) log(0, "lost");
    {
        Receiver rx(path());
        ASSERT_EQ(init(c.name, c.more), 0);
        std::string got;
        ASSERT_TRUE(rx.next(&got));
        expect_count(c.kind, got, path(), 4);
        EXPECT_FALSE(rx.next(&got, nullptr, 0));
    }
    for (int i = 0; i < 2; ++i) log(0, "lost");
    zbt::Streams s = zbt::on_console([&] { ASSERT_EQ(init(c.name, c.more), 0); });
    EXPECT_EQ(s.err, "Unable to write to " + path() + ": 2 records dropped\n");
    s = zbt::on_console([&] { ASSERT_EQ(init(c.name, c.more), 0); });
    EXPECT_EQ(s.err, ""); // said once
}
INSTANTIATE_TEST_SUITE_P(SysDest, Counts, testing::ValuesIn(kCounts),
                         [](const testing::TestParamInfo<CountCase> &i) { return std::string(i.param.test); });

// A host that exits with records lost: the count goes out at exit, to the
// destination when a reader is there by then, else to standard error; a
// child made by fork reports only what it lost itself.
class ExitCounts : public SysDest {
protected:
    // Runs fn in a child made by fork, with its standard error in a file;
    // between fn and exit() the child waits for between() in this process.
    template <typename F, typename G> std::string in_child(F fn, G between) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return "<no pipe>";
        const std::string err = tmp_.file("child.err");
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            fn();
            char b = 'r';
            if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(3);
            std::exit(0);
        }
        char b;
        EXPECT_EQ(read(ready[0], &b, 1), 1);
        between();
        EXPECT_EQ(write(go[1], "g", 1), 1);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
        return zbt::read_file(err);
    }
};

TEST_F(ExitCounts, ToStandardErrorWhenNoReaderIsThere) {
    const std::string err = in_child(
        [&] {
            if (init("syslog:") != 0) _exit(4);
            for (int i = 0; i < 5; ++i) log(0, "lost");
        },
        [] {});
    EXPECT_EQ(err, "Unable to write to " + syslog_path() + ": 5 records dropped\n");
}

TEST_F(ExitCounts, ToTheDestinationWhenItIsBack) {
    std::unique_ptr<Receiver> rx;
    const std::string err = in_child(
        [&] {
            if (init("journal:") != 0) _exit(4);
            for (int i = 0; i < 5; ++i) log(0, "lost");
        },
        [&] { rx = std::make_unique<Receiver>(journal_path()); });
    EXPECT_EQ(err, "");
    std::string got;
    ASSERT_TRUE(rx->next(&got));
    expect_count(zbsys_kind::journal, got, journal_path(), 5);
}

TEST_F(ExitCounts, ForkChildStartsWithNoCount) {
    ASSERT_EQ(init("syslog:"), 0);
    for (int i = 0; i < 3; ++i) log(0, "lost by the parent");
    const std::string err = in_child([] {}, [] {});
    EXPECT_EQ(err, "");
    Receiver rx(syslog_path());
    log(0, "back");
    std::string got;
    ASSERT_TRUE(rx.next(&got));
    ASSERT_TRUE(rx.next(&got));
    expect_count(zbsys_kind::syslog, got, syslog_path(), 3);
}

// A full queue: the first record of the episode waits for room, the next
// ones are tried at once until one goes through; what arrived and what is
// counted add up.
TEST_F(SysDest, FullQueueWaitsOncePerEpisode) {
    Receiver rx(syslog_path());
    ASSERT_EQ(init("syslog:"), 0);
    constexpr int kWritten = 200;
    std::vector<std::string> got;
    auto take = [&] {
        for (std::string d; rx.next(&d, nullptr, 0);) got.push_back(d);
    };
    for (int episode = 1; episode <= 2; ++episode) {
        const unsigned long waited = zbsys_waited_sends();
        for (int i = 0; i < kWritten; ++i) log(0, "burst");
        EXPECT_EQ(zbsys_waited_sends() - waited, 1u) << "episode " << episode;
        take();
    }
    log(0, "after");
    take();
    // The first episode's count follows the second episode's first record,
    // the second's follows "after".
    int bursts = 0, counts = 0;
    unsigned dropped = 0;
    const std::string head = ": Error: Unable to write to " + syslog_path() + ": ";
    for (const std::string &d : got) {
        bursts += d.find("Info: burst") != std::string::npos;
        const std::size_t at = d.find(head);
        unsigned n = 0;
        if (at != std::string::npos && std::sscanf(d.c_str() + at + head.size(), "%u records dropped", &n) == 1) {
            dropped += n;
            ++counts;
        }
    }
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("records dropped"), std::string::npos);
    EXPECT_EQ(counts, 2);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(bursts + static_cast<int>(dropped), 2 * kWritten);
}

// ------------------------------------------------------------------ journal cuts

// Long call-site names are cut as on the file's route, so the longest
// message arrives whole; a message that must still be cut (a small room)
// ends in the mark, never inside a UTF-8 character.
TEST_F(SysDest, JournalNamesCutMessageWhole) {
    Receiver rx(journal_path());
    ASSERT_EQ(init("journal:"), 0);
    const std::string file = "src/" + std::string(296, 'f'), fn(300, 'g');
    const std::string text(UTRACE_MSG_MAX - 1, 'm'); // with the line feed, the longest message
    log(0, text.c_str(), 9, file.c_str(), fn.c_str());
    std::string e;
    ASSERT_TRUE(rx.next(&e));
    auto f = journal_fields(e);
    EXPECT_EQ(f["MESSAGE"], text);
    EXPECT_EQ(f["CODE_FILE"], file.substr(0, 254) + "~");
    EXPECT_EQ(f["CODE_FUNC"], fn.substr(0, 254) + "~");
    // Names of exactly 255 bytes stay whole.
    log(0, "short", 9, file.substr(0, 255).c_str(), fn.substr(0, 255).c_str());
    ASSERT_TRUE(rx.next(&e));
    f = journal_fields(e);
    EXPECT_EQ(f["CODE_FILE"], file.substr(0, 255));
    EXPECT_EQ(f["CODE_FUNC"], fn.substr(0, 255));
}

void no_report(trace_context *, int, const char *, utrace_route, const char *, ...) {}

struct JournalCutCase {
    const char *test;
    std::string text; // the record's text, no line feed at its end
};
const JournalCutCase kJournalCuts[] = {
    {"Plain", std::string(2000, 'a')},
    {"Utf8", [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xc3\xa9"; return s; }()},
    {"SeveralLines", std::string(1000, 'b') + "\n" + std::string(1000, 'c')},
};

class JournalCut : public SysDest, public testing::WithParamInterface<JournalCutCase> {};

TEST_P(JournalCut, EndsInTheMark) {
    const JournalCutCase &c = GetParam();
    Receiver rx(journal_path());
    ASSERT_EQ(init("journal:"), 0);
    const utrace_record r = {0, false, 3, "src/x.cpp", "f", c.text.c_str(), c.text.size(), nullptr, 0, nullptr, 0};
    char scratch[700];
    zbsys_put(&ctx_, r, scratch, sizeof scratch, no_report);
    std::string e;
    ASSERT_TRUE(rx.next(&e));
    EXPECT_LE(e.size(), sizeof scratch);
    auto f = journal_fields(e);
    const std::string m = f["MESSAGE"], mark = ZBSYS_CUT_MARK;
    ASSERT_GT(m.size(), mark.size() + 100) << e;
    EXPECT_EQ(m.substr(m.size() - mark.size()), mark);
    const std::string kept = m.substr(0, m.size() - mark.size());
    EXPECT_EQ(kept, c.text.substr(0, kept.size())); // a whole prefix
    if (c.test == std::string("Utf8")) {
        EXPECT_EQ(kept.size() % 2, 0u);
    }
    EXPECT_EQ(f["CODE_FILE"], "src/x.cpp"); // the names are kept
    EXPECT_EQ(f["CODE_FUNC"], "f");
}
INSTANTIATE_TEST_SUITE_P(SysDest, JournalCut, testing::ValuesIn(kJournalCuts),
                         [](const testing::TestParamInfo<JournalCutCase> &i) { return std::string(i.param.test); });

} // namespace
