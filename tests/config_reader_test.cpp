// The configuration reader: the line grammar, the file reader with its
// byte-order mark and over-long lines, the growing name/value list, and the
// search for the file.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "appConfig.h"
#include "zbos.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// One entry as the reader gives it.
struct Entry {
    std::string name, value;
    std::uint64_t line;
    bool operator==(const Entry &o) const { return name == o.name && value == o.value && line == o.line; }
};
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{\"" << e.name << "\", \"" << e.value << "\", line " << e.line << "}";
}

// The list as the loader creates it: room for 250 entries, growing by 100.
class List {
public:
    List() {
        l_ = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
        const std::size_t bytes = static_cast<std::size_t>(l_.capacity * l_.entry_size);
        l_.items = static_cast<name_value_entry *>(cfgu_alloc(bytes));
        std::memset(l_.items, 0, bytes);
    }
    ~List() {
        cfgu_free_name_value_list(&l_);
        cfgu_release(l_.items);
    }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    name_value_list *get() { return &l_; }
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        for (std::uint64_t i = 0; i < l_.count; ++i)
            out.push_back({l_.items[i].name, l_.items[i].value, l_.items[i].line});
        return out;
    }

private:
    name_value_list l_;
};

// Each test reads its files in a directory of its own.
class Reader : public testing::Test {
protected:
    Reader() : cwd_(tmp_.path()) { zbt::default_context(&ctx_); }

    // Writes data byte for byte to a file and reads it into list_.
    std::vector<Entry> read(const std::string &data) {
        const std::string path = tmp_.file("reader.cfg");
        zbt::write_file(path, data);
        EXPECT_EQ(cfgu_read_config_file(&ctx_, path.c_str(), list_.get()), 0);
        return list_.entries();
    }

    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    List list_;
};

// ------------------------------------------------------------ line grammar

struct LineCase {
    const char *line;
    bool entry;
    const char *key, *value;
};

// A row is shown as its line, escaped.
void PrintTo(const LineCase &c, std::ostream *os) { *os << testing::PrintToString(std::string(c.line)); }

class Grammar : public Reader, public testing::WithParamInterface<LineCase> {};

// The same line, alone in a file, gives the same entry.
TEST_P(Grammar, LineAndFile) {
    const LineCase &c = GetParam();
    char key[257], value[257];
    std::memset(key, 'x', sizeof key);
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(cfgu_parse_line(c.line, key, value), c.entry ? 1 : 0);
    if (c.entry) {
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(value, c.value);
    }

    std::string data = c.line;
    if (data.empty() || data.back() != '\n') data += '\n';
    const std::vector<Entry> got = read(data);
    if (c.entry) {
        const std::vector<Entry> want = {{c.key, c.value, 1}};
        EXPECT_EQ(got, want);
    } else {
        EXPECT_TRUE(got.empty()) << got.front();
    }
}

