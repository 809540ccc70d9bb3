// The reader's extended expressions against the C library's regcomp and
// regexec (REG_EXTENDED, the C locale: nothing here sets another, and
// there the C library takes bytes 0x80-0xFF as characters of their own,
// in no class, as the reader does): the input is a pattern, a NUL, and
// a subject. Whenever both compile the pattern they must agree on whether
// it matches the subject, the pattern's own text and the subject's halves.
// The reader may refuse only what it documents refusing (an escape in a
// count, a backslash before a letter, a digit or `'<>, counts over 255,
// deep nesting, a large automaton); it must refuse everything the C
// library refuses. Subjects with a line feed are not compared where the
// pattern has an anchor, nor any subject where an anchor stands in a part
// repeated by '+' or a count (see below).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <regex.h>

#include "fuzz_util.h"
#include "show_regex.h"

namespace {

// Whether a backslash stands between a '{' and the next '}': the C library
// reads some escapes inside a count ("a{\\0,}"), which POSIX leaves undefined.
bool escape_in_count(const std::string &p) {
    for (std::size_t open = p.find('{'); open != std::string::npos; open = p.find('{', open + 1)) {
        const std::size_t close = p.find('}', open);
        const std::size_t slash = p.find('\\', open);
        if (slash != std::string::npos && (close == std::string::npos || slash < close)) return true;
    }
    return false;
}

bool documented_refusal(const std::string &why, const std::string &pattern) {
    if (why == "invalid repetition count" && escape_in_count(pattern)) return true;
    static const char *const kAllowed[] = {
        "a backslash before a letter, a digit or one of `'<> is not an extended expression",
        "repetition count over 255",
        "expression nested too deeply",
        "expression too large",
    };
    for (const char *a : kAllowed)
        if (why == a) return true;
    return false;
}

// REG_STARTEND bounds the subject, NUL bytes and all; the copy ends in a
// terminator all the same, which the sanitizer's regexec reads up to.
bool libc_match(const regex_t &re, std::string_view s) {
    const std::string copy(s);
    regmatch_t m[1];
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(copy.size());
    return regexec(&re, copy.c_str(), 1, m, REG_STARTEND) == 0;
}

// The C library copies a repeated part once per count ('+' as two
// copies), so nested repetitions grow its compiled form as the product of
// their counts times the part's length, and its closures blow up when a
// part that may match the empty text is counted ("(a|)*{22,}",
// "(a*|b){22,}": minutes), as they do on a long run of operators ("a****+**"):
// such patterns, and those past a bound, are not tried.
// Each '|', '*' and '?' adds empty moves, which every copy repeats, and
// the C library's closure over them grows as a power of their number
// times the copies ("((a?)**)(...80 empty alternatives...(a?))++b":
// seconds): their number times the copies is kept to 64, a few
// milliseconds at most.
bool small_for_libc(const std::string &p) {
    double product = 1;
    std::size_t empties = 0; // '|', '*' and '?'

    std::size_t run = 0; // repetition operators in a row
    for (std::size_t i = 0; i < p.size(); ++i) {
        run = std::strchr("*+?", p[i]) != nullptr && p[i] != '\0' ? run + 1 : 0;
        if (std::strchr("|*?", p[i]) != nullptr && p[i] != '\0') ++empties;
        if (run > 3) return false;
        if (p[i] == '+') product *= 2;
        if (std::strchr("*+?}", p[i]) != nullptr && i + 1 < p.size() && p[i + 1] == '{') return false;
        if (p[i] != '{') continue;
        long most = 0, v = 0;
        for (std::size_t j = i + 1; j < p.size() && j < i + 12 && p[j] != '}'; ++j) {
            if (p[j] >= '0' && p[j] <= '9') v = v * 10 + (p[j] - '0');
            else v = 0;
            if (v > most) most = v;
        }
        product *= static_cast<double>(most + 1);
        // A large count beside anything that may match the empty text.
        if (most > 8 && (p.find_first_of("*?|(") != std::string::npos || p.find("{0") != std::string::npos ||
                         p.find("{,") != std::string::npos))
            return false;
    }
    return product * static_cast<double>(p.size()) <= 4096 && product * static_cast<double>(empties) <= 64;
}

// Whether '^' or '$' stands inside a parenthesized part that '+' or a
// count repeats. The C library compiles those by copying the part, and in
// the copies an anchor is not always held to its place: "x(|^q)+ab" and
// "x(|^q){2}ab" match "xqab", "($.|x){2}" matches "axa", though '^' and
// '$' are anchors wherever they stand in an extended expression (only at
// the subject's start and end without REG_NEWLINE), so none of these can
// match. That is a fault of the C library, not a reading POSIX leaves
// open; such patterns are compiled by both but their matches are not
// compared. An anchor in a part that only '*' or '?' repeat is compared.
bool anchor_in_copied_part(const std::string &p) {
    std::vector<bool> holds; // per open '(': whether an anchor stands in it
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') { // a bracket expression: to its ']'
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;
            for (; j < p.size() && p[j] != ']'; ++j)
                if (p[j] == '[' && j + 1 < p.size() && std::strchr(":.=", p[j + 1]) != nullptr && p[j + 1] != '\0') {
                    const char delim = p[j + 1];
                    for (j += 2; j + 1 < p.size() && !(p[j] == delim && p[j + 1] == ']');) ++j;
                    ++j;
                }
            i = j;
        } else if (c == '(') {
            holds.push_back(false);
        } else if ((c == '^' || c == '$') && !holds.empty()) {
            holds.back() = true;
        } else if (c == ')' && !holds.empty()) {
            const bool anchor = holds.back();
            holds.pop_back();
            if (!anchor) continue;
            if (!holds.empty()) holds.back() = true;
            for (std::size_t j = i + 1; j < p.size() && std::strchr("*+?{", p[j]) != nullptr && p[j] != '\0'; ++j)
                if (p[j] == '+' || p[j] == '{') return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = in.find('\0');
    const std::string pattern(in.substr(0, cut));
    const std::string_view subject = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    if (pattern.size() > 256 || !small_for_libc(pattern)) return 0;

    zbshow::ere mine;
    std::string why;
    const bool ok = mine.compile(pattern, &why);
    regex_t re;
    const bool libc_ok = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
    if (!libc_ok) {
        if (ok) zbf::fail("compiled a pattern the C library refuses:", pattern.c_str());
        return 0;
    }
    if (!ok) {
        regfree(&re);
        if (!documented_refusal(why, pattern)) zbf::fail(("refused (" + why + ") a pattern the C library takes:").c_str(), pattern.c_str());
        return 0;
    }
    const std::string_view tries[] = {subject, pattern, subject.substr(0, subject.size() / 2),
                                      subject.substr(subject.size() / 2)};
    // The C library lets an anchor match beside a line feed of the subject
    // when the expression goes on past it ("a$.b" matches "a\nb"), which
    // POSIX leaves to REG_NEWLINE; a record's message never holds one.
    const bool anchors = pattern.find_first_of("^$") != std::string::npos;
    if (anchors && anchor_in_copied_part(pattern)) {
        regfree(&re);
        return 0;
    }
    for (const std::string_view s : tries) {
        if (anchors && s.find('\n') != std::string_view::npos) continue;
        const int got = mine.search(s.data(), s.size());
        if (got == zbshow::ere::UNJUDGED) zbf::fail("a subject not judged:", pattern.c_str());
        if ((got == zbshow::ere::MATCH) != libc_match(re, s))
            zbf::fail(got == zbshow::ere::MATCH ? "matched where the C library does not:"
                                                 : "no match where the C library matches:",
                      (pattern + "  on  " + std::string(s)).c_str());
    }
    regfree(&re);
    return 0;
}
