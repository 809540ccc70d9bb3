// zbtrace show run as root among files an unprivileged user planted: links
// and FIFOs at the cursor, its temporary name, the trace file and the
// archive; a trace name that becomes a FIFO while it is followed; a file
// that grows faster than it can be read.
//
// A run that hangs is killed after a bound no sound run comes near, and
// that counts as the failure; the bound decides nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "test_util.h"
#include "zbtrace.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#endif

namespace {

#ifndef _WIN32

using zbt::read_file;
using zbt::write_file;

std::string tool_path() { return std::string(zbtrace_get_install_dir()) + "/zbtrace"; }

constexpr int kBound = 30000; // milliseconds; a sound run takes a few

// The tool in a directory of its own choosing, its output on pipes.
class Tool {
public:
    Tool(const std::vector<std::string> &args, const std::string &dir) {
        std::vector<std::string> argv = {tool_path(), "show"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> av;
        for (std::string &a : argv) av.push_back(&a[0]);
        av.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
            execv(av[0], av.data());
            _exit(127);
        }
        close(null);
        close(out[1]);
        close(err[1]);
        fd_[0] = out[0];
        fd_[1] = err[0];
    }
    ~Tool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }

    // Reads output until done(out, err) holds or both streams end. False
    // when the bound passed first.
    bool until(const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
        for (;;) {
            if (done()) return true;
            pollfd p[2];
            int n = 0;
            for (int fd : fd_)
                if (fd >= 0) p[n++] = {fd, POLLIN, 0};
            if (n == 0) return done();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            for (int i = 0; i < n; ++i) {
                if (p[i].revents == 0) continue;
                char buf[65536];
                const ssize_t got = read(p[i].fd, buf, sizeof buf);
                int &fd = p[i].fd == fd_[0] ? fd_[0] : fd_[1];
                if (got <= 0) {
                    close(fd);
                    fd = -1;
                } else {
                    (&fd == &fd_[0] ? out : err).append(buf, static_cast<std::size_t>(got));
                }
            }
        }
    }
    // Its exit status once its output has ended; -1 when it hung (it is
    // killed then).
    int finish() {
        if (pid_ <= 0) return -1;
        const bool ended = until([] { return false; });
        if (!ended && (fd_[0] >= 0 || fd_[1] >= 0)) return -1;
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    void interrupt() { kill(pid_, SIGINT); }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};
};

// Runs the shell script as user and group 65534 in dir. "" or what failed.
std::string as_attacker(const std::string &dir, const std::string &script) {
    zbt::TempDir io;
    std::string out;
    const int st = zbt::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                             "cd '" + dir + "' && " + script},
                            io.file("err"), &out);
    return st == 0 ? "" : "attacker's '" + script + "' failed: " + read_file(io.file("err"));
}

// ---------------------------------------------------------------- planted names

enum target { CURSOR_TEMP, CURSOR, TRACE };

struct plant_case {
    const char *name;
    bool sticky;        // the directory is 1777 rather than 0777
    target at;          // what the planted name is
    const char *plant;  // the attacker's commands; VICTIM is the root-only file
    const char *kernel; // the setting that alone kept the old reader safe here, or nullptr
    const char *named;  // for CURSOR and TRACE: the name refused
};

// The same plants in a 0777 directory, which no kernel setting covers, and
// in a sticky one, where fs.protected_* may already refuse them.
const plant_case kPlants[] = {
    {"LinkAtCursorTemp", false, CURSOR_TEMP, "ln -s VICTIM c.cur.tmp", nullptr, nullptr},
    {"FifoAtCursorTemp", false, CURSOR_TEMP, "mkfifo c.cur.tmp", nullptr, nullptr},
    {"LinkAtCursor", false, CURSOR, "ln -s VICTIM c.cur", nullptr, "c.cur"},
    {"FifoAtCursor", false, CURSOR, "mkfifo c.cur", nullptr, "c.cur"},
    {"FifoAtTrace", false, TRACE, "mkfifo t.txt", nullptr, "t.txt"},
    {"DeviceLinkAtTrace", false, TRACE, "ln -s /dev/zero t.txt", nullptr, "t.txt"},
    {"FifoAtArchive", false, TRACE, "mkfifo t.txt.archive", nullptr, "t.txt.archive"},
    {"DeviceLinkAtArchive", false, TRACE, "ln -s /dev/zero t.txt.archive", nullptr, "t.txt.archive"},
    {"StickyLinkAtCursorTemp", true, CURSOR_TEMP, "ln -s VICTIM c.cur.tmp", "fs.protected_symlinks", nullptr},
    {"StickyFifoAtCursorTemp", true, CURSOR_TEMP, "mkfifo c.cur.tmp", "fs.protected_fifos", nullptr},
    {"StickyLinkAtCursor", true, CURSOR, "ln -s VICTIM c.cur", "fs.protected_symlinks", "c.cur"},
    {"StickyFifoAtCursor", true, CURSOR, "mkfifo c.cur", nullptr, "c.cur"},
    {"StickyFifoAtTrace", true, TRACE, "mkfifo t.txt", nullptr, "t.txt"},
    {"StickyDeviceLinkAtTrace", true, TRACE, "ln -s /dev/zero t.txt", "fs.protected_symlinks", "t.txt"},
};

void PrintTo(const plant_case &c, std::ostream *os) { *os << c.name; }

std::string sysctl(const char *name) {
    std::string path = std::string("/proc/sys/") + name;
    for (char &c : path)
        if (c == '.') c = '/';
    std::string v = read_file(path);
    return v.empty() ? "?" : v.substr(0, v.find('\n'));
}

