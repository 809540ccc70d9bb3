// A host run as root trusts no configuration file that another user could
// have written or put at its name: a file owned or writable by others, and
// any name in a directory others can write (unless it is sticky and root's
// and the name is root's), is passed over, named once on the console, and
// the search goes on; a file of a kernel file system that only looks
// regular is passed over unread by everyone. Run unprivileged (setpriv),
// the same files are used as before. The trace file follows the same
// directory rule for files other users planted at its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

#ifdef _WIN32
TEST(Elevated, PosixOnly) { GTEST_SKIP() << "no owners or mode bits are judged on Windows"; }
#else

namespace fs = std::filesystem;

constexpr const char *kName = "zbt-planted.cfg";
constexpr uid_t kNobody = 65534;
constexpr const char *kOpenDir = "in a directory other users can write";

// Where the host stands: a directory only root can write; one anyone may
// write, not sticky (no kernel setting covers it: the case that decides);
// one anyone may write, sticky and root's, as /tmp.
enum class Dir { Safe, Open, Sticky };

// What the file at the planted place is.
enum class Plant { None, File, LinkToRootFile, LinkToNobodyFile, NobodysLinkToRootFile, Fifo, Directory, KernelFile };

struct PlantCase {
    const char *what;
    Dir dir;
    Plant plant;
    uid_t owner;          // of the planted file (or the link's target)
    mode_t mode;          // of the same
    bool fallback;        // a trusted file of level 200 waits in the installation directory
    int root_level;       // what the root host ends with
    const char *why;      // its message's reason, nullptr for none
    int nobody_level;     // what the unprivileged host ends with
    const char *kernel = nullptr;  // the target of a KernelFile link
    const char *depends = nullptr; // the fs.protected_* setting that makes the row moot when on
};
void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.what; }

// Text quoted for sh.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The value of /proc/sys/fs/NAME, or -1.
int fs_setting(const char *name) {
    const std::string v = zbt::read_file(std::string("/proc/sys/fs/") + name);
    return v.empty() ? -1 : std::atoi(v.c_str());
}

// A tree the unprivileged user may traverse, with the three directories and
// a copy of the host program and of the tool in a directory of their own,
// their installation directory.
class PlantedDir : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the checks apply to an elevated process";
        fs::permissions(tmp_.path(), fs::perms(0755));
        safe_ = tmp_.path() / "safe";
        open_ = tmp_.path() / "open";
        sticky_ = tmp_.path() / "sticky";
        bin_ = tmp_.path() / "bin";
        for (const fs::path &d : {safe_, open_, sticky_, bin_}) fs::create_directory(d);
        fs::permissions(safe_, fs::perms(0755));
        fs::permissions(open_, fs::perms(0777));
        ASSERT_EQ(chmod(sticky_.c_str(), 01777), 0);
        fs::permissions(bin_, fs::perms(0755));
        child_ = bin_ / "host";
        tool_ = bin_ / "zbtrace";
        fs::copy_file(ZBT_ELEVATED_CHILD, child_);
        fs::copy_file(ZBT_TOOL, tool_);
        fs::permissions(child_, fs::perms(0755));
        fs::permissions(tool_, fs::perms(0755));
    }

    const fs::path &dir(Dir d) const { return d == Dir::Safe ? safe_ : d == Dir::Open ? open_ : sticky_; }

    // Writes a configuration file of this level, owned and moded as given.
    static void make(const fs::path &p, int level, uid_t owner, mode_t mode) {
        zbt::write_file(p.string(), "net.cli.trace.level=" + std::to_string(level) + "\n");
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    }

    struct Run {
        std::string out, err;
        int status; // as pclose gives it
        bool hung() const { return WIFEXITED(status) && WEXITSTATUS(status) == 137; }
        int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    };
    // The program with args in the directory where, as root or as nobody.
    // Every program starts with a setting as its first environment variable,
    // so that one that read its own /proc/self/environ would show it. A run
    // still going after two minutes is killed and counts as hung.
    Run run_in(const fs::path &where, const fs::path &program, const std::vector<std::string> &args,
               bool as_nobody) const {
        const std::string err_file = (tmp_.path() / "err.txt").string();
        std::string cmd = "cd " + quoted(where.string()) + " && timeout -s KILL 120 " +
                          (as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                          "env -i 'net.cli.trace.level=300'";
        for (char **e = environ; *e != nullptr; ++e) cmd += " " + quoted(*e);
        cmd += " " + quoted(program.string());
        for (const std::string &a : args) cmd += " " + quoted(a);
        cmd += " 2>" + quoted(err_file);
        Run r;
        std::FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return {"", "popen failed", -1};
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
        r.status = pclose(p);
        r.err = zbt::read_file(err_file);
        return r;
    }
    // The host in the open directory, as root or as nobody.
    Run run(bool as_nobody) const { return run_in(open_, child_, {kName}, as_nobody); }
    Run run_program(const fs::path &program, bool as_nobody) const {
        return run_in(open_, program, {kName}, as_nobody);
    }
    static bool setpriv_failed(const Run &r) { return r.code() == 127 || r.err.find("setpriv") != std::string::npos; }

    zbt::TempDir tmp_;
    fs::path safe_, open_, sticky_, bin_, child_, tool_;
};