const LineCase kLines[] = {
    {"  net.cli.trace.level = 700   # debug\r\n", true, "net.cli.trace.level", "700"},
    {"net.cli.trace.level=700", true, "net.cli.trace.level", "700"},
    {"# net.cli.trace.level=700", false, "", ""},
    {"   # a=b", false, "", ""},
    {"net.cli.trace.level 700", false, "", ""},
    // A comment starts at the first '#', inside a value too.
    {"net.cli.trace.output.file.filename=C:\\logs\\my#1.txt", true,
     "net.cli.trace.output.file.filename", "C:\\logs\\my"},
    {"key=#value", true, "key", ""},
    {"k#=v", false, "", ""},
    {"a # b=c", false, "", ""},
    // Empty key: no entry; empty value: an entry.
    {"=5", false, "", ""},
    {"  =  ", false, "", ""},
    {"==a", false, "", ""},
    {"key=", true, "key", ""},
    {"k =\t", true, "k", ""},
    {"a==", true, "a", ""},
    // Key before the first '=', value after the last.
    {"a = b = c", true, "a", "c"},
    {"a=b=c", true, "a", "c"},
    {"x=1=2=3 ", true, "x", "3"},
    // Whitespace is tab, line feed, carriage return and space, nothing else.
    {"\tkey\t=\tvalue\t\n", true, "key", "value"},
    {"key=value\r\r\n", true, "key", "value"},
    {"key=value\r", true, "key", "value"},
    {"\vk=v\v", true, "\vk", "v\v"},
    {"\fk = v", true, "\fk", "v"},
    {"x y = z w  ", true, "x y", "z w"},
    // No quoting, escapes or case folding.
    {"KEY=Value", true, "KEY", "Value"},
    {"k=\"quoted value\"", true, "k", "\"quoted value\""},
    {"k=a\\nb", true, "k", "a\\nb"},
    // Blank lines.
    {"", false, "", ""},
    {"\n", false, "", ""},
    {"\r\n", false, "", ""},
    {" \t \r\n", false, "", ""},
};
// Each row is named by its index and the line's letters and digits, so that
// a failure names the line ("07_key_value" for «key=#value»).
std::string line_case_name(const testing::TestParamInfo<LineCase> &i) {
    std::string name = std::to_string(i.index / 10) + std::to_string(i.index % 10) + '_';
    for (const char *p = i.param.line; *p != '\0' && name.size() < 40; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) != 0) name += *p;
        else if (name.back() != '_') name += '_';
    }
    while (name.back() == '_') name.pop_back();
    return name;
}
INSTANTIATE_TEST_SUITE_P(Lines, Grammar, testing::ValuesIn(kLines), line_case_name);

// ------------------------------------------------------------ file reader

TEST_F(Reader, LineNumbersCountEveryLineRead) {
    const std::vector<Entry> want = {{"a", "1", 1}, {"b", "2", 4}, {"c", "", 6}};
    EXPECT_EQ(read("a=1\n\n# note\nb=2\nnothing here\nc=\n"), want);
    for (std::uint64_t i = 0; i < list_.get()->count; ++i) EXPECT_EQ(list_.get()->items[i].reserved, 0u);
}

struct FileCase {
    const char *what;
    std::string data;
    std::vector<Entry> entries;
};

class Files : public Reader, public testing::WithParamInterface<FileCase> {};

TEST_P(Files, GiveTheirEntries) {
    const FileCase &c = GetParam();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.data), c.entries);
}

const std::string kBom = "\xEF\xBB\xBF";
std::string chars(std::size_t n, char c) { return std::string(n, c); }

// The UTF-8 text s as UTF-16 with its byte-order mark, as Notepad saves it
// ("Unicode": little endian), or big endian.
std::string utf16(const std::string &s, bool le = true) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += le ? std::string{lo, hi} : std::string{hi, lo};
    };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += static_cast<std::size_t>(n);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}
const char kFileKey[] = "net.cli.trace.output.file.filename";

// Comment lines of 100 bytes, then one that ends the text at `size` bytes
// (40 lines for any size from 4000 to 4099): what follows starts near the
// 4096th byte, where a reader that takes the file in blocks meets a block's
// end.
std::string comments_up_to(std::size_t size) {
    std::string s;
    while (s.size() + 200 <= size) s += "#" + chars(98, '-') + "\n";
    return s + "#" + chars(size - s.size() - 2, '-') + "\n";
}

