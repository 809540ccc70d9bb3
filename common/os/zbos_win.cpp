// Windows side of the platform seam.
#include "zbos.h"
#include "zbos_wide.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // GetFileInformationByHandleEx, SRW locks
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

const char zbos_sep = '\\';
const char zbos_foreign_sep = '/';

const int zbos_exit_nomem = 1024;

// An open file keeps its name until its last handle is closed, even once it
// is deleted.
const int zbos_open_names_held = 1;

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The n wide characters at w in code page cp into out (size bytes). A
// character without an exact counterpart is an error, never a look-alike
// (best-fit would turn a name into another file's).
int in_code_page(UINT cp, const wchar_t *w, int n, char *out, std::size_t size) {
    if (size == 0) return ENAMETOOLONG;
    out[0] = '\0';
    if (n == 0) return 0;
    const bool utf8 = cp == CP_UTF8;
    BOOL used_default = FALSE;
    const int cap = size - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size - 1);
    const int len = cap == 0 ? 0
                             : WideCharToMultiByte(cp, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, w, n,
                                                   out, cap, nullptr, utf8 ? nullptr : &used_default);
    if (len == 0) {
        out[0] = '\0';
        return cap == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    }
    if (used_default) {
        out[0] = '\0';
        return EILSEQ;
    }
    out[len] = '\0';
    return 0;
}

// The n wide characters at w in the ANSI code page into out (size bytes).
int narrow(const wchar_t *w, int n, char *out, std::size_t size) { return in_code_page(GetACP(), w, n, out, size); }

// The n wide characters at w as UTF-8 into out (size bytes).
int utf8_of_wide(const wchar_t *w, int n, char *out, std::size_t size) {
    return in_code_page(CP_UTF8, w, n, out, size);
}

// A wide buffer of n characters, or nullptr.
wchar_t *wide_buffer(DWORD n) { return static_cast<wchar_t *>(std::malloc(n * sizeof(wchar_t))); }

// The running executable's path as wide text into *out, which the caller
// frees; 0 or the reason.
int exe_wide(wchar_t **out) {
    const DWORD cap = 32768;
    wchar_t *w = wide_buffer(cap);
    if (w == nullptr) return ENOMEM;
    const DWORD n = GetModuleFileNameW(nullptr, w, cap);
    const int reason = n == 0 ? EINVAL : n >= cap ? ENAMETOOLONG : 0;
    if (reason != 0) {
        std::free(w);
        return reason;
    }
    *out = w;
    return 0;
}

// The running executable's directory as wide text into *out, which the
// caller frees; 0 or the reason. Cut on the wide text, so that a name the
// code page cannot represent does not hide its directory.
int exe_dir_wide(wchar_t **out) {
    const int reason = exe_wide(out);
    if (reason != 0) return reason;
    wchar_t *w = *out;
    for (std::size_t i = wcslen(w); i-- > 1;) {
        const wchar_t c = w[i];
        if (c == L':') break;
        w[i] = 0;
        if (c == L'\\') break;
    }
    return 0;
}

// The running executable's base name as wide text into *out, which the
// caller frees; 0 or the reason.
int exe_name_wide(wchar_t **out) {
    const int reason = exe_wide(out);
    if (reason != 0) return reason;
    const wchar_t *cut = wcsrchr(*out, L'\\');
    if (cut != nullptr) std::memmove(*out, cut + 1, (wcslen(cut + 1) + 1) * sizeof(wchar_t));
    return 0;
}

// The working directory as wide text into *out, which the caller frees; 0
// or the reason.
int cwd_wide(wchar_t **out) {
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return EINVAL;
    wchar_t *w = wide_buffer(need);
    if (w == nullptr) return ENOMEM;
    const DWORD n = GetCurrentDirectoryW(need, w);
    // A directory changed by another thread in between: read it next time.
    if (n == 0 || n >= need) {
        std::free(w);
        return EAGAIN;
    }
    *out = w;
    return 0;
}

