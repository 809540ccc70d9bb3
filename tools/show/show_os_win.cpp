// show_os_win.cpp - the trace reader's platform functions on Windows.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "kit.h"
#include "zbos_wide.h"
#include "show.h"
#include "show_os.h"

namespace zbshow {

namespace {

int errno_of(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
           : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
           : e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST
                                                                 : EIO;
}

// 0 when h is a file on a disk (not a pipe, a console or another device)
// and, with no_link, not a reparse point such as a link.
int regular(HANDLE h, bool no_link) {
    if (GetFileType(h) != FILE_TYPE_DISK) return OS_NOT_REGULAR;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return errno_of(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return OS_NOT_REGULAR;
    if (no_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return OS_NOT_REGULAR;
    return 0;
}

std::FILE *stream_of(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr) _close(fd);
    return f;
}

} // namespace

// Delete sharing lets writers rename and delete the file while it is open
// here: without it their rotation would fail for as long as a reader follows.
int os_open_shared(const char *path, std::FILE **f) {
    *f = nullptr;
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    HANDLE h = CreateFileW(w.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    if (const int rc = regular(h, false)) {
        CloseHandle(h);
        return rc;
    }
    *f = stream_of(h);
    return *f != nullptr ? 0 : EIO;
}

int os_seek(std::FILE *f, std::int64_t offset) {
    return _lseeki64(_fileno(f), offset, SEEK_SET) < 0 ? errno : 0;
}

int os_read(std::FILE *f, char *buf, std::size_t n, std::size_t *got) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD put = 0;
    *got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n), &put, nullptr)) {
        const DWORD e = GetLastError();
        return e == ERROR_HANDLE_EOF ? 0 : errno_of(e);
    }
    *got = put;
    return 0;
}

bool os_stdout_is_terminal() { return _isatty(1) != 0; }

bool os_console_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

int os_set_zone(const char *zone) {
    // The C runtime knows no zone names, nor a quoted <...> abbreviation:
    // only a rule of letters is read.
    if (!zone_is_rule(zone) || zone[0] == '<') return EINVAL;
    if (const int rc = _putenv_s("TZ", zone)) return rc;
    _tzset();
    return 0;
}

int os_read_small(const char *path, std::size_t max, std::string *out) {
    out->clear();
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    HANDLE h = CreateFileW(w.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    int rc = regular(h, true);
    char buf[4096];
    while (rc == 0 && out->size() < max) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>((std::min)(sizeof buf, max - out->size()));
        if (!ReadFile(h, buf, want, &got, nullptr)) rc = errno_of(GetLastError());
        if (rc != 0 || got == 0) break;
        out->append(buf, got);
    }
    CloseHandle(h);
    return rc;
}

int os_replace_with(const char *path, const std::string &data) {
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    const DWORD attrs = GetFileAttributesW(w.get());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return OS_NOT_REGULAR;
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = zbkit::unique_name(path);
        const zbos_wide_name wt(tmp.c_str());
        if (wt.get() == nullptr) return wt.reason();
        h = CreateFileW(wt.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return errno_of(GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE) return EEXIST;
    DWORD put = 0;
    int rc = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size()
                 ? 0
                 : EIO;
    if (!CloseHandle(h) && rc == 0) rc = EIO;
    // One replacing move first: the name never goes missing then, not even
    // for a process killed meanwhile. Only a file some reader holds at the
    // name refuses it; the library's replace frees the name of such a file
    // before it moves the new one in.
    int at_to = 0;
    if (rc == 0 && zbos_rename(tmp.c_str(), path) != 0) rc = zbos_replace(tmp.c_str(), path, &at_to);
    if (rc != 0) zbos_unlink(tmp.c_str());
    return rc;
}

} // namespace zbshow