const FileCase kFiles[] = {
    {"empty file", "", {}},
    {"last line without a line feed", "a=1\nb=2", {{"a", "1", 1}, {"b", "2", 2}}},
    {"two bytes", "a=", {{"a", "", 1}}},
    {"CRLF line ends", "a=1\r\nb = 2 \r\n\r\nc=3\r\n", {{"a", "1", 1}, {"b", "2", 2}, {"c", "3", 4}}},
    {"a key given twice stays twice", "k=1\nk=2\n", {{"k", "1", 1}, {"k", "2", 2}}},
    // The byte-order mark is skipped at the very start of the file only.
    {"mark at the start", kBom + "a=1\nb=2\n", {{"a", "1", 1}, {"b", "2", 2}}},
    {"mark and CRLF", kBom + "a=1\r\n", {{"a", "1", 1}}},
    {"mark alone", kBom, {}},
    {"mark before a comment", kBom + "# a=1\nb=2\n", {{"b", "2", 2}}},
    {"mark on a later line", "a=1\n" + kBom + "b=2\n", {{"a", "1", 1}, {kBom + "b", "2", 2}}},
    {"mark twice", kBom + kBom + "a=1\n", {{kBom + "a", "1", 1}}},
    {"part of a mark", "\xEF\xBB" "a=1\n", {{"\xEF\xBB" "a", "1", 1}}},
    {"mark after a space", " " + kBom + "a=1\n", {{kBom + "a", "1", 1}}},
    // A NUL byte ends the text of its line; the next line reads as usual.
    {"NUL in a value", std::string("a=1\0b=2\nc=3\n", 12), {{"a", "1", 1}, {"c", "3", 2}}},
    {"NUL hides an '='", std::string("ab\0=2\nc=3\n", 10), {{"c", "3", 2}}},
    {"NUL at the start", std::string("\0a=1\nc=3\n", 9), {{"c", "3", 2}}},
    // Only the first 255 characters of a physical line count; the rest of
    // it, up to and including its line feed, is skipped.
    {"254 characters", "k=" + chars(252, 'v') + "\nz=1\n", {{"k", chars(252, 'v'), 1}, {"z", "1", 2}}},
    {"255 characters", "k=" + chars(253, 'v') + "\nz=1\n", {{"k", chars(253, 'v'), 1}, {"z", "1", 2}}},
    {"256 characters", "k=" + chars(254, 'v') + "\nz=1\n", {{"k", chars(253, 'v'), 1}, {"z", "1", 2}}},
    {"300-character value", "k=" + chars(298, 'v') + "\nz=1\n", {{"k", chars(253, 'v'), 1}, {"z", "1", 2}}},
    {"254 characters and CRLF", "k=" + chars(252, 'v') + "\r\nz=1\r\n",
     {{"k", chars(252, 'v'), 1}, {"z", "1", 2}}},
    {"tail of a long comment is no setting", "# " + chars(253, '-') + "evil=1\nz=1\n", {{"z", "1", 2}}},
    {"tail of a long value is no setting", "k=" + chars(253, 'v') + "\nevil=1\n",
     {{"k", chars(253, 'v'), 1}, {"evil", "1", 2}}},
    {"'=' beyond 255 characters", "key" + chars(260, ' ') + "=1\nz=1\n", {{"z", "1", 2}}},
    {"'#' beyond 255 characters", "k=" + chars(253, 'v') + "#x\n", {{"k", chars(253, 'v'), 1}}},
    {"long line at the end without a line feed", "a=1\nk=" + chars(5000, 'v'),
     {{"a", "1", 1}, {"k", chars(253, 'v'), 2}}},
    {"long lines in a row", chars(600, '#') + "\n" + chars(300, 'x') + "=1\nz=1\n", {{"z", "1", 3}}},
    // A UTF-16 mark makes the file UTF-16, either way round; the names in it
    // come in UTF-8, a character beyond the 16-bit plane included.
    {"UTF-16 with mark and CRLF", utf16("a=1\r\nb = 2 \r\n\r\n# c=3\r\nd=4"),
     {{"a", "1", 1}, {"b", "2", 2}, {"d", "4", 5}}},
    {"UTF-16 big endian", utf16("a=1\nb=2\n", false), {{"a", "1", 1}, {"b", "2", 2}}},
    {"UTF-16 name in any script", utf16(std::string(kFileKey) + "=\xCE\xA9mega\\\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9D\x84\x9E.txt\r\n"),
     {{kFileKey, "\xCE\xA9mega\\\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9D\x84\x9E.txt", 1}}},
    {"UTF-16 surrogate alone", utf16("net.cli.trace.output.file.dir=") + std::string("\x00\xD8x\0\n\0", 6),
     {{"net.cli.trace.output.file.dir", "\xEF\xBF\xBDx", 1}}},
    // Units whose bytes are a Ctrl-Z (U+041A) and a CR LF (U+0A0D).
    {"UTF-16 bytes of Ctrl-Z and CR LF", utf16(std::string(kFileKey) + "=\xD0\x9A\xE0\xA8\x8D.txt\r\nb=2\r\n"),
     {{kFileKey, "\xD0\x9A\xE0\xA8\x8D.txt", 1}, {"b", "2", 2}}},
    {"UTF-16 odd last byte", std::string("\xFF\xFE" "a\0=\0" "1\0" "2", 9), {{"a", "1", 1}}},
    {"UTF-16 line of 255 bytes in UTF-8", utf16("k=" + chars(260, 'v') + "\nz=1\n"),
     {{"k", chars(253, 'v'), 1}, {"z", "1", 2}}},
    {"UTF-16 mark later is text", "a=1\n\xFF\xFE" "b=2\n", {{"a", "1", 1}, {"\xFF\xFE" "b", "2", 2}}},
    // Lines across the 4096th byte read as any other.
    {"line across byte 4096", comments_up_to(4090) + "key=123456789\nz=1\n",
     {{"key", "123456789", 41}, {"z", "1", 42}}},
    {"line feed at byte 4096", comments_up_to(4084) + "k=123456789\nz=1\n", {{"k", "123456789", 41}, {"z", "1", 42}}},
    {"CR at byte 4096", comments_up_to(4084) + "k=123456789\r\nz=1\n", {{"k", "123456789", 41}, {"z", "1", 42}}},
    {"long line across byte 4096", comments_up_to(4000) + "k=" + chars(298, 'v') + "\r\nz=1\n",
     {{"k", chars(253, 'v'), 41}, {"z", "1", 42}}},
};