// The wide text read gives, put into buf (size bytes) by convert (narrow or
// utf8_of_wide); "" and the reason on failure.
int wide_as(int (*read)(wchar_t **), int (*convert)(const wchar_t *, int, char *, std::size_t), char *buf,
            std::size_t size) {
    if (size != 0) buf[0] = '\0';
    wchar_t *w = nullptr;
    int reason = read(&w);
    if (reason != 0) return reason;
    reason = convert(w, static_cast<int>(wcslen(w)), buf, size);
    std::free(w);
    return reason;
}

} // namespace

int zbos_exe_dir(char *buf, std::size_t size) { return wide_as(exe_dir_wide, narrow, buf, size); }

int zbos_exe_name(char *buf, std::size_t size) { return wide_as(exe_name_wide, narrow, buf, size); }

bool zbos_is_dir_cut(char c) { return c == '\\'; }

int zbos_cwd(char *buf, std::size_t size) { return wide_as(cwd_wide, narrow, buf, size); }

namespace {

// Length of the root of a full path: "C:" or "\\server\share".
std::size_t root_length(const char *p) {
    if (is_letter(p[0]) && p[1] == ':') return 2;
    if (p[0] != '\\' || p[1] != '\\') return 0;
    const char *end = p + 2;
    for (int parts = 0; *end != '\0'; ++end)
        if (*end == '\\' && ++parts == 2) break;
    return static_cast<std::size_t>(end - p);
}

// base (its first base_len bytes), one separator and rest into out.
int join(const char *base, std::size_t base_len, const char *rest, char *out, std::size_t size) {
    while (*rest == '\\') ++rest;
    const bool sep = base_len != 0 && base[base_len - 1] != '\\';
    const std::size_t n = base_len + (sep ? 1 : 0) + std::strlen(rest);
    if (n + 1 > size) {
        if (size != 0) out[0] = '\0';
        return ENAMETOOLONG;
    }
    std::memcpy(out, base, base_len);
    if (sep) out[base_len] = '\\';
    std::memcpy(out + base_len + (sep ? 1 : 0), rest, std::strlen(rest) + 1);
    return 0;
}

} // namespace

int zbos_join_cwd(const char *wd, const char *dir, char *out, std::size_t size) {
    if (dir[0] == '\0') return EINVAL;
    if (dir[0] == '\\') return join(wd, root_length(wd), dir, out, size);
    if (!is_letter(dir[0]) || dir[1] != ':') return join(wd, std::strlen(wd), dir, out, size);
    // Drive-relative: the working directory of that drive, which the system
    // keeps in the variable "=D:"; its root when there is none.
    if (is_letter(wd[0]) && wd[1] == ':' && (wd[0] | 0x20) == (dir[0] | 0x20))
        return join(wd, std::strlen(wd), dir + 2, out, size);
    const wchar_t name[] = {L'=', static_cast<wchar_t>(dir[0] & ~0x20), L':', 0};
    wchar_t *w = wide_buffer(32768);
    char *drive = static_cast<char *>(std::malloc(zbos_cwd_max));
    int reason = w == nullptr || drive == nullptr ? ENOMEM : 0;
    if (reason == 0) {
        const DWORD n = GetEnvironmentVariableW(name, w, 32768);
        if (n == 0 || n >= 32768) {
            const char root[] = {dir[0], ':', '\\', '\0'};
            std::memcpy(drive, root, sizeof root);
        } else {
            reason = narrow(w, static_cast<int>(n), drive, zbos_cwd_max);
        }
    }
    if (reason == 0) reason = join(drive, std::strlen(drive), dir + 2, out, size);
    std::free(w);
    std::free(drive);
    return reason;
}

namespace {

int errno_of(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EINVAL;
    }
}

int last_errno() { return errno_of(GetLastError()); }

} // namespace

int zbos_file_size(const char *path, std::int64_t *size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    if (!GetFileAttributesExW(w.get(), GetFileExInfoStandard, &data)) return last_errno();
    *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow);
    return 0;
}

// ---- names in any script

bool zbos_narrow_is_utf8() { return GetACP() == CP_UTF8; }