class Planted : public PlantedDir, public testing::WithParamInterface<PlantCase> {};

TEST_P(Planted, RootPassesOverWhatNobodyUses) {
    const PlantCase &c = GetParam();
    if (c.depends != nullptr && fs_setting(c.depends) > 0)
        GTEST_SKIP() << "fs." << c.depends << " is on: the kernel already refuses this case, which shows nothing here";
    if (c.kernel != nullptr && !fs::exists(c.kernel)) GTEST_SKIP() << c.kernel << " is missing here";
    const fs::path where = dir(c.dir);
    const fs::path planted = where / kName;
    const fs::path target = tmp_.path() / "target.cfg";
    switch (c.plant) {
    case Plant::None:
        break;
    case Plant::File:
        make(planted, 300, c.owner, c.mode);
        break;
    case Plant::LinkToRootFile:
    case Plant::LinkToNobodyFile:
    case Plant::NobodysLinkToRootFile:
        make(target, 300, c.owner, c.mode);
        fs::create_symlink(target, planted);
        if (c.plant == Plant::NobodysLinkToRootFile) {
            ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
        }
        break;
    case Plant::Fifo:
        ASSERT_EQ(mkfifo(planted.c_str(), c.mode), 0);
        ASSERT_EQ(chown(planted.c_str(), c.owner, c.owner), 0);
        break;
    case Plant::Directory:
        fs::create_directory(planted);
        break;
    case Plant::KernelFile:
        fs::create_symlink(c.kernel, planted);
        break;
    }
    if (c.fallback) make(bin_ / kName, 200, 0, 0644);

    const Run root = run_in(where, child_, {kName}, false);
    ASSERT_FALSE(root.hung()) << "the host blocked reading " << planted;
    EXPECT_EQ(root.out, "level=" + std::to_string(c.root_level) + " active=" + (c.root_level != 100 ? "1" : "0") + "\n");
    // Named once, though "." names the same file again.
    const std::string message =
        c.why ? "Error: Ignoring configuration file " + planted.string() + ": " + c.why + "\n" : "";
    EXPECT_EQ(root.err, message);
    EXPECT_EQ(root.status, 0);

    const Run nobody = run_in(where, child_, {kName}, true);
    if (nobody.status != 0 && nobody.out.empty() && !nobody.hung())
        GTEST_SKIP() << "setpriv cannot run here: " << nobody.err;
    ASSERT_FALSE(nobody.hung()) << "the unprivileged host blocked reading " << planted;
    EXPECT_EQ(nobody.out, "level=" + std::to_string(c.nobody_level) + " active=" + (c.nobody_level != 100 ? "1" : "0") + "\n");
    EXPECT_EQ(nobody.err, "") << "nothing is judged without elevated rights";
}