// What the reader warns about once, after reading: NUL bytes in a file
// without a mark, and a file without a mark that looks like UTF-8 while the
// narrow text is not UTF-8 (its names would be read in the code page).
struct WarnCase {
    const char *what;
    std::string data;
    int warns; // 0 none, 1 NUL bytes, 2 UTF-8 without a mark
};
void PrintTo(const WarnCase &c, std::ostream *os) { *os << c.what; }

class Warnings : public Reader, public testing::WithParamInterface<WarnCase> {};

TEST_P(Warnings, OnceAtLevel100) {
    const WarnCase &c = GetParam();
    std::vector<char> buf(4096, '\0');
    ctx_.capture_enabled = 1;
    ctx_.capture_buf = buf.data();
    ctx_.capture_size = buf.size();
    const std::string path = tmp_.file("reader.cfg");
    zbt::write_file(path, c.data);
    ASSERT_EQ(cfgu_read_config_file(&ctx_, path.c_str(), list_.get()), 0);
    std::string want;
    if (c.warns == 1) want = "Warning: Configuration file " + path + " holds NUL bytes: save it as UTF-8 or ANSI\n";
    if (c.warns == 2 && !zbos_narrow_is_utf8())
        want = "Warning: Configuration file " + path +
               " looks like UTF-8 without a byte-order mark: its names are read in the ANSI code page\n";
    EXPECT_EQ(std::string(buf.data()), want);
}

