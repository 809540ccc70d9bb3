// zbos_wide.h - Windows only, for the platform files: the UTF-16 form in
// which a name given to the seam is opened (see "names in any script" in
// zbos.h).
#ifndef ZBOS_WIDE_H
#define ZBOS_WIDE_H

#include <cstddef>

// The name path in UTF-16: the UTF-8 name recorded with zbos_name_as for
// the longest recorded narrow text it begins with, then the rest of it
// converted from the ANSI code page. get() is nullptr when it cannot be
// converted or comes to more than 260 characters; reason() says which
// (EILSEQ, ENAMETOOLONG, ENOMEM).
class zbos_wide_name {
public:
    explicit zbos_wide_name(const char *path);
    ~zbos_wide_name();
    zbos_wide_name(const zbos_wide_name &) = delete;
    zbos_wide_name &operator=(const zbos_wide_name &) = delete;
    const wchar_t *get() const { return w_; }
    int reason() const { return reason_; }

private:
    wchar_t *w_ = nullptr;
    int reason_ = 0;
};

// The UTF-8 text s as UTF-16, allocated (the caller frees it); nullptr
// when it is no UTF-8 or memory runs out.
wchar_t *zbos_wide_of_utf8(const char *s);

// Longest name the seam opens, in UTF-16 characters, prefix included.
constexpr std::size_t zbos_wide_max = 260;

#endif