namespace {

// The bytes of s in code page cp as UTF-16 into a new buffer (the caller
// frees it) of *n characters; flags as MultiByteToWideChar takes them.
wchar_t *widen_in(UINT cp, DWORD flags, const char *s, int len, int *n) {
    *n = len == 0 ? 0 : MultiByteToWideChar(cp, flags, s, len, nullptr, 0);
    if (len != 0 && *n == 0) return nullptr;
    wchar_t *w = wide_buffer(static_cast<DWORD>(*n) + 1);
    if (w == nullptr) return nullptr;
    if (*n != 0) MultiByteToWideChar(cp, flags, s, len, w, *n);
    w[*n] = 0;
    return w;
}

// Names recorded with zbos_name_as: the newest replaces the oldest.
struct name_alias {
    char bytes[1040];
    char utf8[1040];
};
constexpr int kAliases = 8;
name_alias aliases[kAliases] = {};
int next_alias = 0;
zbos_mutex alias_lock = ZBOS_MUTEX_INIT;

} // namespace

wchar_t *zbos_wide_of_utf8(const char *s) {
    int n = 0;
    return widen_in(CP_UTF8, MB_ERR_INVALID_CHARS, s, static_cast<int>(std::strlen(s)), &n);
}

int zbos_utf8_of_narrow(const char *s, char *out, std::size_t size) {
    int n = 0;
    const int len = static_cast<int>(std::strlen(s));
    wchar_t *w = widen_in(CP_ACP, MB_ERR_INVALID_CHARS, s, len, &n);
    if (w == nullptr) {
        if (size != 0) out[0] = '\0';
        return GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENOMEM;
    }
    const int reason = utf8_of_wide(w, n, out, size);
    std::free(w);
    return reason;
}

int zbos_narrow_of_utf8(const char *s, char *out, std::size_t size, bool lossy) {
    if (size != 0) out[0] = '\0';
    int n = 0;
    wchar_t *w = widen_in(CP_UTF8, MB_ERR_INVALID_CHARS, s, static_cast<int>(std::strlen(s)), &n);
    if (w == nullptr) return EINVAL;
    int reason = narrow(w, n, out, size);
    if (reason == EILSEQ && lossy) {
        // Character by character, so that each one the code page lacks is
        // marked where it stands; a surrogate pair goes as one.
        std::size_t at = 0;
        for (int i = 0; i < n && reason != ENAMETOOLONG;) {
            const int k = (w[i] >= 0xD800 && w[i] < 0xDC00 && i + 1 < n) ? 2 : 1;
            char one[8];
            if (narrow(w + i, k, one, sizeof one) != 0) std::strcpy(one, "?");
            const std::size_t m = std::strlen(one);
            if (at + m + 1 > size) {
                out[0] = '\0';
                reason = ENAMETOOLONG;
                break;
            }
            std::memcpy(out + at, one, m + 1);
            at += m;
            i += k;
        }
    }
    std::free(w);
    return reason;
}

int zbos_cwd_utf8(char *buf, std::size_t size) { return wide_as(cwd_wide, utf8_of_wide, buf, size); }

int zbos_exe_dir_utf8(char *buf, std::size_t size) { return wide_as(exe_dir_wide, utf8_of_wide, buf, size); }

void zbos_name_as(const char *bytes, const char *utf8) {
    if (bytes[0] == '\0' || std::strlen(bytes) >= sizeof aliases[0].bytes ||
        std::strlen(utf8) >= sizeof aliases[0].utf8)
        return;
    zbos_mutex_lock(&alias_lock);
    int at = next_alias;
    for (int i = 0; i < kAliases; ++i)
        if (std::strcmp(aliases[i].bytes, bytes) == 0) at = i;
    std::strcpy(aliases[at].bytes, bytes);
    std::strcpy(aliases[at].utf8, utf8);
    if (at == next_alias) next_alias = (next_alias + 1) % kAliases;
    zbos_mutex_unlock(&alias_lock);
}

namespace {

// The UTF-8 name recorded for the longest recorded text path begins with
// into head (empty when none); the bytes of path it stands for.
std::size_t recorded_head(const char *path, char (&head)[sizeof aliases[0].utf8]) {
    head[0] = '\0';
    std::size_t taken = 0;
    zbos_mutex_lock(&alias_lock);
    for (const name_alias &a : aliases) {
        const std::size_t n = std::strlen(a.bytes);
        if (n > taken && std::strncmp(path, a.bytes, n) == 0) {
            taken = n;
            std::strcpy(head, a.utf8);
        }
    }
    zbos_mutex_unlock(&alias_lock);
    return taken;
}

} // namespace

