// Windows side of the platform seam.
#include "zbos.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // GetFileInformationByHandleEx, SRW locks
#endif
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

const char zbos_sep = '\\';
const char zbos_foreign_sep = '/';

const int zbos_exit_nomem = 1024;

// Each character up to 0xFF becomes the byte of the same value; the first
// wider one ends the text.
static void narrow(const wchar_t *w, char *out) {
    std::size_t i = 0;
    for (; w[i] != 0 && w[i] <= 0xFF; ++i) out[i] = static_cast<char>(w[i]);
    out[i] = '\0';
}

int zbos_exe_path(char *buf, std::size_t size) {
    buf[0] = '\0';
    wchar_t w[1024];
    DWORD cap = size < 1024 ? static_cast<DWORD>(size) : 1024;
    DWORD n = GetModuleFileNameW(nullptr, w, cap);
    if (n == 0 || n >= cap) return 1; // failed or cut short
    narrow(w, buf);
    return 0;
}

int zbos_is_dir_cut(char c) { return c == '\\'; }

int zbos_is_dir_keep(char c) { return c == ':'; }

void zbos_cwd(char *buf, std::size_t size) {
    buf[0] = '\0';
    wchar_t w[1024];
    DWORD cap = size < 1024 ? static_cast<DWORD>(size) : 1024;
    DWORD n = GetCurrentDirectoryW(cap, w);
    if (n == 0 || n >= cap) return; // failed, or needs a larger buffer
    narrow(w, buf);
}

int zbos_file_size(const char *path, std::int64_t *size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow);
    return 0;
}

int zbos_elevated() { return 0; }

// Append access only, so every WriteFile lands at the end of the file, with
// read access for the byte-range locks and the last byte; shared for
// reading, writing and deletion, so that other processes may rotate the file
// while it is open; not inherited, so a child process the host starts does
// not hold it open. A name that is not a file on disk is refused under
// strict.
std::FILE *zbos_open_append(const char *path, int strict) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA | GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (strict && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "ab");
    if (stream == nullptr) _close(fd);
    return stream;
}

static HANDLE handle_of(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Windows byte-range locks are mandatory: the bytes locked lie far past any
// data, so writers are never held up by them. Appends lock one byte and
// rotations another, so that an append never waits for a whole rotation.
enum lock_byte : DWORD { append_byte = 0xFFFFFFFEu, rotate_byte = 0xFFFFFFFDu };
static OVERLAPPED lock_range(lock_byte at) {
    OVERLAPPED o = {};
    o.Offset = at;
    o.OffsetHigh = 0x7FFFFFFFu;
    return o;
}

// An append takes the append lock, so that the end of the file it writes
// at cannot move under it where the system makes the step in two (Wine):
// tried at once, then again every millisecond for at most 50 ms; after that
// the record goes out without it, so a stopped holder costs a writer at most
// that much per record.
constexpr ULONGLONG kAppendWaitMs = 50;

long zbos_write(std::FILE *stream, const char *buf, std::size_t n, int *unlocked) {
    const HANDLE h = handle_of(stream);
    OVERLAPPED range = lock_range(append_byte);
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    bool locked = LockFileEx(h, flags, 0, 1, 0, &range) != 0;
    if (!locked) {
        const ULONGLONG start = GetTickCount64();
        while (!locked && GetTickCount64() - start < kAppendWaitMs) {
            Sleep(1);
            range = lock_range(append_byte);
            locked = LockFileEx(h, flags, 0, 1, 0, &range) != 0;
        }
    }
    *unlocked = locked ? 0 : 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, buf, static_cast<DWORD>(n), &written, nullptr);
    if (locked) {
        range = lock_range(append_byte);
        UnlockFileEx(h, 0, 1, 0, &range);
    }
    if (!ok && written == 0) return -1;
    return static_cast<long>(written);
}

// The C runtime's stream keeps its fill level to itself.
long zbos_buffer_room(std::FILE *) { return -2; }

// The handle reads too: no second open is needed.
int zbos_last_byte(std::FILE *stream, const char *) {
    const HANDLE h = handle_of(stream);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return -2;
    if (size.QuadPart == 0) return -1;
    OVERLAPPED at = {};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    unsigned char c = 0;
    DWORD got = 0;
    if (!ReadFile(h, &c, 1, &got, &at) || got != 1) return -2;
    return c;
}

int zbos_state_of(std::FILE *stream, zbos_open_state *out) {
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx(handle_of(stream), FileStandardInfo, &info, sizeof info)) return -1;
    out->size = static_cast<std::int64_t>(info.EndOfFile.QuadPart);
    out->gone = info.DeletePending || info.NumberOfLinks == 0;
    return 0;
}