const WarnCase kWarnings[] = {
    {"NUL bytes", std::string("a=1\0\nb=\0\0\n", 10), 1},
    {"UTF-16 without a mark", std::string("a\0=\0" "1\0\n\0", 8), 1},
    {"UTF-16 with a mark", utf16("a=1\n"), 0},
    {"UTF-8 without a mark", std::string(kFileKey) + "=\xCE\xA9mega.txt\r\n", 2},
    {"UTF-8 without a mark, four bytes", "a=\xF0\x9D\x84\x9E\n", 2},
    {"UTF-8 with a mark", kBom + kFileKey + "=\xCE\xA9mega.txt\r\n", 0},
    {"ASCII", "a=1\n", 0},
    {"code page bytes", "a=caf\xE9\n", 0},
    {"overlong form", "a=\xC0\xAF\n", 0},
    {"surrogate in UTF-8", "a=\xED\xA0\x80\n", 0},
    {"sequence cut at the end", "a=\xCE\xA9\xCE", 0},
    {"mixed", "a=\xCE\xA9 caf\xE9\n", 0},
    // What is noted of the bytes holds across the 4096th byte.
    {"UTF-8 sequence across byte 4096", comments_up_to(4093) + "a=\xCE\xA9\n", 2},
    {"broken sequence across byte 4096", comments_up_to(4093) + "a=\xCE" "b\n", 0},
    {"NUL after byte 4096", comments_up_to(4096) + std::string("a=1\0\n", 5), 1},
    {"code page byte after UTF-8 across byte 4096", comments_up_to(4093) + "a=\xCE\xA9\nb=caf\xE9\n", 0},
};
INSTANTIATE_TEST_SUITE_P(Files, Warnings, testing::ValuesIn(kWarnings));
INSTANTIATE_TEST_SUITE_P(Contents, Files, testing::ValuesIn(kFiles));

// The missing file: 1000, a level-700 message, and an untouched list.
TEST_F(Reader, MissingFile) {
    std::vector<char> buf(4096, '\0');
    ctx_.capture_enabled = 1;
    ctx_.capture_buf = buf.data();
    ctx_.capture_size = buf.size();
    const std::string path = tmp_.file("absent.cfg");

    EXPECT_EQ(cfgu_read_config_file(&ctx_, path.c_str(), list_.get()), 1000);
    EXPECT_EQ(ctx_.capture_pos, 0u) << "level 700 passes under the defaults";

    ctx_.trace_cfg.net_cli_trace_level.value = 700;
    EXPECT_EQ(cfgu_read_config_file(&ctx_, path.c_str(), list_.get()), 1000);
    EXPECT_EQ(std::string(buf.data()), "Debug: Unable to open " + path + "\n");
    EXPECT_EQ(list_.get()->count, 0u);
}

// A directory is not read: it gives 1000 as a missing file does.
TEST_F(Reader, DirectoryIsNotAFile) {
    fs::create_directory(tmp_.path() / "dir.cfg");
    EXPECT_EQ(cfgu_read_config_file(&ctx_, tmp_.file("dir.cfg").c_str(), list_.get()), 1000);
    EXPECT_EQ(list_.get()->count, 0u);
}

// What the reader tells an observer about lines hosts skip silently, with
// the physical line; comments, blank lines and an empty key say nothing.
TEST_F(Reader, ObserverHearsOfSkippedLines) {
    const std::string data = "a=1\n"                             // 1
                             "  # only a comment\n"              // 2
                             "\n"                                // 3
                             "no equals sign\n"                  // 4
                             "typo # x=1\n"                      // 5: the '=' is in the comment
                             "=5\n"                              // 6
                             "b=" + std::string(300, 'v') + "\n" + // 7: read up to 255 characters
                             "c=3\r\n";                          // 8
    zbt::write_file(tmp_.file("reader.cfg"), data);
    std::vector<std::pair<std::uint64_t, std::string>> seen;
    cfgu_observer obs{};
    obs.user = &seen;
    obs.finding = [](void *user, const cfgu_finding *f) {
        EXPECT_EQ(f->key, nullptr);
        static_cast<std::vector<std::pair<std::uint64_t, std::string>> *>(user)->emplace_back(f->line, f->message);
    };
    ASSERT_EQ(cfgu_read_config_file(&ctx_, tmp_.file("reader.cfg").c_str(), list_.get(), &obs), 0);
    const std::vector<std::pair<std::uint64_t, std::string>> expected = {
        {4, "no '=' in this line: ignored"},
        {5, "no '=' in this line: ignored"},
        {7, "line longer than 255 characters: the rest is ignored"},
    };
    EXPECT_EQ(seen, expected);
    const std::vector<Entry> entries = list_.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], (Entry{"b", std::string(253, 'v'), 7}));
    EXPECT_EQ(entries[2], (Entry{"c", "3", 8}));
}

