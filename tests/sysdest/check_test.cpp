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
    {"eventlog:a/b", "eventlog:a/b is not a destination: its source is over 64 characters or holds '\\', '/' "
                     "or a control character; it would be written as a file"},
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
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find(":3: "), std::string::npos) << err;
    } else {
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find(cfg + ":3: " + finding + zbt::nl()), std::string::npos) << err;
    }
}
INSTANTIATE_TEST_SUITE_P(SysDest, CheckNames, testing::ValuesIn(kCases));

} // namespace