class RootSafe : public testing::TestWithParam<plant_case> {
protected:
    zbt::TempDir dir;    // the directory others can write
    zbt::TempDir secret; // root's own
    std::string victim;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the reader runs as root among another user's files";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing: no other user to plant files";
        const plant_case &c = GetParam();
        ASSERT_EQ(chmod(dir.path().c_str(), c.sticky ? 01777 : 0777), 0);
        victim = secret.file("root-only");
        write_file(victim, "root only\n");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        // A plant at the trace name comes first: in a sticky directory no
        // one else may replace root's file.
        if (!(c.named && std::string(c.named) == "t.txt")) write_file(dir.file("t.txt"), "Info: one\n");
        if (c.kernel) RecordProperty("depends_on", std::string(c.kernel) + "=" + sysctl(c.kernel));
    }
};

TEST_P(RootSafe, PlantedNameIsNeitherFollowedNorWaitedOn) {
    const plant_case &c = GetParam();
    SCOPED_TRACE(c.kernel ? std::string("on the old reader this row depended on ") + c.kernel + "=" + sysctl(c.kernel)
                          : std::string("no kernel setting covers this row"));
    std::string script = c.plant;
    const std::size_t v = script.find("VICTIM");
    if (v != std::string::npos) script.replace(v, 6, victim);
    ASSERT_EQ(as_attacker(dir.path().string(), script), "");
    struct stat planted;
    const std::string named = c.named ? dir.file(c.named) : dir.file("c.cur.tmp");
    ASSERT_EQ(lstat(named.c_str(), &planted), 0);

    Tool t(c.at == TRACE ? std::vector<std::string>{"-g", "one", "t.txt"}
                         : std::vector<std::string>{"--cursor", "c.cur", "t.txt"},
           dir.path().string());
    const int status = t.finish();
    ASSERT_NE(status, -1) << "the reader hung";
    EXPECT_EQ(read_file(victim), "root only\n");
    struct stat now;
    if (c.at == CURSOR_TEMP) {
        EXPECT_EQ(status, 0) << t.err;
        EXPECT_EQ(t.out, "Info: one\n");
        EXPECT_EQ(t.err, "");
        struct stat cur;
        ASSERT_EQ(lstat(dir.file("c.cur").c_str(), &cur), 0);
        EXPECT_TRUE(S_ISREG(cur.st_mode));
        EXPECT_EQ(cur.st_uid, 0u);
        EXPECT_EQ(cur.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(dir.file("c.cur")).rfind("zbtrace-cursor ", 0), 0u);
    } else {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(t.err, std::string("zbtrace: ") + c.named + ": not a regular file\n");
    }
    // The planted name is as it was, and no other file was left behind.
    ASSERT_EQ(lstat(named.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, planted.st_ino);
    EXPECT_EQ(now.st_mode, planted.st_mode);
    std::vector<std::string> names;
    for (const auto &e : zbt::fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    const std::size_t expected = 1 + (c.at == CURSOR_TEMP ? 2 : 0) + (c.named && std::string(c.named) != "t.txt" ? 1 : 0);
    EXPECT_EQ(names.size(), expected) << testing::PrintToString(names);
}

INSTANTIATE_TEST_SUITE_P(Plants, RootSafe, testing::ValuesIn(kPlants),
                         [](const testing::TestParamInfo<plant_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- following

// A followed name that becomes a FIFO is reported once and not read; the
// regular file put back there is read.
TEST(ShowSpecial, FollowedNameThatBecomesAFifo) {
    zbt::TempDir dir;
    write_file(dir.file("t.txt"), "Info: one\n");
    Tool t({"-f", "-o", "cat", "t.txt"}, dir.path().string());
    ASSERT_TRUE(t.until([&] { return t.out == "one\n"; })) << t.out << t.err;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(std::rename(dir.file("fifo").c_str(), dir.file("t.txt").c_str()), 0);
    const std::string said = "zbtrace: t.txt: not a regular file\n";
    ASSERT_TRUE(t.until([&] { return t.err.find(said) != std::string::npos; })) << "the follower hung: " << t.err;
    write_file(dir.file("back"), "Info: back\n");
    ASSERT_EQ(std::rename(dir.file("back").c_str(), dir.file("t.txt").c_str()), 0);
    ASSERT_TRUE(t.until([&] { return t.out == "one\nback\n"; })) << t.out;
    t.interrupt();
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.err, said);
}

#ifdef __linux__
// Without -f a file is read as far as it reached when it was opened: this
// one grows by a gigabyte (sparse) each time it is read.
TEST(ShowSpecial, FileGrowingFasterThanItIsReadEnds) {
    zbt::TempDir dir;
    const std::string path = dir.file("t.txt");
    write_file(path, "Info: first\n");
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    const int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, path.c_str(), IN_ACCESS), 0);
    std::atomic<bool> stop{false};
    std::thread grower([&] {
        off_t size = 64 << 20;
        char events[4096];
        while (!stop.load() && read(in, events, sizeof events) > 0) {
            if (size < (off_t{1} << 43)) size += off_t{1} << 30; // up to 8 TiB
            if (ftruncate(fd, size) != 0) break;
        }
    });
    Tool t({"-g", "first", "-o", "cat", "t.txt"}, dir.path().string());
    const int status = t.finish();
    stop.store(true);
    { // a read of its own wakes the grower
        const int r = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char c;
        EXPECT_EQ(read(r, &c, 1), 1);
        close(r);
    }
    grower.join();
    close(in);
    close(fd);
    ASSERT_NE(status, -1) << "the reader never reached the end";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.out, "first\n");
}
#endif

#endif // !_WIN32

} // namespace