// ------------------------------------------------------------ reading bound

// Where a file ends or goes on, around the 1 MiB bound: the settings of
// the lines that end within it count, a line that crosses it is dropped
// whole, and one warning names the file when there was more.
struct BoundCase {
    const char *what;
    std::size_t before;  // bytes of comment lines before the setting line
    const char *setting; // the setting line
    const char *tail;    // what follows it
    bool kept;          // the setting line gives its entry
    bool warned;
};
void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.what; }

class ReadingBound : public Reader, public testing::WithParamInterface<BoundCase> {};

TEST_P(ReadingBound, LinesWithinTheBoundCount) {
    const BoundCase &c = GetParam();
    std::string data;
    while (data.size() + 100 < c.before) data += "#" + std::string(98, 'c') + "\n";
    data += "#" + std::string(c.before - data.size() - 2, 'c') + "\n";
    ASSERT_EQ(data.size(), c.before);
    data += std::string(c.setting) + c.tail;
    ctx_.trace_cfg.net_cli_result_output_console.value = 1;
    std::vector<Entry> got;
    const zbt::Streams s = zbt::on_console([&] { got = read(data); });
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u);
    if (c.kept) {
        EXPECT_EQ(got[0].name + "=" + got[0].value, "last=1");
    }
    EXPECT_EQ(s.out, c.warned ? "Warning: Configuration file " + tmp_.file("reader.cfg") +
                                    ": reading stopped at 1048576 bytes\n"
                              : "");
}

constexpr std::size_t kMiB = 1048576;
const BoundCase kBounds[] = {
    {"EndsAtTheBound", kMiB - 7, "last=1\n", "", true, false},
    {"EndsAtTheBoundWithoutLineFeed", kMiB - 6, "last=1", "", true, false},
    {"EndsAtTheBoundAndMoreFollows", kMiB - 7, "last=1\n", "more=1\n", true, true},
    {"CrossesTheBoundByItsLineFeed", kMiB - 6, "last=1\n", "", false, true},
    {"CrossesTheBound", kMiB - 3, "last=1\n", "", false, true},
    {"AfterTheBound", kMiB + 100, "last=1\n", "", false, true},
};
INSTANTIATE_TEST_SUITE_P(Files, ReadingBound, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.what); });

// ------------------------------------------------------------ list growth

// Standard allocation that records every resize and the entries held when
// it happened.
struct Growth {
    std::size_t bytes;
    std::uint64_t held;
    bool operator==(const Growth &o) const { return bytes == o.bytes && held == o.held; }
};
std::ostream &operator<<(std::ostream &os, const Growth &g) {
    return os << "{" << g.bytes << " bytes, " << g.held << " held}";
}
std::vector<Growth> g_growths;
const name_value_list *g_watched = nullptr;
void *recording_resize(void *p, std::size_t n) {
    g_growths.push_back({n, g_watched ? g_watched->count : 0});
    return std::realloc(p, n);
}
const cfgu_allocator kRecording = {std::malloc, recording_resize, std::free};

class ListGrowth : public Reader, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        g_growths.clear();
        g_watched = list_.get();
        cfgu_set_allocator(&kRecording);
    }
    void TearDown() override {
        cfgu_set_allocator(nullptr);
        g_watched = nullptr;
    }
};

// Settings k1=1 .. kN=N, each after a comment line.
std::string numbered(int n) {
    std::string data;
    for (int i = 1; i <= n; ++i) data += "# setting " + std::to_string(i) + "\nk" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return data;
}

