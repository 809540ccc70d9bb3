// zbtrace check on trace file names that are system-log destinations: the
// three forms pass (where the platform has them), a destination of the
// other platform and a name that looks like a destination but is none are
// findings on the line that set the name.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "test_util.h"
#include "zbos_syslog.h"

namespace {

std::string tool() {
    return std::string(zbtrace_get_install_dir()) + zbt::sep() + (zbt::sep() == "\\" ? "zbtrace.exe" : "zbtrace");
}

struct CheckCase {
    const char *name;
    const char *finding; // nullptr: no finding
};

// Destinations of this platform, and of the other one.
const char *const kLinuxOnly = "is a destination of Linux only; here it cannot be opened";
const char *const kWindowsOnly = "is a destination of Windows only; here it cannot be opened";

const CheckCase kCases[] = {
    {"journal:", nullptr},
    {"syslog:", nullptr},
    {"syslog:local7", nullptr},
    {"syslog:daemon", nullptr},
    {"eventlog:", nullptr},
    {"eventlog:My Service", nullptr},
    {"syslog:local9", "syslog:local9 is not a destination: its facility is none of user, daemon, local0 to "
                      "local7; it would be written as a file"},
    {"journal:x", "journal:x is not a destination: journal: takes nothing after the colon; it would be "
                  "written as a file"},
    {"eventlog:a/b", "eventlog:a/b is not a destination: its source holds one of \\ / : * ? \" < > |; it would "
                     "be written as a file"},
    {"eventlog:Application", "eventlog:Application is not a destination: its source is a log's own name "
                             "(Application, Security, System); it would be written as a file"},
    {"eventlog:.", "eventlog:. is not a destination: its source starts or ends with a dot; it would be written "
                   "as a file"},
    {"jurnal:", "jurnal: names no destination (journal:, syslog:[FACILITY], eventlog:[SOURCE]); it would be "
                "written as a file"},
    {"trace.txt", nullptr},
    {"C:trace.txt", nullptr},
};

class CheckNames : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckNames, FindingOnTheNameLine) {
    const CheckCase &c = GetParam();
    zbt::TempDir tmp;
    const std::string cfg = tmp.file("t.cfg");
    zbt::write_file(cfg, "net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=" + tmp.path().string() +
                             "\nnet.cli.trace.output.file.filename=" + c.name + "\n");
    std::string finding = c.finding != nullptr ? c.finding : "";
    const std::string name = c.name;
    const bool socket_dest = name == "journal:" || name.rfind("syslog:", 0) == 0;
    const bool event_dest = name.rfind("eventlog:", 0) == 0;
    if (finding.empty() && socket_dest && !zbos_has_sockets) finding = name + " " + kLinuxOnly;
    if (finding.empty() && event_dest && !zbos_has_eventlog) finding = name + " " + kWindowsOnly;
    std::string out;
    const int status = zbt::run({tool(), "check", "-c", cfg}, tmp.file("err"), &out);
    const std::string err = zbt::read_file(tmp.file("err"));
    if (finding.empty()) {
        // A socket this machine lacks is a note, and no finding.
        EXPECT_EQ(status, 0) << err;
        const std::size_t at = err.find(":3: ");
        EXPECT_TRUE(at == std::string::npos || err.compare(at, 10, ":3: note: ") == 0) << err;
    } else {
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(cfg + ":3: " + finding + zbt::nl()), std::string::npos) << err;
    }
}
INSTANTIATE_TEST_SUITE_P(SysDest, CheckNames, testing::ValuesIn(kCases));

// Names Windows cannot open, and a source with blanks around it: findings
// on Windows, and elsewhere for a configuration written for Windows (a
// drive letter or a backslash in its path).
struct WindowsCase {
    const char *dir;      // nullptr: the test's own directory
    const char *name;
    int line;             // of the finding; 0: none
    bool windows_only;    // found on Windows only
    const char *finding;
};

const WindowsCase kWindowsCases[] = {
    {nullptr, "CON", 3, true,
     "trace file name CON: \"CON\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {nullptr, "lpt1.txt", 3, true,
     "trace file name lpt1.txt: \"lpt1.txt\" is a device name on Windows: Windows hosts cannot open the trace "
     "file"},
    {nullptr, "t.txt", 0, false, nullptr},
    {"C:\\logs\\aux", "t.txt", 2, false,
     "trace directory C:\\logs\\aux: \"aux\" is a device name on Windows: Windows hosts cannot open the trace "
     "file"},
    {"C:\\logs", "NUL", 3, false,
     "trace file name NUL: \"NUL\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {nullptr, "eventlog: Port", 3, true,
     "eventlog: Port: the blanks around the source are dropped; records go to the source Port"},
};

class CheckWindowsNames : public testing::TestWithParam<WindowsCase> {};

TEST_P(CheckWindowsNames, FindingOnTheLineOfTheName) {
    const WindowsCase &c = GetParam();
    zbt::TempDir tmp;
    const std::string cfg = tmp.file("t.cfg");
    const std::string dir = c.dir != nullptr ? c.dir : tmp.path().string();
    zbt::write_file(cfg, "net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=" + dir +
                             "\nnet.cli.trace.output.file.filename=" + c.name + "\n");
    std::string out;
    const int status = zbt::run({tool(), "check", "-c", cfg}, tmp.file("err"), &out);
    const std::string err = zbt::read_file(tmp.file("err"));
    const bool expected = c.line != 0 && (!c.windows_only || zbt::sep() == "\\");
    if (!expected) {
        EXPECT_EQ(err.find("Windows hosts cannot"), std::string::npos) << err;
        if (c.dir == nullptr && std::string(c.name).rfind("eventlog:", 0) != 0) {
            EXPECT_EQ(status, 0) << err;
        }
        return;
    }
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(cfg + ":" + std::to_string(c.line) + ": " + c.finding + zbt::nl()), std::string::npos) << err;
}
INSTANTIATE_TEST_SUITE_P(SysDest, CheckWindowsNames, testing::ValuesIn(kWindowsCases));

} // namespace