const PlantCase kPlants[] = {
    // In a directory only root can write, the file itself decides.
    {"OwnedByAnotherUser", Dir::Safe, Plant::File, kNobody, 0644, false, 100, "not owned by root", 300},
    {"OwnedByAnotherUserWithFallback", Dir::Safe, Plant::File, kNobody, 0644, true, 200, "not owned by root", 300},
    {"RootsButWorldWritable", Dir::Safe, Plant::File, 0, 0666, false, 100, "writable by other users", 300},
    {"RootsButGroupWritable", Dir::Safe, Plant::File, 0, 0664, true, 200, "writable by other users", 300},
    {"RootsAndSafe", Dir::Safe, Plant::File, 0, 0644, true, 300, nullptr, 300},
    {"LinkToRootsFile", Dir::Safe, Plant::LinkToRootFile, 0, 0644, true, 300, nullptr, 300},
    {"LinkToAnotherUsersFile", Dir::Safe, Plant::LinkToNobodyFile, kNobody, 0644, true, 200, "not owned by root", 300},
    {"Fifo", Dir::Safe, Plant::Fifo, 0, 0644, true, 200, "not a regular file", 200},
    {"Directory", Dir::Safe, Plant::Directory, 0, 0755, true, 200, "not a regular file", 200},
    // Files of kernel file systems are passed over unread, by everyone: a
    // read of the kernel log would wait for ever and take its messages away;
    // the host's own environment would be read as settings.
    {"LinkToKernelLog", Dir::Safe, Plant::KernelFile, 0, 0, true, 200, "not a regular file", 200, "/proc/kmsg"},
    {"LinkToOwnEnvironment", Dir::Safe, Plant::KernelFile, 0, 0, true, 200, "not a regular file", 200,
     "/proc/self/environ"},
    {"LinkToSysfsFile", Dir::Safe, Plant::KernelFile, 0, 0, true, 200, "not a regular file", 200,
     "/sys/kernel/uevent_seqnum"},
    // In a directory anyone may write, no name is root's, whatever it is.
    {"OpenDirRootsSafeFile", Dir::Open, Plant::File, 0, 0644, true, 200, kOpenDir, 300},
    {"OpenDirAnotherUsersFile", Dir::Open, Plant::File, kNobody, 0644, false, 100, kOpenDir, 300},
    {"OpenDirLinkToRootsFile", Dir::Open, Plant::LinkToRootFile, 0, 0644, true, 200, kOpenDir, 300},
    {"OpenDirFifo", Dir::Open, Plant::Fifo, 0, 0644, true, 200, kOpenDir, 200},
    {"OpenDirDirectory", Dir::Open, Plant::Directory, 0, 0755, true, 200, kOpenDir, 200},
    {"OpenDirNothing", Dir::Open, Plant::None, 0, 0, true, 200, nullptr, 200},
    // Sticky and root's: a name stays its owner's, so root's names are root's.
    {"StickyDirRootsFile", Dir::Sticky, Plant::File, 0, 0644, true, 300, nullptr, 300},
    {"StickyDirRootsLinkToRootsFile", Dir::Sticky, Plant::LinkToRootFile, 0, 0644, true, 300, nullptr, 300},
    {"StickyDirAnotherUsersFile", Dir::Sticky, Plant::File, kNobody, 0644, true, 200, kOpenDir, 300},
    {"StickyDirAnotherUsersLinkToRootsFile", Dir::Sticky, Plant::NobodysLinkToRootFile, 0, 0644, true, 200, kOpenDir,
     300, nullptr, "protected_symlinks"},
};
INSTANTIATE_TEST_SUITE_P(Files, Planted, testing::ValuesIn(kPlants),
                         [](const testing::TestParamInfo<PlantCase> &i) { return std::string(i.param.what); });

// Started set-group-id, a process has rights its user may not have even as
// nobody: it judges what it reads as root does, trusting files of its own
// effective user and of root.
TEST_F(PlantedDir, SetGroupIdHostJudgesToo) {
    const fs::path sgid = bin_ / "host-sgid";
    fs::copy_file(child_, sgid);
    ASSERT_EQ(chown(sgid.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(sgid.c_str(), 02755), 0);
    make(safe_ / kName, 300, 0, 0666);
    make(bin_ / kName, 200, kNobody, 0644);
    const Run r = run_in(safe_, sgid, {kName}, true);
    if (r.err.find("LeakSanitizer") != std::string::npos)
        GTEST_SKIP() << "LeakSanitizer cannot run in a set-id process";
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "setpriv cannot run here: " << r.err;
    EXPECT_EQ(r.out, "level=200 active=1\n");
    EXPECT_EQ(r.err, "Error: Ignoring configuration file " + (safe_ / kName).string() + ": writable by other users\n");
    // The same program without the bit reads the first file.
    ASSERT_EQ(chmod(sgid.c_str(), 0755), 0);
    EXPECT_EQ(run_in(safe_, sgid, {kName}, true).out, "level=300 active=1\n");
}

// check, log and show find the configuration as hosts do: a link to a
// kernel file is no configuration file, and none of them waits on it or
// reads it, whoever runs them.
TEST_F(PlantedDir, ToolsReadNoKernelFile) {
    const std::string name = "zbt-kernel.cfg";
    for (const char *kernel : {"/proc/kmsg", "/proc/self/environ", "/sys/kernel/uevent_seqnum"}) {
        if (!fs::exists(kernel)) continue;
        fs::remove(safe_ / name);
        fs::create_symlink(kernel, safe_ / name);
        for (const bool as_nobody : {false, true}) {
            SCOPED_TRACE(std::string(kernel) + (as_nobody ? " as nobody" : " as root"));
            const Run check = run_in(safe_, tool_, {"check", "-c", name}, as_nobody);
            if (as_nobody && setpriv_failed(check)) GTEST_SKIP() << "setpriv cannot run here: " << check.err;
            ASSERT_FALSE(check.hung()) << "check blocked";
            EXPECT_EQ(check.code(), 2) << check.err;
            EXPECT_NE(check.err.find("zbtrace: no usable configuration file " + name), std::string::npos) << check.err;

            const Run log = run_in(safe_, tool_, {"log", "-c", name, "hello"}, as_nobody);
            ASSERT_FALSE(log.hung()) << "log blocked";
            EXPECT_EQ(log.code(), 2) << log.err;
            EXPECT_EQ(log.err.rfind("zbtrace: " + name + ": ", 0), 0u) << log.err;
            EXPECT_EQ(log.out, "");

            const Run show = run_in(safe_, tool_, {"show", "-c", name}, as_nobody);
            ASSERT_FALSE(show.hung()) << "show blocked";
            EXPECT_EQ(show.code(), 2) << show.err;
            EXPECT_EQ(show.err.rfind("zbtrace: " + name + ": ", 0), 0u) << show.err;
        }
    }
}

// check tells what a root host would make of the directory: root's check
// passes the file over; anyone else's check names it as a finding.
TEST_F(PlantedDir, CheckNamesADirectoryOthersCanWrite) {
    make(open_ / kName, 300, 0, 0644);
    const std::string path = (open_ / kName).string();
    const Run root = run_in(open_, tool_, {"check", "-c", kName}, false);
    EXPECT_EQ(root.code(), 2) << root.err;
    EXPECT_EQ(root.err.rfind("zbtrace: " + path + ": In a directory other users can write (skipped)\n", 0), 0u)
        << root.err;

    const Run nobody = run_in(open_, tool_, {"check", "-c", path}, true);
    if (setpriv_failed(nobody)) GTEST_SKIP() << "setpriv cannot run here: " << nobody.err;
    EXPECT_EQ(nobody.code(), 1) << nobody.err;
    EXPECT_EQ(nobody.err.rfind(path + ": a host running as root would skip this file: " + kOpenDir + "\n", 0), 0u)
        << nobody.err;
}

// The trace file: in a directory others can write, sticky or not, a root
// host refuses a file another user put at the name; where only the
// directory's owner can write, or without elevated rights, nothing changes.
struct TraceCase {
    const char *what;
    const char *dir;     // under the tree: "open", "sticky", "safe", or "owners" (nobody's, 0755)
    bool existing;       // a file is at the name already: nobody's for root's run, root's for nobody's
    bool root_refused;   // the root host refuses it
    const char *depends = nullptr; // the fs.protected_* setting that makes the row moot when on
};
void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.what; }