TEST_P(ListGrowth, GrowsBeforeTheEntryThatFillsIt) {
    const int n = GetParam();
    const std::vector<Entry> got = read(numbered(n));

    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const Entry want = {"k" + std::to_string(i), std::to_string(i), static_cast<std::uint64_t>(2 * i)};
        ASSERT_EQ(got[static_cast<std::size_t>(i - 1)], want);
    }

    // The entry that would fill the array grows it first: the 250th entry
    // while 249 are held, to 350; the 350th while 349 are held, to 700; and
    // so on, doubling, so that a long file loads in linear time.
    std::vector<Growth> want;
    for (std::uint64_t cap = 250; cap <= static_cast<std::uint64_t>(n); cap += cap == 250 ? 100 : cap)
        want.push_back({static_cast<std::size_t>((cap == 250 ? 350 : 2 * cap) * 32), cap - 1});
    EXPECT_EQ(g_growths, want);
    const name_value_list &l = *list_.get();
    EXPECT_EQ(l.capacity, want.empty() ? 250u : want.back().bytes / 32);
    EXPECT_EQ(l.grow_by, 100u);
    EXPECT_EQ(l.entry_size, 32u);
    // The part added by the growth is zero-filled.
    for (std::uint64_t i = l.count; i < l.capacity; ++i) {
        ASSERT_EQ(l.items[i].name, nullptr) << i;
        ASSERT_EQ(l.items[i].value, nullptr) << i;
        ASSERT_EQ(l.items[i].line, 0u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ListGrowth, testing::Values(1, 248, 249, 250, 251, 349, 350, 699, 700, 10000));

TEST(GrowList, SmallerOrEqualCapacityChangesNothing) {
    List list;
    name_value_entry *before = list.get()->items;
    for (std::uint64_t cap : {0u, 100u, 250u}) {
        cfgu_grow_name_value_list(list.get(), cap);
        EXPECT_EQ(list.get()->capacity, 250u);
        EXPECT_EQ(list.get()->items, before);
    }
    cfgu_grow_name_value_list(list.get(), 251);
    EXPECT_EQ(list.get()->capacity, 251u);
    EXPECT_EQ(list.get()->items[250].name, nullptr);
}

// Frees exactly the texts of the entries in use.
int g_released = 0;
void counting_release(void *p) {
    if (p != nullptr) ++g_released;
    std::free(p);
}
const cfgu_allocator kCounting = {std::malloc, std::realloc, counting_release};

TEST(FreeList, ReleasesTheTextsOfEveryEntryInUse) {
    trace_context ctx;
    zbt::default_context(&ctx);
    cfgu_set_allocator(&kCounting);
    g_released = 0;
    {
        List list;
        for (int i = 0; i < 3; ++i) {
            cfgu_fill_name_value_structure(&ctx, &list.get()->items[i], "name", "");
            ++list.get()->count;
        }
        EXPECT_STREQ(list.get()->items[2].name, "name");
        EXPECT_STREQ(list.get()->items[2].value, "");
        cfgu_free_name_value_list(list.get());
        EXPECT_EQ(g_released, 6);
        list.get()->count = 0; // already freed
    }
    EXPECT_EQ(g_released, 7); // and the array
    cfgu_set_allocator(nullptr);
}

// ------------------------------------------------------------ search order

constexpr const char *kName = "search-me.cfg";

// A working directory and an installation directory of their own.
class Search : public testing::Test {
protected:
    Search() : work_(tmp_.path() / "work"), install_(tmp_.path() / "install") {
        fs::create_directory(work_);
        fs::create_directory(install_);
    }
    static std::string in(const fs::path &dir, const std::string &name) { return dir.string() + zbt::sep() + name; }

    // Runs the search from the working directory; "" when nothing is found.
    std::string find(const fs::path &work, const std::string &name = kName) {
        zbt::CwdGuard cwd(work);
        char found[261];
        std::memset(found, 'u', sizeof found);
        found[260] = '\0';
        const std::string untouched = found;
        const int rc = cfgu_find_config_file(install_.string().c_str(), name.c_str(), found);
        if (rc != 0) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(found, untouched) << "found_path is left as it was";
            return "";
        }
        return found;
    }
    // A working directory whose path is exactly length characters long.
    fs::path work_of_length(std::size_t length) {
        const std::size_t base = tmp_.path().string().size() + 1;
        EXPECT_LT(base, length);
        const fs::path dir = tmp_.path() / std::string(length - base, 'w');
        fs::create_directory(dir);
        EXPECT_EQ(dir.string().size(), length);
        return dir;
    }

    zbt::TempDir tmp_;
    fs::path work_, install_;
};