int zbos_utf8_of_name(const char *bytes, char *out, std::size_t size, bool *recorded) {
    char head[sizeof aliases[0].utf8];
    const std::size_t taken = recorded_head(bytes, head);
    *recorded = taken != 0;
    const std::size_t h = std::strlen(head);
    if (h >= size) {
        if (size != 0) out[0] = '\0';
        return ENAMETOOLONG;
    }
    std::memcpy(out, head, h);
    const int reason = zbos_utf8_of_narrow(bytes + taken, out + h, size - h);
    if (reason != 0) out[0] = '\0';
    return reason;
}

zbos_wide_name::zbos_wide_name(const char *path) {
    char head[sizeof aliases[0].utf8];
    const std::size_t taken = recorded_head(path, head);
    int head_n = 0;
    int rest_n = 0;
    const char *rest = path + taken;
    wchar_t *h = widen_in(CP_UTF8, 0, head, static_cast<int>(std::strlen(head)), &head_n);
    wchar_t *r = widen_in(CP_ACP, 0, rest, static_cast<int>(std::strlen(rest)), &rest_n);
    const std::size_t n = static_cast<std::size_t>(head_n) + static_cast<std::size_t>(rest_n);
    if (h == nullptr || r == nullptr) {
        reason_ = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENOMEM;
    } else if (n > zbos_wide_max) {
        reason_ = ENAMETOOLONG;
    } else if ((w_ = wide_buffer(static_cast<DWORD>(n) + 1)) == nullptr) {
        reason_ = ENOMEM;
    } else {
        std::memcpy(w_, h, static_cast<std::size_t>(head_n) * sizeof(wchar_t));
        std::memcpy(w_ + head_n, r, (static_cast<std::size_t>(rest_n) + 1) * sizeof(wchar_t));
    }
    std::free(h);
    std::free(r);
}

zbos_wide_name::~zbos_wide_name() { std::free(w_); }

int zbos_read_binary(std::FILE *stream) {
    if (std::fseek(stream, 0, SEEK_SET) != 0) return errno;
    return _setmode(_fileno(stream), _O_BINARY) < 0 ? errno : 0;
}

bool zbos_elevated() { return false; }

