// show_os_win.cpp - the trace reader's platform functions on Windows.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <regex>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "show_os.h"

namespace zbshow {

// Delete sharing lets writers rename and delete the file while it is open
// here: without it their rotation would fail for as long as a reader follows.
std::FILE *os_open_shared(const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
                : e == ERROR_ACCESS_DENIED                              ? EACCES
                                                                        : EIO;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr) _close(fd);
    return f;
}

int os_seek(std::FILE *f, std::int64_t offset) { return _lseeki64(_fileno(f), offset, SEEK_SET) < 0 ? -1 : 0; }

long os_read(std::FILE *f, char *buf, std::size_t n) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

int os_stdout_is_terminal() { return _isatty(1) ? 1 : 0; }

int os_set_zone(const char *zone) {
    if (zone[0] == '\0' || _putenv_s("TZ", zone) != 0) return -1;
    _tzset();
    return 0;
}

int os_replace_file(const char *from, const char *to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

// The C runtime has no POSIX expressions; the standard library's engine
// reads the same extended grammar.
struct os_regex {
    std::regex re;
};

os_regex *os_regex_compile(const char *pattern, std::string *error) {
    try {
        return new os_regex{std::regex(pattern, std::regex::extended | std::regex::nosubs)};
    } catch (const std::regex_error &e) {
        *error = e.what();
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    }
    return nullptr;
}

int os_regex_match(const os_regex *re, const char *s, std::size_t n) {
    try {
        return std::regex_search(s, s + n, re->re) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void os_regex_free(os_regex *re) { delete re; }

} // namespace zbshow