TEST_F(Search, WorkingDirectoryComesFirst) {
    zbt::write_file(in(work_, kName), "");
    zbt::write_file(in(install_, kName), "");
    EXPECT_EQ(find(work_), in(work_, kName));
}

TEST_F(Search, InstallationDirectoryComesNext) {
    zbt::write_file(in(install_, kName), "");
    EXPECT_EQ(find(work_), in(install_, kName));
}

TEST_F(Search, NothingFound) { EXPECT_EQ(find(work_), ""); }

// A working-directory candidate over 260 characters counts as not found,
// even though the file is there: the installation directory, then "." (the
// same working directory by a short name) take over.
TEST_F(Search, OverLongCandidateIsSkipped) {
    const fs::path work = work_of_length(240);
    const std::string name(20, 'n'); // 240 + 1 + 20 = 261 characters
    zbt::write_file(in(work, name), "");
    EXPECT_EQ(find(work, name), "." + zbt::sep() + name);

    zbt::write_file(in(install_, name), "");
    EXPECT_EQ(find(work, name), in(install_, name));
}

TEST_F(Search, CandidateOf260CharactersIsFound) {
    const fs::path work = work_of_length(240);
    const std::string name(19, 'n'); // 240 + 1 + 19 = 260 characters
    zbt::write_file(in(work, name), "");
    zbt::write_file(in(install_, name), "");
    EXPECT_EQ(find(work, name), in(work, name));
    EXPECT_EQ(in(work, name).size(), 260u);
}

// A directory is never a configuration file: the search moves on.
TEST_F(Search, DirectoryIsPassedOver) {
    fs::create_directory(in(work_, kName));
    zbt::write_file(in(install_, kName), "");
    EXPECT_EQ(find(work_), in(install_, kName));
    fs::remove(in(install_, kName));
    EXPECT_EQ(find(work_), "");
}

// A full path is tried once, as it stands, from any working directory; its
// forward-slash form too where the separator is '\\'.
TEST_F(Search, FullPathIsUsedAsItStands) {
    const std::string elsewhere = in(install_, kName);
    zbt::write_file(elsewhere, "");
    zbt::write_file(in(work_, kName), "");
    EXPECT_EQ(find(work_, elsewhere), elsewhere);
    std::string forward = elsewhere;
    for (char &c : forward)
        if (c == '\\') c = '/';
    EXPECT_EQ(find(work_, forward), forward);

    fs::remove(elsewhere);
    EXPECT_EQ(find(work_, elsewhere), "") << "never joined to a search directory";
    fs::create_directory(elsewhere);
    EXPECT_EQ(find(work_, elsewhere), "");
}

// The observer hears of every candidate tried, with the reason it was passed
// over, and of none after the one used.
TEST_F(Search, ObserverHearsEveryCandidate) {
    fs::create_directory(in(work_, kName));
    zbt::write_file(in(install_, kName), "");
    std::vector<std::pair<std::string, int>> seen;
    cfgu_observer obs{};
    obs.user = &seen;
    obs.place = [](void *user, const char *path, int reason) {
        static_cast<std::vector<std::pair<std::string, int>> *>(user)->emplace_back(path, reason);
    };
    zbt::CwdGuard cwd(work_);
    char found[261] = {};
    ASSERT_EQ(cfgu_find_config_file(install_.string().c_str(), kName, found, &obs), 0);
    const std::vector<std::pair<std::string, int>> expected = {{in(work_, kName), EISDIR}, {in(install_, kName), 0}};
    EXPECT_EQ(seen, expected);
}

} // namespace
