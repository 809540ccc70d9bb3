// common.cpp - the tool's own output: every text it prints passes through
// visible(), so that no key, value, file name or argument can move the
// cursor, erase a line or start a line of its own.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmd.h"
#include "zbos.h"
#include "kit.h"

namespace zbcmd {

// ---------------------------------------------------------------- visible text

bool g_utf8 = false;

bool locale_is_utf8() {
    const char *set = std::setlocale(LC_CTYPE, "");
    std::string name = set != nullptr ? set : "";
    std::setlocale(LC_CTYPE, "C");
    std::string folded;
    for (char c : name)
        if (c != '-' && c != '_') folded += zbkit::ascii_lower(c);
    const std::string cp = ".65001";
    return folded.find("utf8") != std::string::npos ||
           (folded.size() >= cp.size() && folded.compare(folded.size() - cp.size(), cp.size(), cp) == 0);
}

std::string visible(const std::string &s, shown how) {
    if (how == shown::record) return zbkit::visible(s, zbkit::VIS_UTF8 | zbkit::VIS_KEEP_TAB);
    return zbkit::visible(s, g_utf8 ? unsigned{zbkit::VIS_UTF8} : 0u);
}

// ---------------------------------------------------------------- output

int g_stdout_errno = 0;

void put(std::FILE *f, const std::string &text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() && f == stdout && g_stdout_errno == 0)
        g_stdout_errno = errno;
}

std::string utf8_of_library(const std::string &s) {
    if (zbos_narrow_is_utf8()) return s;
    // A name the library built from texts the code page cannot spell.
    std::string named(4 * s.size() + 4096, '\0');
    bool recorded = false;
    if (zbos_utf8_of_name(s.c_str(), &named[0], named.size(), &recorded) == 0 && recorded) {
        named.resize(std::strlen(named.c_str()));
        return named;
    }
    bool well_formed = true;
    for (std::size_t i = 0; i < s.size() && well_formed;) {
        const std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : zbkit::utf8_length(s, i);
        well_formed = n != 0;
        i += n;
    }
    if (well_formed) return s;
    std::string out(4 * s.size() + 1, '\0');
    if (zbos_utf8_of_narrow(s.c_str(), &out[0], out.size()) != 0) return s;
    out.resize(std::strlen(out.c_str()));
    return out;
}

// One line of text made visible, and its line feed.
void say(std::FILE *f, const std::string &text) { put(f, visible(g_utf8 ? utf8_of_library(text) : text) + "\n"); }

void say_utf8(std::FILE *f, const std::string &text) {
    if (g_utf8 || zbos_narrow_is_utf8()) return put(f, visible(text) + "\n");
    std::string narrow(text.size() + 1, '\0');
    const int reason = zbos_narrow_of_utf8(text.c_str(), &narrow[0], narrow.size(), true);
    if (reason != 0 && reason != EILSEQ) narrow = text; // EILSEQ: converted, a '?' for each it lacks
    narrow.resize(std::strlen(narrow.c_str()));
    put(f, visible(narrow) + "\n");
}

int usage_error(const command *c, const std::string &what) {
    say(stderr, "zbtrace: " + what);
    if (c != nullptr)
        say(stderr, std::string("Try 'zbtrace ") + c->name + " --help' for more information.");
    else
        say(stderr, "Try 'zbtrace --help' for more information.");
    return EXIT_USAGE;
}

} // namespace zbcmd
