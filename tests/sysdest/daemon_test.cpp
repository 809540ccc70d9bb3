// System-log destinations against the real daemons, each started by the test
// on sockets of its own: journald standalone in a private mount namespace,
// read back with journalctl; rsyslog in the foreground with imuxsock on the
// test's socket. A daemon that cannot be started here is SKIPPED loudly;
// with ZB_REQUIRE_DAEMONS=1 in the environment (the daemon stage of the test
// command) a missing rsyslog fails instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appTrace.h"
#include "child.h"
#include "sysLog.h"
#include "test_util.h"

extern char **environ;

namespace {

const char kJournald[] = "/lib/systemd/systemd-journald";
const char kIdent[] = "sysdaemon_test";

bool executable(const std::string &p) { return access(p.c_str(), X_OK) == 0; }

std::string which(const char *name) {
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (executable(p)) return p;
    }
    return "";
}

void skip_loudly(const std::string &why) {
    std::fprintf(stderr, "\n*** SKIPPED: %s ***\n\n", why.c_str());
    std::fflush(stderr);
}

// Runs argv to its end, its standard output into *out; returns its status.
int run(const std::vector<std::string> &argv, std::string *out) {
    char name[] = "/tmp/zbt-runXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    const int status = zbt::run(argv, zbt::Stdio{zbt::kNullDevice, name, zbt::kNullDevice, {}});
    *out = zbt::read_file(name);
    unlink(name);
    return status;
}