class PlantedTrace : public PlantedDir, public testing::WithParamInterface<TraceCase> {};

TEST_P(PlantedTrace, RootRefusesAnotherUsersFileWhereOthersCanWrite) {
    const TraceCase &c = GetParam();
    if (c.depends != nullptr && fs_setting(c.depends) > 0)
        GTEST_SKIP() << "fs." << c.depends << " is on: the kernel already refuses this case, which shows nothing here";
    const fs::path where = tmp_.path() / c.dir;
    if (!fs::exists(where)) {
        fs::create_directory(where);
        ASSERT_EQ(chown(where.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(where.c_str(), 0755), 0);
    }
    const fs::path trace = where / "zbt.trace.txt";
    zbt::write_file((safe_ / kName).string(), "net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=" +
                                                  where.string() + "\nnet.cli.trace.output.file.filename=zbt.trace.txt\n");
    for (const bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "as nobody" : "as root");
        fs::remove(trace);
        if (c.existing) {
            zbt::write_file(trace.string(), "planted\n");
            const uid_t other = as_nobody ? 0 : kNobody;
            ASSERT_EQ(chown(trace.c_str(), other, other), 0);
            ASSERT_EQ(chmod(trace.c_str(), 0666), 0);
        }
        const Run r = run_in(safe_, child_, {kName}, as_nobody);
        if (as_nobody && setpriv_failed(r)) GTEST_SKIP() << "setpriv cannot run here: " << r.err;
        const bool refused = c.root_refused && !as_nobody;
        EXPECT_EQ(r.code(), refused ? 1 : 0) << r.err;
        EXPECT_EQ(r.err, refused ? "Error: Unable to open file: " + trace.string() + "\n" : "");
        if (!c.existing) {
            EXPECT_TRUE(fs::exists(trace)) << "created";
        }
    }
}

const TraceCase kTraces[] = {
    {"OpenDirAnotherUsersFile", "open", true, true},
    {"OpenDirNewFile", "open", false, false},
    {"OwnersDirAnotherUsersFile", "owners", true, false},
    {"SafeDirAnotherUsersFile", "safe", true, false},
    // Sticky and root's (as /tmp): each name stays its owner's, so another
    // user's file there is still that user's to read and add to.
    {"StickyDirAnotherUsersFile", "sticky", true, true},
    {"StickyDirNewFile", "sticky", false, false},
};
INSTANTIATE_TEST_SUITE_P(TraceFiles, PlantedTrace, testing::ValuesIn(kTraces),
                         [](const testing::TestParamInfo<TraceCase> &i) { return std::string(i.param.what); });

#endif

} // namespace
