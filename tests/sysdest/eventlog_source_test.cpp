// zbtrace eventlog refuses a source that is empty or invalid as a usage
// error, before it looks for an Event Log or builds any registry key, on
// every platform. (What it does with registered sources is shown under
// Wine by eventlog_registry.sh.)
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "test_util.h"

namespace {

std::string tool() {
    return std::string(zbtrace_get_install_dir()) + zbt::sep() + (zbt::sep() == "\\" ? "zbtrace.exe" : "zbtrace");
}

struct BadSource {
    const char *source;
    const char *why;
};

const BadSource kBad[] = {
    {"", "is empty"},
    {" Port", "starts or ends with a blank"},
    {"Port ", "starts or ends with a blank"},
    {"..", "starts or ends with a dot"},
    {"Port.", "starts or ends with a dot"},
    {"a:b", "holds one of \\ / : * ? \" < > |"},
    {"a\\b", "holds one of \\ / : * ? \" < > |"},
    {"Application", "is a log's own name (Application, Security, System)"},
    {"system", "is a log's own name (Application, Security, System)"},
    {"12345678901234567890123456789012345678901234567890123456789012345", "is over 64 characters"},
};

class EventLogSource : public testing::TestWithParam<BadSource> {};

TEST_P(EventLogSource, UsageErrorBeforeAnyKey) {
    const BadSource &c = GetParam();
    zbt::TempDir tmp;
    for (const char *action : {"register", "unregister"}) {
        std::string out;
        EXPECT_EQ(zbt::run({tool(), "eventlog", action, c.source}, tmp.file("err"), &out), 2) << action;
        EXPECT_EQ(out, "");
        const std::string err = zbt::read_file(tmp.file("err"));
        EXPECT_EQ(err.rfind(std::string("zbtrace: bad source '") + c.source + "': it " + c.why + zbt::nl(), 0), 0u)
            << action << ": " << err;
    }
}
INSTANTIATE_TEST_SUITE_P(SysDest, EventLogSource, testing::ValuesIn(kBad));

} // namespace