// A daemon process started by the test and ended with it.
class Daemon {
public:
    Daemon(const std::vector<std::string> &argv, const std::string &log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Daemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Waits, a bounded time, until every thread of pid has stopped: SIGSTOP is
// delivered when the threads next run, not when kill returns.
bool wait_stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int i = 0; i < 1000; ++i) {
        bool all = true;
        for (const auto &t : std::filesystem::directory_iterator(tasks)) {
            const std::string st = zbt::read_file(t.path().string() + "/stat");
            const std::size_t paren = st.rfind(')');
            all &= paren != std::string::npos && paren + 2 < st.size() && (st[paren + 2] == 'T' || st[paren + 2] == 't');
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits, a bounded time, until path exists (a daemon's socket).
bool wait_for_path(const std::string &path, Daemon &d) {
    for (int i = 0; i < 1000; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return true;
        if (!d.alive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The string value of key in one line of journalctl's JSON output.
std::string json_value(const std::string &line, const std::string &key) {
    const std::string head = "\"" + key + "\":\"";
    const std::size_t at = line.find(head);
    if (at == std::string::npos) return "<missing>";
    std::string v;
    for (std::size_t i = at + head.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            v += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            v += line[i];
        }
    }
    return v;
}

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// The sum of the "N records dropped" reports in the console text, and how
// many there were.
unsigned dropped_in(const std::string &console, int *reports) {
    unsigned sum = 0;
    *reports = 0;
    for (const std::string &l : lines_of(console)) {
        const std::size_t at = l.find(": ", l.find("Unable to write to "));
        unsigned n = 0;
        if (l.find("Unable to write to ") != std::string::npos && at != std::string::npos &&
            std::sscanf(l.c_str() + at + 2, "%u records dropped", &n) == 1) {
            sum += n;
            ++*reports;
        }
    }
    return sum;
}

// A context initialised from a configuration naming the destination; the
// console (reports only: records are at debug levels unless a test says
// otherwise) goes to a capture buffer.
class DaemonTest : public testing::Test {
protected:
    DaemonTest() : cwd_(tmp_.path()) {
        zbt::default_context(&ctx_);
        ctx_.host_ptr = &ctx_;
        buf_.assign(1 << 20, '\0');
    }
    ~DaemonTest() override {
        zbt::close_trace(&ctx_);
        zbsys_set_socket_paths(nullptr, nullptr);
    }
    int init(const std::string &name) {
        zbt::write_file(tmp_.file("t.cfg"), "net.cli.trace.output.file=1\n"
                                            "net.cli.trace.level=1001\n"
                                            "net.cli.trace.output.console=0\n"
                                            "net.cli.trace.output.file.filename=" +
                                                name + "\n");
        std::memcpy(ctx_.cfg_file_name, "t.cfg", 6);
        ctx_.config_notice_off = 1;
        ctx_.suspended = 1;
        const int r = zbtrace_Initialize(&ctx_);
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = buf_.size();
        return r;
    }
    std::string console() const { return std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos)); }

    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
};

// ------------------------------------------------------------------ journald

class Journald : public DaemonTest {
protected:
    void SetUp() override {
        if (!executable(kJournald) || which("journalctl").empty() || which("unshare").empty())
            return skip("journald, journalctl or unshare is not installed (package systemd, util-linux)");
        if (geteuid() != 0) return skip("a private mount namespace needs root (unshare --mount)");
        const std::string id = zbt::read_file("/etc/machine-id");
        if (id.size() < 32) return skip("/etc/machine-id is missing or empty: journald cannot name its journal");
        dir_ = tmp_.path().string();
        mkdir((dir_ + "/sock").c_str(), 0755);
        mkdir((dir_ + "/log").c_str(), 0755);
        // Its own configuration: a volatile journal in the test's directory,
        // no rate limit (the burst below is meant to reach it), nothing
        // forwarded anywhere.
        zbt::write_file(dir_ + "/journald.conf", "[Journal]\nStorage=volatile\nRateLimitIntervalSec=0\n"
                                                 "ForwardToSyslog=no\nForwardToWall=no\nForwardToConsole=no\n"
                                                 "ForwardToKMsg=no\nAudit=no\n");
        // tmpfs over its runtime directories, the test's own directories
        // bound where it puts its sockets and its journal.
        const std::string script = "set -e; D='" + dir_ +
                                   "'; mount -t tmpfs tmpfs /run; mkdir -p /run/systemd/journal /run/log;"
                                   // journald needs the cgroup file system, which a chroot may lack.
                                   " mountpoint -q /sys/fs/cgroup || mount -t cgroup2 none /sys/fs/cgroup;"
                                   " mount --bind \"$D/sock\" /run/systemd/journal; mount --bind \"$D/log\" /run/log;"
                                   " mount -t tmpfs tmpfs /etc/systemd; cp \"$D/journald.conf\" /etc/systemd/;"
                                   " exec " + std::string(kJournald);
        daemon_ = std::make_unique<Daemon>(
            std::vector<std::string>{which("unshare"), "--mount", "--propagation", "private", "/bin/sh", "-c", script},
            dir_ + "/journald.out");
        if (!wait_for_path(dir_ + "/sock/socket", *daemon_))
            return skip("the private mount namespace or journald could not be made here: " +
                        zbt::read_file(dir_ + "/journald.out"));
        zbsys_set_socket_paths((dir_ + "/sock/socket").c_str(), nullptr);
        ASSERT_EQ(init("journal:"), 0);
    }
    void skip(const std::string &why) {
        skip_loudly("journald: " + why);
        GTEST_SKIP() << "SKIPPED: " << why;
    }

    // The entries of this program, as journalctl shows them.
    std::vector<std::string> entries() {
        std::string out;
        run({which("journalctl"), "-D", dir_ + "/log/journal", "-o", "json", "--all", "--no-pager",
             std::string("SYSLOG_IDENTIFIER=") + kIdent},
            &out);
        return lines_of(out);
    }
    // Sends sentinel records until one is stored (each waits a bounded
    // time); returns how many were sent.
    int settle() {
        for (int sent = 1; sent <= 20; ++sent) {
            zbtrace_LogMessage(&ctx_, 1, "t", "settle", 400, "sentinel %d\n", sent + 100 * ++settled_);
            for (int i = 0; i < 100; ++i) {
                for (const std::string &e : entries())
                    if (json_value(e, "MESSAGE") == "sentinel " + std::to_string(sent + 100 * settled_)) return sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        std::string listing;
        run({"/usr/bin/find", dir_ + "/log", dir_ + "/sock"}, &listing);
        ADD_FAILURE() << "no sentinel reached the journal; journald said: " << zbt::read_file(dir_ + "/journald.out")
                      << "; its directories: " << listing;
        return 0;
    }

    std::string dir_;
    std::unique_ptr<Daemon> daemon_;
    int settled_ = 0;
};

TEST_F(Journald, EveryFieldAndEveryPriority) {
    const int levels[][2] = {{0, 6},   {50, 3},  {100, 4}, {200, 7},  {300, 7},   {400, 7},
                             {500, 7}, {600, 7}, {700, 7}, {900, 7},  {1000, 7},  {1001, 7}, {777, 5}};
    // One at a time: a journald that has just started may be slower than a
    // burst, and this test is about the fields.
    for (const auto &l : levels) {
        zbtrace_LogMessage(&ctx_, 100 + l[0], "src/daemon.cpp", "emit_level", l[0], "level %d\nsecond line\n", l[0]);
        settle();
    }
    std::map<std::string, std::string> by_message;
    for (const std::string &e : entries()) by_message[json_value(e, "MESSAGE")] = e;
    for (const auto &l : levels) {
        const std::string msg = "level " + std::to_string(l[0]) + "\nsecond line";
        ASSERT_TRUE(by_message.count(msg)) << msg;
        const std::string &e = by_message[msg];
        EXPECT_EQ(json_value(e, "PRIORITY"), std::to_string(l[1])) << msg;
        EXPECT_EQ(json_value(e, "ZBTRACE_LEVEL"), std::to_string(l[0]));
        EXPECT_EQ(json_value(e, "CODE_FILE"), "src/daemon.cpp");
        EXPECT_EQ(json_value(e, "CODE_LINE"), std::to_string(100 + l[0]));
        EXPECT_EQ(json_value(e, "CODE_FUNC"), "emit_level");
        EXPECT_EQ(json_value(e, "SYSLOG_IDENTIFIER"), kIdent);
        EXPECT_EQ(json_value(e, "_PID"), std::to_string(getpid()));
    }
    EXPECT_EQ(console().find("Unable to write"), std::string::npos) << console();
}

TEST_F(Journald, LargeEntryThroughSealedFile) {
    zbsys_set_send_buffer(4096);
    const std::string big(14000, 'j');
    zbtrace_LogMessage(&ctx_, 1, "t", "big", 400, "%s\n", big.c_str());
    zbsys_set_send_buffer(212992);
    settle();
    bool found = false;
    for (const std::string &e : entries()) found |= json_value(e, "MESSAGE") == big;
    EXPECT_TRUE(found);
    EXPECT_EQ(console(), "");
}

// Four threads at full speed: what is stored and what is reported dropped
// add up to what was written. How much a busy journald keeps up with is the
// benchmark's question, not this test's: here some records must arrive, so
// that a route that drops (and counts) everything still fails.
TEST_F(Journald, BurstStoredOrCounted) {
    constexpr int kThreads = 4, kEach = 2500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) zbtrace_LogMessage(&ctx_, i, "t", "burst", 400, "burst %d %d\n", t, i);
        });
    for (std::thread &t : ts) t.join();
    const int sentinels = settle();
    int stored = 0, stored_sentinels = 0;
    for (const std::string &e : entries()) {
        const std::string m = json_value(e, "MESSAGE");
        stored += m.rfind("burst ", 0) == 0;
        stored_sentinels += m.rfind("sentinel ", 0) == 0;
    }
    int reports = 0;
    const unsigned dropped = dropped_in(console(), &reports);
    std::fprintf(stderr, "burst: %d stored, %u dropped, %d reports\n", stored, dropped, reports);
    EXPECT_EQ(stored + stored_sentinels + static_cast<int>(dropped), kThreads * kEach + sentinels);
    EXPECT_GT(stored, 0);
}

// ------------------------------------------------------------------ rsyslog

class Rsyslog : public DaemonTest {
protected:
    void SetUp() override {
        const std::string rsyslogd = which("rsyslogd");
        if (rsyslogd.empty()) {
            const char *req = std::getenv("ZB_REQUIRE_DAEMONS");
            if (req != nullptr && std::strcmp(req, "1") == 0) FAIL() << "rsyslogd is not installed";
            skip_loudly("rsyslog: rsyslogd is not installed (package rsyslog; scripts/test.d/syslog.sh installs it)");
            GTEST_SKIP() << "SKIPPED: rsyslogd is not installed";
        }
        dir_ = tmp_.path().string();
        sock_ = dir_ + "/log.sock";
        out_ = dir_ + "/out.txt";
        zbt::write_file(dir_ + "/rsyslog.conf",
                        "global(workDirectory=\"" + dir_ + "\")\n"
                        "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                        "input(type=\"imuxsock\" Socket=\"" + sock_ + "\" RateLimit.Interval=\"0\")\n"
                        "template(name=\"fields\" type=\"string\" string=\"%programname%|%procid%|"
                        "%syslogfacility-text%|%syslogseverity-text%|%hostname%|%msg%\\n\")\n"
                        "*.* action(type=\"omfile\" file=\"" + out_ + "\" template=\"fields\")\n");
        rsyslogd_ = rsyslogd;
        ASSERT_TRUE(start());
        zbsys_set_socket_paths(nullptr, sock_.c_str());
    }
    // Starts the daemon (again, after stop()); true once its socket is there.
    bool start() {
        daemon_ = std::make_unique<Daemon>(
            std::vector<std::string>{rsyslogd_, "-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/rsyslog.pid"},
            dir_ + "/rsyslog.log");
        const bool up = wait_for_path(sock_, *daemon_);
        EXPECT_TRUE(up) << zbt::read_file(dir_ + "/rsyslog.log");
        return up;
    }
    // Ends the daemon; its socket is gone afterwards.
    void stop() {
        daemon_.reset();
        unlink(sock_.c_str());
    }
    // The stored lines, split into their fields.
    std::vector<std::vector<std::string>> stored() {
        std::vector<std::vector<std::string>> out;
        for (const std::string &l : lines_of(zbt::read_file(out_))) {
            std::vector<std::string> f;
            std::size_t at = 0;
            for (int i = 0; i < 5; ++i) {
                const std::size_t bar = l.find('|', at);
                f.push_back(l.substr(at, bar - at));
                at = bar == std::string::npos ? l.size() : bar + 1;
            }
            f.push_back(l.substr(at));
            out.push_back(f);
        }
        return out;
    }
    int settle() {
        for (int sent = 1; sent <= 20; ++sent) {
            zbtrace_LogMessage(&ctx_, 1, "t", "settle", 400, "sentinel %d\n", sent + 100 * ++settled_);
            for (int i = 0; i < 100; ++i) {
                for (const auto &f : stored())
                    if (f[5].find("sentinel " + std::to_string(sent + 100 * settled_)) != std::string::npos) return sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ADD_FAILURE() << "no sentinel reached rsyslog";
        return 0;
    }

    std::string rsyslogd_, dir_, sock_, out_;
    std::unique_ptr<Daemon> daemon_;
    int settled_ = 0;
};

TEST_F(Rsyslog, HeaderParsed) {
    ASSERT_EQ(init("syslog:local3"), 0);
    const int levels[] = {0, 50, 100, 1001};
    const char *severity[] = {"info", "err", "warning", "debug"};
    for (int l : levels) zbtrace_LogMessage(&ctx_, 5, "src/a.cpp", "fa", l, "hello %d\n", l);
    settle();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const auto lines = stored();
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string want = "hello " + std::to_string(levels[i]);
        bool found = false;
        for (const auto &f : lines) {
            if (f[5].size() < want.size() || f[5].compare(f[5].size() - want.size(), want.size(), want) != 0) continue;
            found = true;
            EXPECT_EQ(f[0], kIdent);
            EXPECT_EQ(f[1], std::to_string(getpid()));
            EXPECT_EQ(f[2], "local3");
            EXPECT_EQ(f[3], severity[i]);
            EXPECT_EQ(f[4], host); // the daemon's own: nothing in the line was taken for one
            EXPECT_EQ(f[5], " " + std::string(utrace_level_label(levels[i], 1)) + " " + want);
        }
        EXPECT_TRUE(found) << want;
    }
}

// A daemon that stops reading: every record waits a bounded time, is dropped
// and counted; once it reads again a report says how many, and what was
// stored and what was reported dropped add up to what was written.
TEST_F(Rsyslog, StalledDaemonDropsAndReportsOnce) {
    ASSERT_EQ(init("syslog:"), 0);
    zbtrace_LogMessage(&ctx_, 1, "t", "stall", 400, "before\n");
    const int before = settle();
    ASSERT_EQ(kill(daemon_->pid(), SIGSTOP), 0);
    ASSERT_TRUE(wait_stopped(daemon_->pid()));
    constexpr int kWritten = 60;
    for (int i = 0; i < kWritten; ++i) zbtrace_LogMessage(&ctx_, i, "t", "stall", 400, "stalled %d\n", i);
    ASSERT_EQ(kill(daemon_->pid(), SIGCONT), 0);
    const int sentinels = settle();
    int got = 0, got_sentinels = 0;
    for (const auto &f : stored()) {
        got += f[5].find("stalled ") != std::string::npos;
        got_sentinels += f[5].find("sentinel ") != std::string::npos;
    }
    int reports = 0;
    const unsigned dropped = dropped_in(console(), &reports);
    std::fprintf(stderr, "stall: %d stored, %u dropped\n", got, dropped);
    EXPECT_GT(dropped, 0u);
    // Each loss is reported once: in the one report that follows the stall
    // (more only if the daemon read now and then while it was being
    // stopped, which a loaded machine has shown).
    EXPECT_GE(reports, 1) << console();
    EXPECT_EQ(got + got_sentinels + 1 + static_cast<int>(dropped), 1 + before + kWritten + sentinels);
}

// A host that logs through a daemon that is down and exits. The count of
// what was lost goes out at exit: into the daemon when it runs again by
// then, else to standard error; what was stored and what was reported
// dropped add up to what was written, with the console off and on.
struct HostExitCase {
    const char *test;
    bool restarted; // the daemon runs again before the host exits (else it stays stopped)
    bool console;
};
const HostExitCase kHostExits[] = {
    {"StoppedConsoleOff", false, false},
    {"StoppedConsoleOn", false, true},
    {"RestartedConsoleOff", true, false},
    {"RestartedConsoleOn", true, true},
};

class RsyslogHostExit : public Rsyslog, public testing::WithParamInterface<HostExitCase> {};

// The counts in lines that are the count's text alone (standard error), or
// in the stored messages of one process.
unsigned counts_in(const std::vector<std::string> &texts, int *reports) {
    std::string all;
    for (const std::string &t : texts) all += t + "\n";
    return dropped_in(all, reports);
}

TEST_P(RsyslogHostExit, StoredPlusReportedIsWritten) {
    const HostExitCase &c = GetParam();
    constexpr int kWritten = 300; // far more than a queue holds (net.unix.max_dgram_qlen)
    if (c.restarted) {
        stop();
    } else {
        ASSERT_EQ(kill(daemon_->pid(), SIGSTOP), 0);
        ASSERT_TRUE(wait_stopped(daemon_->pid()));
    }
    zbt::write_file(tmp_.file("host.cfg"), std::string("net.cli.trace.output.file=1\nnet.cli.trace.level=1001\n"
                                                       "net.cli.trace.output.file.filename=syslog:\n") +
                                               (c.console ? "net.cli.trace.output.console=1\n"
                                                            "net.cli.result.output.console=1\n"
                                                          : "net.cli.trace.output.console=0\n"
                                                            "net.cli.result.output.console=0\n"));
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string err = tmp_.file("host.err"), out = tmp_.file("host.out");
    std::fflush(nullptr);
    const pid_t host = fork();
    if (host == 0) {
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        static trace_context ctx;
        zbt::default_context(&ctx);
        ctx.host_ptr = &ctx;
        std::memcpy(ctx.cfg_file_name, "host.cfg", 9);
        ctx.config_notice_off = 1;
        ctx.suspended = 1;
        zbtrace_Initialize(&ctx);
        for (int i = 0; i < kWritten; ++i) zbtrace_LogMessage(&ctx, i, "t", "host", 400, "host record %d\n", i);
        char b = 'r';
        if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(3);
        std::exit(0);
    }
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    if (c.restarted) {
        ASSERT_TRUE(start());
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = -1;
    waitpid(host, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    if (!c.restarted) {
        ASSERT_EQ(kill(daemon_->pid(), SIGCONT), 0);
    }
    ASSERT_EQ(init("syslog:"), 0);
    settle();

    int kept = 0;
    std::vector<std::string> counted;
    for (const auto &f : stored()) {
        if (f[1] != std::to_string(host)) continue;
        if (f[5].find("host record ") != std::string::npos)
            ++kept;
        else
            counted.push_back(f[5]);
    }
    std::vector<std::string> said; // the count's text alone on standard error (not the console's labelled lines)
    for (const std::string &l : lines_of(zbt::read_file(err)))
        if (l.rfind("Unable to write to ", 0) == 0) said.push_back(l);
    int in_daemon = 0, on_stderr = 0;
    const unsigned sent = counts_in(counted, &in_daemon), written = counts_in(said, &on_stderr);
    std::fprintf(stderr, "host exit: %d stored, %u counted in the daemon, %u on standard error\n", kept, sent,
                 written);
    EXPECT_EQ(kept + static_cast<int>(sent + written), kWritten);
    EXPECT_GT(sent + written, 0u);
    EXPECT_LE(in_daemon + on_stderr, 1); // one count, from the exit
    if (c.restarted) {
        EXPECT_EQ(kept, 0);
        EXPECT_EQ(sent, static_cast<unsigned>(kWritten)) << zbt::read_file(err);
    } else {
        EXPECT_EQ(on_stderr, 1) << zbt::read_file(err);
    }
}
INSTANTIATE_TEST_SUITE_P(Rsyslog, RsyslogHostExit, testing::ValuesIn(kHostExits),
                         [](const testing::TestParamInfo<HostExitCase> &i) { return std::string(i.param.test); });

// zbtrace log exits 1 when the destination did not take a record, as it does
// for a trace file, and 0 when it did: the journal's socket missing, then
// bound, in a private mount namespace (the machine's journal is never
// touched).
TEST(ToolLog, ExitStatusSaysARecordWasDropped) {
    if (geteuid() != 0 || which("unshare").empty() || which("python3").empty()) {
        skip_loudly("zbtrace log: a private mount namespace needs root, unshare and python3");
        GTEST_SKIP() << "SKIPPED: no private mount namespace";
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string tool = std::filesystem::path(self).parent_path().string() + "/zbtrace";
    ASSERT_TRUE(executable(tool)) << tool;
    zbt::TempDir tmp;
    zbt::write_file(tmp.file("j.cfg"), "net.cli.trace.output.file=1\nnet.cli.trace.output.console=0\n"
                                       "net.cli.result.output.console=0\nnet.cli.trace.output.file.filename=journal:\n");
    const std::string cfg = tmp.file("j.cfg");
    const std::string bind_and_run =
        "import socket, subprocess, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
        "s.bind('/run/systemd/journal/socket')\n"
        "sys.exit(subprocess.call(sys.argv[1:]))\n";
    zbt::write_file(tmp.file("bind.py"), bind_and_run);
    const std::string script = "cd '" + tmp.path().string() + "' && mount -t tmpfs tmpfs /run && "
                               "mkdir -p /run/systemd/journal && "
                               "{ '" + tool + "' log -c j.cfg -l error dropped; echo \"missing $?\"; } && "
                               "{ python3 bind.py '" + tool + "' log -c j.cfg -l error taken; echo \"bound $?\"; }";
    std::string out;
    run({which("unshare"), "--mount", "--propagation", "private", "/bin/sh", "-c", script}, &out);
    if (out.find("missing") == std::string::npos) {
        skip_loudly("zbtrace log: the private mount namespace could not be made here");
        GTEST_SKIP() << "SKIPPED: " << out;
    }
    EXPECT_EQ(out, "missing 1\nbound 0\n");
}

} // namespace