// Append access only, so every WriteFile lands at the end of the file, with
// read access for the byte-range locks and the last byte; shared for
// reading, writing and deletion, so that other processes may rotate the file
// while it is open; not inherited, so a child process the host starts does
// not hold it open. A name that is not a file on disk is refused under
// strict.
std::FILE *zbos_open_append(const char *path, int strict) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return nullptr;
    HANDLE h = CreateFileW(w.get(), FILE_APPEND_DATA | GENERIC_READ,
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
// tried at once, then again every millisecond for at most 50 ms while the
// file's end stands still; after that the record goes out without it, so a
// stopped holder costs a writer at most that much per record. A file that
// grows has a holder that is appending, not stopped: other writers that keep
// taking the lock while this one sleeps start its 50 ms again.
constexpr ULONGLONG kAppendWaitMs = 50;

static std::int64_t end_of(HANDLE h) {
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

int zbos_write(std::FILE *stream, const char *buf, std::size_t n, std::size_t *written, int *unlocked) {
    const HANDLE h = handle_of(stream);
    OVERLAPPED range = lock_range(append_byte);
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    bool locked = LockFileEx(h, flags, 0, 1, 0, &range) != 0;
    if (!locked) {
        ULONGLONG start = GetTickCount64();
        std::int64_t end = end_of(h);
        while (!locked && GetTickCount64() - start < kAppendWaitMs) {
            Sleep(1);
            const std::int64_t now = end_of(h);
            if (now != end) {
                end = now;
                start = GetTickCount64();
            }
            range = lock_range(append_byte);
            locked = LockFileEx(h, flags, 0, 1, 0, &range) != 0;
        }
    }
    *unlocked = locked ? 0 : 1;
    DWORD put = 0;
    const BOOL ok = WriteFile(h, buf, static_cast<DWORD>(n), &put, nullptr);
    const int reason = ok || put != 0 ? 0 : last_errno();
    if (locked) {
        range = lock_range(append_byte);
        UnlockFileEx(h, 0, 1, 0, &range);
    }
    *written = put;
    return reason;
}

// The C runtime's stream keeps its fill level to itself.
int zbos_buffer_room(std::FILE *, std::size_t *) { return ENOTSUP; }

// The handle reads too: no second open is needed.
int zbos_last_byte(std::FILE *stream, unsigned char *byte) {
    const HANDLE h = handle_of(stream);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return last_errno();
    if (size.QuadPart == 0) return ENODATA;
    OVERLAPPED at = {};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    DWORD got = 0;
    if (!ReadFile(h, byte, 1, &got, &at)) return last_errno();
    return got == 1 ? 0 : EIO; // cut short meanwhile
}

int zbos_state_of(std::FILE *stream, zbos_open_state *out) {
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx(handle_of(stream), FileStandardInfo, &info, sizeof info)) return last_errno();
    out->size = static_cast<std::int64_t>(info.EndOfFile.QuadPart);
    out->gone = info.DeletePending || info.NumberOfLinks == 0;
    return 0;
}

static int id_of_handle(HANDLE h, zbos_file_id *out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_errno();
    out->volume = info.dwVolumeSerialNumber;
    out->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int zbos_id_of(std::FILE *stream, zbos_file_id *out) { return id_of_handle(handle_of(stream), out); }

const int zbos_gone_unnamed = 1;

int zbos_id_of_name(const char *path, zbos_file_id *out, int) {
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    HANDLE h = CreateFileW(w.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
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

int zbos_kind_of_name(const char *path, int *is_dir) {
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    const DWORD attrs = GetFileAttributesW(w.get());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_errno();
    *is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 0;
}

int zbos_may_write(const char *path, int is_dir) {
    if (is_dir) return 0;
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    const DWORD attrs = GetFileAttributesW(w.get());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_errno();
    return (attrs & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

int zbos_unlink(const char *path) {
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    return DeleteFileW(w.get()) ? 0 : last_errno();
}

int zbos_rename(const char *from, const char *to) {
    const zbos_wide_name wf(from);
    const zbos_wide_name wt(to);
    if (wf.get() == nullptr) return wf.reason();
    if (wt.get() == nullptr) return wt.reason();
    return MoveFileExW(wf.get(), wt.get(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_errno();
}

unsigned long zbos_process_id() { return GetCurrentProcessId(); }

// The attributes of a link are its own: a link is never followed here.
int zbos_kind_at(const char *path, int *is_dir) { return zbos_kind_of_name(path, is_dir); }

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

void zbos_yield() { SwitchToThread(); }

int zbos_local_time(std::time_t t, std::tm *out) { return localtime_s(out, &t) == 0 ? 0 : EINVAL; }

bool zbos_is_rooted(const char *path) {
    return (is_letter(path[0]) && path[1] == ':') || path[0] == '\\' || path[0] == '/';
}

// ---- directories and configuration files

bool zbos_is_full_path(const char *name) {
    if (is_letter(name[0]) && name[1] == ':') return name[2] == '\\' || name[2] == '/';
    return name[0] == '\\' && name[1] == '\\';
}

// No owner or access list is judged (zbos_elevated is 0 here), so trust
// changes nothing.
int zbos_open_read(const char *path, std::FILE **out, zbos_file_facts *facts, zbos_trust) {
    *out = nullptr;
    // The runtime refuses a directory with EACCES; say what it is instead.
    const zbos_wide_name w(path);
    if (w.get() == nullptr) return w.reason();
    const DWORD attrs = GetFileAttributesW(w.get());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    std::FILE *f = _wfopen(w.get(), L"rN");
    if (f == nullptr) return errno;
    const HANDLE h = handle_of(f);
    facts->regular = GetFileType(h) == FILE_TYPE_DISK;
    facts->owner_trusted = 1;
    facts->owner_root = 1;
    facts->others_write = 0;
    facts->id = {};
    if (facts->regular) id_of_handle(h, &facts->id);
    *out = f;
    return 0;
}
