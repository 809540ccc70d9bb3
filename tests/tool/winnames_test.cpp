// Names as Windows takes them, on every platform: which event sources the
// library and zbtrace eventlog accept (one rule for both), what a source
// in a trace file name becomes, which message files are the library's, and
// which trace file names check reports as ones Windows cannot open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysLog.h"
#include "winnames.h"

namespace {

// One source name with the verdict expected of it. The fault is compared as text, so rewording a
// message in the rule means rewording it in the rows below.
struct SourceCase {
    const char *source;
    const char *fault; // nullptr: a good source
};

// The rows sit on the edges of the rule: 64 characters pass and 65 fail, "Applications" passes
// though "Application" is taken, and "security" and "SYSTEM" show that the log names are matched
// in any case. Dots and blanks count as faults only at the ends, so "a.b" and "Port Service" are
// good. Literals such as "a\x7F" "b" are split because a hex escape takes every hex digit after
// it, and the b would otherwise become part of the number.
const SourceCase kSources[] = {
    {"zozazoru", nullptr},
    {"Port Service", nullptr},
    {"a", nullptr},
    {"a.b", nullptr},
    {"caf\xC3\xA9", nullptr},
    {"Applications", nullptr},
    {"1234567890123456789012345678901234567890123456789012345678901234", nullptr},
    {"", "is empty"},
    {"12345678901234567890123456789012345678901234567890123456789012345", "is over 64 characters"},
    {" Port", "starts or ends with a blank"},
    {"Port ", "starts or ends with a blank"},
    {".", "starts or ends with a dot"},
    {"..", "starts or ends with a dot"},
    {".Port", "starts or ends with a dot"},
    {"Port.", "starts or ends with a dot"},
    {"a\\b", "holds one of \\ / : * ? \" < > |"},
    {"a/b", "holds one of \\ / : * ? \" < > |"},
    {"a:b", "holds one of \\ / : * ? \" < > |"},
    {"a*b", "holds one of \\ / : * ? \" < > |"},
    {"a?b", "holds one of \\ / : * ? \" < > |"},
    {"a\"b", "holds one of \\ / : * ? \" < > |"},
    {"a<b", "holds one of \\ / : * ? \" < > |"},
    {"a>b", "holds one of \\ / : * ? \" < > |"},
    {"a|b", "holds one of \\ / : * ? \" < > |"},
    {"a\tb", "holds a control character"},
    {"a\nb", "holds a control character"},
    {"a\x7F" "b", "holds a control character"},
    {"a\xC2\x85" "b", "holds a control character"},       // NEL in UTF-8
    {"a\x9B" "b", "holds a control character"},           // not UTF-8: the byte is Latin-1 CSI
    {"Application", "is a log's own name (Application, Security, System)"},
    {"security", "is a log's own name (Application, Security, System)"},
    {"SYSTEM", "is a log's own name (Application, Security, System)"},
};

// Adds nothing to the base class; it carries the row type to TEST_P, which runs once for each row
// of kSources.
class SourceRule : public testing::TestWithParam<SourceCase> {};

// Asks both entry points about the same name: first the rule itself, then the parser of trace file
// names, which must agree with it. Three rows stop halfway, because the parser drops outer blanks
// and takes an empty source as the default: " Port" is a fault to the rule but a good name after
// "eventlog:". Emptiness is tested first, as back() on an empty string is undefined.
TEST_P(SourceRule, OneRuleForLibraryAndTool) {
    const SourceCase &c = GetParam();
    const std::string s = c.source;
    const char *fault = zbsys_source_fault(s.data(), s.size());
    // EXPECT_STREQ takes two null pointers as equal and a null and a string as different, so a row
    // with nullptr passes only if no fault at all is returned.
    EXPECT_STREQ(fault, c.fault) << s;
    // The library takes a trace file name eventlog:SOURCE by the same rule
    // (an empty source there is the default one).
    if (s.empty() || s[0] == ' ' || s.back() == ' ') return;
    zbsys_dest d{};
    // The parser's answer is 1 for accepted and 0 for refused, without a reason: "a/b" must give 0
    // and "a.b" must give 1.
    EXPECT_EQ(zbsys_parse(("eventlog:" + s).c_str(), &d), c.fault == nullptr ? 1 : 0) << s;
}
// The tests are numbered by their row, from 0, so a row put in the middle shifts the numbers of
// those after it. The failure messages print the source itself for this reason.
INSTANTIATE_TEST_SUITE_P(WinNames, SourceRule, testing::ValuesIn(kSources));

// Blanks around the source of a trace file name are dropped.
TEST(WinNamesSource, BlanksDropped) {
    // Blanks here are spaces and tabs, at either end; the one inside "Port Service" stays. If
    // nothing but blanks follows the colon, the source is the default one, zozazoru.
    const struct {
        const char *name;
        const char *source;
    } cases[] = {{"eventlog: Port", "Port"},
                 {"eventlog:Port Service  ", "Port Service"},
                 {"eventlog:\t Port \t", "Port"},
                 {"eventlog:   ", "zozazoru"}};
    for (const auto &c : cases) {
        zbsys_dest d{};
        // An assertion rather than an expectation: after a refused name there is no source in d to
        // compare, so the test ends here.
        ASSERT_EQ(zbsys_parse(c.name, &d), 1) << c.name;
        // The text is built from source and source_len together, so a length that still counted
        // the trailing blanks of "Port Service  " would fail.
        EXPECT_EQ(std::string(d.source, d.source_len), c.source) << c.name;
    }
    // Dropping blanks does not excuse what is left: " .Port" leaves ".Port", which starts with a
    // dot, and " System " leaves "System", a log's own name. Only the verdict matters here, so no
    // destination is passed.
    EXPECT_EQ(zbsys_parse("eventlog: .Port", nullptr), 0);
    EXPECT_EQ(zbsys_parse("eventlog: System ", nullptr), 0);
}

// The last component must be the whole name, in any case, after either kind of slash or with no
// directory at all. A longer name (my_ in front, .bak behind) or a directory of that name does not
// count. Lists joined by a semicolon are refused even where the last entry is the library's file,
// so looking only behind the last backslash would not be enough.
TEST(WinNamesMessageFile, OnlyTheLibrarysFile) {
    for (const char *ours : {"C:\\Program Files\\zozazoru\\zozazoru_msg.dll", "D:\\x\\ZOZAZORU_MSG.DLL",
                             "%SystemRoot%\\zozazoru_msg.dll", "zozazoru_msg.dll", "Z:/work/bin/Zozazoru_Msg.dll"})
        EXPECT_TRUE(wn_our_message_file(ours)) << ours;
    for (const char *theirs :
         {"", "C:\\Windows\\System32\\EventCreate.exe", "C:\\x\\zozazoru_msg.dll.bak", "C:\\zozazoru_msg.dll\\other.dll",
          "C:\\x\\my_zozazoru_msg.dll", "C:\\a.dll;C:\\x\\zozazoru_msg.dll", "C:\\x\\zozazoru_msg.dll;C:\\a.dll"})
        EXPECT_FALSE(wn_our_message_file(theirs)) << theirs;
}

// One trace file setting, split into its three fields, with the single finding expected or none.
// Where key is nullptr, message is too.
struct PathCase {
    const char *dir;
    const char *file;
    // Joined to the file name with a dot before it is judged: "t.txt" and "bak." give
    // "t.txt.bak.", and an empty extension gives "t.txt.", which also ends in a dot.
    const char *ext;
    bool windows;            // judged as on Windows
    const char *key;         // nullptr: no finding
    const char *message;
};

// The property names a finding reports as its key, one for each field, so that a user is pointed
// at the setting to change.
const char *const kDir = "net.cli.trace.output.file.dir";
const char *const kFile = "net.cli.trace.output.file.filename";
const char *const kExt = "net.cli.trace.output.file.archive.filename.extension";

// A device name is matched against a component up to its first dot: "Nul.tar.gz" is caught,
// "CONSOLE.txt" and "xCON" are not. COM and LPT need a single digit from 1 to 9 or a superscript
// one, two or three, here as UTF-8 bytes, so "COM0" and "COM10" pass. The components "." and ".."
// are spared the rule on final dots. A drive letter counts only at the start of a field:
// "C:trace.txt" passes, "sub\C:t" does not. A fault in the file name is not reported again for the
// extension, though "CON.archive" would be a device name as well.
const PathCase kPaths[] = {
    // Good names, and names Windows opens as they are.
    {"C:\\logs", "trace.txt", "archive", true, nullptr, nullptr},
    {"..\\logs\\.", "sub/t.log", "bak", true, nullptr, nullptr},
    {"\\\\server\\share", "C:trace.txt", "archive", true, nullptr, nullptr},
    {"C:\\logs", "CONSOLE.txt", "archive", true, nullptr, nullptr},
    {"C:\\logs", "COM0", "archive", true, nullptr, nullptr},
    {"C:\\logs", "COM10", "archive", true, nullptr, nullptr},
    {"C:\\logs", "xCON", "archive", true, nullptr, nullptr},
    // The device names, with any extension and in any case.
    {"C:\\logs", "CON", "archive", true, kFile,
     "trace file name CON: \"CON\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "con.txt", "archive", true, kFile,
     "trace file name con.txt: \"con.txt\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "Nul.tar.gz", "archive", true, kFile,
     "trace file name Nul.tar.gz: \"Nul.tar.gz\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "sub\\prn", "archive", true, kFile,
     "trace file name sub\\prn: \"prn\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "aux", "archive", true, kFile,
     "trace file name aux: \"aux\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "conin$", "archive", true, kFile,
     "trace file name conin$: \"conin$\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "CONOUT$.log", "archive", true, kFile,
     "trace file name CONOUT$.log: \"CONOUT$.log\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "com1.log", "archive", true, kFile,
     "trace file name com1.log: \"com1.log\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "LPT9", "archive", true, kFile,
     "trace file name LPT9: \"LPT9\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:\\logs", "COM\xC2\xB9.txt", "archive", true, kFile,
     "trace file name COM\xC2\xB9.txt: \"COM\xC2\xB9.txt\" is a device name on Windows: Windows hosts cannot open "
     "the trace file"},
    {"C:\\logs", "lpt\xC2\xB3", "archive", true, kFile,
     "trace file name lpt\xC2\xB3: \"lpt\xC2\xB3\" is a device name on Windows: Windows hosts cannot open the "
     "trace file"},
    {"C:\\logs", "lpt\xC2\xB2", "archive", true, kFile,
     "trace file name lpt\xC2\xB2: \"lpt\xC2\xB2\" is a device name on Windows: Windows hosts cannot open the "
     "trace file"},
    // In the directory, any component.
    {"C:\\logs\\NUL\\x", "t.txt", "archive", true, kDir,
     "trace directory C:\\logs\\NUL\\x: \"NUL\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"C:/Aux.d", "t.txt", "archive", true, kDir,
     "trace directory C:/Aux.d: \"Aux.d\" is a device name on Windows: Windows hosts cannot open the trace file"},
    // A dot or a space at the end, a colon that is not a drive's.
    {"C:\\logs.", "t.txt", "archive", true, kDir,
     "trace directory C:\\logs.: \"logs.\" ends in a dot, which Windows drops: Windows hosts cannot open the trace file"},
    {"C:\\logs \\x", "t.txt", "archive", true, kDir,
     "trace directory C:\\logs \\x: \"logs \" ends in a space, which Windows drops: Windows hosts cannot open the "
     "trace file"},
    {"C:\\logs", "t.", "archive", true, kFile,
     "trace file name t.: \"t.\" ends in a dot, which Windows drops: Windows hosts cannot open the trace file"},
    {"C:\\a:b", "t.txt", "archive", true, kDir,
     "trace directory C:\\a:b: \"a:b\" holds a ':' that is not a drive letter's: Windows hosts cannot open the "
     "trace file"},
    {"C:\\logs", "t.txt:x", "archive", true, kFile,
     "trace file name t.txt:x: \"t.txt:x\" holds a ':' that is not a drive letter's: Windows hosts cannot open the "
     "trace file"},
    {"C:\\logs", "sub\\C:t", "archive", true, kFile,
     "trace file name sub\\C:t: \"C:t\" holds a ':' that is not a drive letter's: Windows hosts cannot open the "
     "trace file"},
    // The archive extension, as it ends the archive's name.
    {"C:\\logs", "t.txt", "", true, kExt,
     "archive extension : \"t.txt.\" ends in a dot, which Windows drops: Windows hosts cannot rotate the trace file"},
    {"C:\\logs", "t.txt", "bak.", true, kExt,
     "archive extension bak.: \"t.txt.bak.\" ends in a dot, which Windows drops: Windows hosts cannot rotate the "
     "trace file"},
    {"C:\\logs", "t.txt", "b:k", true, kExt,
     "archive extension b:k: \"t.txt.b:k\" holds a ':' that is not a drive letter's: Windows hosts cannot rotate "
     "the trace file"},
    {"C:\\logs", "t.txt", "d\\CON", true, kExt,
     "archive extension d\\CON: \"CON\" is a device name on Windows: Windows hosts cannot rotate the trace file"},
    {"C:\\logs", "t.txt", "d\\C:x", true, kExt,
     "archive extension d\\C:x: \"C:x\" holds a ':' that is not a drive letter's: Windows hosts cannot rotate the "
     "trace file"},
    // Elsewhere only a configuration written for Windows is judged: a
    // drive letter or a backslash in the directory or the file name.
    {"/var/log", "CON", "archive", false, nullptr, nullptr},
    {"/var/log", "t.txt", "", false, nullptr, nullptr},
    {"/var/log/a:b", "t.", "archive", false, nullptr, nullptr},
    {"C:/logs", "CON", "archive", false, kFile,
     "trace file name CON: \"CON\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"logs\\x", "CON", "archive", false, kFile,
     "trace file name CON: \"CON\" is a device name on Windows: Windows hosts cannot open the trace file"},
    {"/var/log", "D:\\t\\nul", "archive", false, kFile,
     "trace file name D:\\t\\nul: \"nul\" is a device name on Windows: Windows hosts cannot open the trace file"},
};

class TracePathRule : public testing::TestWithParam<PathCase> {};

// Each row allows one finding at most, so a fault blamed on two fields fails here as surely as one
// that is missed.
TEST_P(TracePathRule, FindingOnTheFieldAtFault) {
    const PathCase &c = GetParam();
    const std::vector<wn_finding> got = wn_trace_findings(c.dir, c.file, c.ext, c.windows);
    if (c.key == nullptr) {
        // The streamed part is evaluated only when the expectation fails, that is when got has an
        // element, so got[0] is not read from an empty vector.
        EXPECT_TRUE(got.empty()) << got[0].message;
        return;
    }
    // Ends the test unless there is exactly one finding, since the lines below index the first.
    ASSERT_EQ(got.size(), 1u) << c.dir << " " << c.file << " " << c.ext;
    // Compared as text, so the key need not be the same pointer as the constant in this table.
    EXPECT_STREQ(got[0].key, c.key);
    EXPECT_EQ(got[0].message, c.message);
}
INSTANTIATE_TEST_SUITE_P(WinNames, TracePathRule, testing::ValuesIn(kPaths));

// One finding for each field at fault.
TEST(WinNamesTracePath, EachFieldItsFinding) {
    // Every field has a fault of its own: "con" and "prn" are device names, and the extension
    // makes "prn.x.", which ends in a dot. That joined name also begins with a device name, yet
    // the extension still gets one finding, not two.
    const std::vector<wn_finding> got = wn_trace_findings("C:\\con", "prn", "x.", true);
    ASSERT_EQ(got.size(), 3u);
    // The order is fixed too: directory, file name, extension.
    EXPECT_STREQ(got[0].key, kDir);
    EXPECT_STREQ(got[1].key, kFile);
    EXPECT_STREQ(got[2].key, kExt);
}

} // namespace