static int id_of_handle(HANDLE h, zbos_file_id *out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return -1;
    out->volume = info.dwVolumeSerialNumber;
    out->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int zbos_id_of(std::FILE *stream, zbos_file_id *out) { return id_of_handle(handle_of(stream), out); }

const int zbos_gone_unnamed = 1;

int zbos_id_of_name(const char *path, zbos_file_id *out, int) {
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int r = id_of_handle(h, out);
    CloseHandle(h);
    return r;
}

int zbos_lock_file(std::FILE *stream) {
    OVERLAPPED o = lock_range(rotate_byte);
    if (LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) return 0;
    const DWORD err = GetLastError();
    return (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) ? EAGAIN : ENOLCK;
}

void zbos_unlock_file(std::FILE *stream) {
    OVERLAPPED o = lock_range(rotate_byte);
    UnlockFileEx(handle_of(stream), 0, 1, 0, &o);
}

static int errno_of(DWORD err) {
    return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ENOENT : EACCES;
}

// A file that some process still holds open keeps its name until it is let
// go, so it is first renamed to a name of its own and deleted there.
int zbos_delete_file(const char *path, int) {
    if (path[0] == '\0') return ENOENT;
    const DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return EACCES;
    static volatile LONG counter = 0;
    char aside[MAX_PATH + 64];
    const int n = std::snprintf(aside, sizeof aside, "%s.%lu-%ld.deleted", path, GetCurrentProcessId(),
                                InterlockedIncrement(&counter));
    if (n > 0 && n < MAX_PATH) {
        if (MoveFileA(path, aside)) {
            if (DeleteFileA(aside)) return 0; // gone now, or once its last holder lets go
            // Not deletable (read-only, say): back under its name, and the
            // failure is the caller's to report.
            const DWORD err = GetLastError();
            MoveFileA(aside, path);
            return errno_of(err) == ENOENT ? EACCES : errno_of(err);
        }
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return ENOENT;
    }
    return DeleteFileA(path) ? 0 : errno_of(GetLastError());
}

int zbos_rename_file(const char *from, const char *to, int) {
    return MoveFileA(from, to) ? 0 : errno_of(GetLastError());
}

long zbos_pid() { return static_cast<long>(GetCurrentProcessId()); }

int zbos_on_fork(void (*)(void), void (*)(void), void (*)(void)) { return 0; }

void zbos_drop_stream(std::FILE *stream) { std::fclose(stream); }

// SRWLOCK_INIT and INIT_ONCE_STATIC_INIT are a null pointer, as the
// seam's INIT macros are.
static_assert(sizeof(zbos_mutex) == sizeof(SRWLOCK), "zbos_mutex holds an SRWLOCK");
static_assert(sizeof(zbos_once) == sizeof(INIT_ONCE), "zbos_once holds an INIT_ONCE");

void zbos_mutex_lock(zbos_mutex *m) { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(m)); }

void zbos_mutex_unlock(zbos_mutex *m) { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(m)); }

static BOOL CALLBACK run_once_fn(PINIT_ONCE, PVOID fn, PVOID *) {
    reinterpret_cast<void (*)(void)>(fn)();
    return TRUE;
}

void zbos_run_once(zbos_once *once, void (*fn)(void)) {
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), run_once_fn, reinterpret_cast<PVOID>(fn), nullptr);
}

int zbos_local_time(std::time_t t, std::tm *out) { return localtime_s(out, &t) == 0 ? 0 : 1; }

int zbos_is_absolute(const char *path) {
    char c = path[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return (letter && path[1] == ':') || c == '\\' || c == '/';
}

// ---- directories and configuration files

#include <cstring>

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

int zbos_is_full_path(const char *name) {
    if (is_letter(name[0]) && name[1] == ':') return name[2] == '\\' || name[2] == '/';
    return name[0] == '\\' && name[1] == '\\';
}

const int zbos_not_regular = -1;

int zbos_open_regular(const char *path, std::FILE **out) {
    *out = nullptr;
    // The runtime refuses a directory with EACCES; say what it is instead.
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    std::FILE *f = std::fopen(path, "rN");
    if (f == nullptr) return errno;
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
        std::fclose(f);
        return zbos_not_regular;
    }
    *out = f;
    return 0;
}

int zbos_probe_append(const char *path) {
    DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
        return (attrs & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return EACCES;
    if (error != ERROR_FILE_NOT_FOUND) return ENOENT;
    // A new file: its directory must exist.
    char dir[1024];
    if (zbos_dir_of(path, dir, sizeof dir) != 0) return ENAMETOOLONG;
    attrs = GetFileAttributesA(dir);
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

const char *zbos_reason_text(int reason) {
    return reason == zbos_not_regular ? "Not a regular file" : std::strerror(reason);
}
