// A host run as root trusts no configuration file that another user could
// have written: in a directory anyone may write, a planted file is passed
// over, named once on the console, and the search goes on. Run unprivileged
// (setpriv), the same files are used as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
TEST(Elevated, PosixOnly) { GTEST_SKIP() << "no owners or mode bits are judged on Windows"; }
#else

namespace fs = std::filesystem;

constexpr const char *kName = "zbt-planted.cfg";
constexpr uid_t kNobody = 65534;

// What the file at the planted place is.
enum class Plant { File, LinkToRootFile, LinkToNobodyFile, Fifo, Directory };

struct PlantCase {
    const char *what;
    Plant plant;
    uid_t owner;       // of the planted file (or the link's target)
    mode_t mode;       // of the same
    bool fallback;     // a trusted file of level 200 waits in the installation directory
    int root_level;    // what the root host ends with
    const char *why;   // its message's reason, nullptr for none
    int nobody_level;  // what the unprivileged host ends with
};
void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.what; }

// A world-writable, non-sticky directory (the kernel's protected_regular
// and protected_symlinks cover sticky ones only) under a tree that the
// unprivileged user may traverse, with a copy of the host program in a
// directory of its own, its installation directory.
class PlantedDir : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the checks apply to an elevated process";
        fs::permissions(tmp_.path(), fs::perms(0755));
        open_ = tmp_.path() / "open";
        bin_ = tmp_.path() / "bin";
        fs::create_directory(open_);
        fs::create_directory(bin_);
        fs::permissions(open_, fs::perms(0777));
        fs::permissions(bin_, fs::perms(0755));
        child_ = bin_ / "host";
        fs::copy_file(ZBT_ELEVATED_CHILD, child_);
        fs::permissions(child_, fs::perms(0755));
    }

    // Writes a configuration file of this level, owned and moded as given.
    static void make(const fs::path &p, int level, uid_t owner, mode_t mode) {
        zbt::write_file(p.string(), "net.cli.trace.level=" + std::to_string(level) + "\n");
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
    }

    struct Run {
        std::string out, err;
        int status;
    };
    // The host in the open directory, as root or as nobody.
    Run run(bool as_nobody) const { return run_program(child_, as_nobody); }
    Run run_program(const fs::path &program, bool as_nobody) const {
        const std::string err_file = (tmp_.path() / "err.txt").string();
        const std::string cmd = "cd '" + open_.string() + "' && " +
                                (as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                "'" + program.string() + "' " + kName + " 2>'" + err_file + "'";
        Run r;
        std::FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) return {"", "popen failed", -1};
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
        r.status = pclose(p);
        r.err = zbt::read_file(err_file);
        return r;
    }

    zbt::TempDir tmp_;
    fs::path open_, bin_, child_;
};

class Planted : public PlantedDir, public testing::WithParamInterface<PlantCase> {};

TEST_P(Planted, RootPassesOverWhatNobodyUses) {
    const PlantCase &c = GetParam();
    const fs::path planted = open_ / kName;
    const fs::path target = tmp_.path() / "target.cfg";
    switch (c.plant) {
    case Plant::File:
        make(planted, 300, c.owner, c.mode);
        break;
    case Plant::LinkToRootFile:
    case Plant::LinkToNobodyFile:
        make(target, 300, c.owner, c.mode);
        fs::create_symlink(target, planted);
        break;
    case Plant::Fifo:
        ASSERT_EQ(mkfifo(planted.c_str(), c.mode), 0);
        ASSERT_EQ(chown(planted.c_str(), c.owner, c.owner), 0);
        break;
    case Plant::Directory:
        fs::create_directory(planted);
        break;
    }
    if (c.fallback) make(bin_ / kName, 200, 0, 0644);

    const Run root = run(false);
    EXPECT_EQ(root.out, "level=" + std::to_string(c.root_level) + " active=" + (c.root_level != 100 ? "1" : "0") + "\n");
    // Named once, though "." names the same file again.
    const std::string message =
        c.why ? "Error: Ignoring configuration file " + planted.string() + ": " + c.why + "\n" : "";
    EXPECT_EQ(root.err, message);
    EXPECT_EQ(root.status, 0);

    const Run nobody = run(true);
    if (nobody.status != 0 && nobody.out.empty()) GTEST_SKIP() << "setpriv cannot run here: " << nobody.err;
    EXPECT_EQ(nobody.out, "level=" + std::to_string(c.nobody_level) + " active=" + (c.nobody_level != 100 ? "1" : "0") + "\n");
    EXPECT_EQ(nobody.err, "") << "nothing is judged without elevated rights";
}

const PlantCase kPlants[] = {
    {"OwnedByAnotherUser", Plant::File, kNobody, 0644, false, 100, "not owned by root", 300},
    {"OwnedByAnotherUserWithFallback", Plant::File, kNobody, 0644, true, 200, "not owned by root", 300},
    {"RootsButWorldWritable", Plant::File, 0, 0666, false, 100, "writable by other users", 300},
    {"RootsButGroupWritable", Plant::File, 0, 0664, true, 200, "writable by other users", 300},
    {"RootsAndSafe", Plant::File, 0, 0644, true, 300, nullptr, 300},
    {"LinkToRootsFile", Plant::LinkToRootFile, 0, 0644, true, 300, nullptr, 300},
    {"LinkToAnotherUsersFile", Plant::LinkToNobodyFile, kNobody, 0644, true, 200, "not owned by root", 300},
    {"Fifo", Plant::Fifo, 0, 0644, true, 200, "not a regular file", 200},
    {"Directory", Plant::Directory, 0, 0755, true, 200, "not a regular file", 200},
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
    make(open_ / kName, 300, 0, 0666);
    make(bin_ / kName, 200, kNobody, 0644);
    const Run r = run_program(sgid, true);
    if (r.err.find("LeakSanitizer") != std::string::npos)
        GTEST_SKIP() << "LeakSanitizer cannot run in a set-id process";
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "setpriv cannot run here: " << r.err;
    EXPECT_EQ(r.out, "level=200 active=1\n");
    EXPECT_EQ(r.err, "Error: Ignoring configuration file " + (open_ / kName).string() + ": writable by other users\n");
    // The same program without the bit reads the first file.
    ASSERT_EQ(chmod(sgid.c_str(), 0755), 0);
    EXPECT_EQ(run_program(sgid, true).out, "level=300 active=1\n");
}

#endif

} // namespace
