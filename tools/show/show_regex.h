// show_regex.h - the extended regular expressions of `zbtrace show --grep`:
// one matcher of the reader's own, the same on every platform.
//
// The expression is compiled to a automaton without captures, and a subject
// is searched by a deterministic automaton built lazily from it, one byte
// at a time: the time is linear in the subject and nothing recurses per
// character, so a record of any length is judged. Only whether the
// expression matches somewhere is answered, which is all -g asks.
//
// The syntax is the POSIX extended one in the C locale: bytes are
// characters, classes and ranges are those of ASCII, '.' is any byte but
// NUL, '^' and '$' are anchors anywhere (at the start and the end of the
// subject only), a ')' without its '(' stands for itself, and {,N} is
// {0,N}. A backslash before a letter, a digit or one of `'<> (back
// references, \w, \< and the like) is not an extended expression and is
// refused.
#ifndef ZBSHOW_SHOW_REGEX_H
#define ZBSHOW_SHOW_REGEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zbshow {

class ere {
public:
    // The results of search.
    enum : int { NO_MATCH = 0, MATCH = 1, UNJUDGED = -1 };

    ere();
    ~ere();
    ere(const ere &) = delete;
    ere &operator=(const ere &) = delete;

    // Compiles pattern; false with the reason in *error when it is not a
    // valid extended expression or is too large to compile.
    bool compile(std::string_view pattern, std::string *error);

    // Whether the expression matches somewhere in the n bytes at s:
    // MATCH, NO_MATCH, or UNJUDGED when the subject could not be judged
    // (memory ran out).
    int search(const char *s, std::size_t n);

    // The bounds that keep a compiled expression small: repetition counts
    // and the automaton's size.
    static constexpr int kMaxRepeat = 255;
    static constexpr std::size_t kMaxNodes = 200000;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

} // namespace zbshow

#endif
