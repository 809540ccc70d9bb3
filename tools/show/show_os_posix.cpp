// show_os_posix.cpp - the trace reader's platform functions on POSIX.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "show_os.h"

namespace zbshow {

std::FILE *os_open_shared(const char *path) { return std::fopen(path, "rb"); }

int os_seek(std::FILE *f, std::int64_t offset) {
    return lseek(fileno(f), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

long os_read(std::FILE *f, char *buf, std::size_t n) {
    for (;;) {
        const ssize_t got = read(fileno(f), buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

int os_stdout_is_terminal() { return isatty(1) ? 1 : 0; }

// A zone name (not a rule such as "CET-1CEST") must name a file of the zone
// database: the C library takes an unknown name for UTC without a word.
int os_set_zone(const char *zone) {
    std::string name = zone[0] == ':' ? zone + 1 : zone;
    bool rule = false;
    for (const char *p = name.c_str(); *p; ++p)
        if ((*p >= '0' && *p <= '9') || *p == ',') rule = true;
    if (name.empty()) return -1;
    if (!rule && name != "UTC" && name != "GMT") {
        const char *dir = std::getenv("TZDIR");
        const std::string file = name[0] == '/' ? name : std::string(dir ? dir : "/usr/share/zoneinfo") + "/" + name;
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    }
    if (setenv("TZ", zone, 1) != 0) return -1;
    tzset();
    return 0;
}

int os_replace_file(const char *from, const char *to) { return std::rename(from, to) == 0 ? 0 : errno; }

struct os_regex {
    regex_t re;
};

os_regex *os_regex_compile(const char *pattern, std::string *error) {
    os_regex *r = new (std::nothrow) os_regex;
    if (r == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    const int rc = regcomp(&r->re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char text[256];
        regerror(rc, &r->re, text, sizeof text);
        *error = text;
        delete r;
        return nullptr;
    }
    return r;
}

// REG_STARTEND bounds the subject without a copy or a terminator.
int os_regex_match(const os_regex *re, const char *s, std::size_t n) {
    regmatch_t m[1];
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(n);
    return regexec(&re->re, s, 1, m, REG_STARTEND) == 0 ? 1 : 0;
}

void os_regex_free(os_regex *re) {
    if (re == nullptr) return;
    regfree(&re->re);
    delete re;
}

} // namespace zbshow
