// Windows side of the system-log seam: the Event Log. There is no local
// syslog socket here; those functions answer ENOTSUP.
#include "zbos_syslog.h"
#include "zbos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

// Reports text records to the Windows Event Log, keeps the registry entries that tie a source name
// to its message DLL, and renders error codes and logged messages as text. Narrow input passes
// through widen before it reaches a wide system call, and source_key builds the registry path for
// the calls that need one. System failures return through reason_of as errno-style reasons, which
// code_of turns back when zbos_eventlog_error_text wants the system's wording. A caller opens a
// handle, reports through it and closes it. The shared mutable state is two counters, changed by
// interlocked operations.
const int zbos_has_sockets = 0;
const int zbos_has_eventlog = 1;


// ---- local datagram sockets: not on this platform

int zbos_dgram_socket(int *sock) {
    *sock = -1;
    return ENOTSUP;
}
int zbos_dgram_connect(int, const char *) { return ENOTSUP; }
int zbos_dgram_send(int, const void *, std::size_t, int) { return ENOTSUP; }
int zbos_dgram_send_sealed(int, const void *, std::size_t, int) { return ENOTSUP; }
int zbos_dgram_set_send_buffer(int, int) { return ENOTSUP; }

// The argument makes no difference: the stream writes to the null device, so its output is
// discarded.
std::FILE *zbos_dest_stream(int) { return std::fopen("NUL", "w"); }

// ---- the Event Log

namespace {

// The one message of zozazoru_msg.dll: its text is the insertion string.
const DWORD kRecordMessage = 1;

const wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Wide text of s, allocated (free it): UTF-8 where it is, else each byte as
// Latin-1. nullptr when memory runs out.
wchar_t *widen(const char *s) {
    const int len = static_cast<int>(std::strlen(s));
    // This call only measures. Zero means failure, and an empty string also yields zero, hence the
    // separate len == 0 test. The lone byte E9 is invalid UTF-8, so it falls back to one Latin-1
    // character, U+00E9.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, len, nullptr, 0);
    const bool utf8 = n > 0 || len == 0;
    if (!utf8) n = len;
    wchar_t *w = static_cast<wchar_t *>(std::malloc((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t)));
    if (w == nullptr) return nullptr;
    if (utf8 && len != 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, len, w, n);
    else
        for (int i = 0; i < len; ++i) w[i] = static_cast<unsigned char>(s[i]);
    w[n] = L'\0';
    return w;
}

// The registry key of a source, into key (room for 64 characters of source).
// Never the log's own key: an empty source has none.
bool source_key(const char *source, wchar_t *key, std::size_t size) {
    wchar_t *w = widen(source);
    if (w == nullptr) return false;
    const std::size_t head = wcslen(kSourceKey);
    // An empty source would leave just the prefix, which names the Application log itself. The
    // strict comparison leaves room for the terminator: the prefix has 55 characters, so a
    // 400-character key takes a source of up to 344.
    const bool fits = w[0] != L'\0' && head + wcslen(w) < size;
    if (fits) {
        wcscpy(key, kSourceKey);
        wcscat(key, w);
    }
    std::free(w);
    return fits;
}

// System codes that callers tell apart, as the errno values they are given
// as; every other code is zbos_system_first plus the code.
struct code_reason {
    DWORD code;
    int reason;
};
// Searched in both directions, so each code and each reason should appear once; with a duplicate
// reason, code_of would return only the first code.
const code_reason kCodeReasons[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
};

int reason_of(DWORD code) {
    if (code == ERROR_SUCCESS) return 0;
    for (const code_reason &c : kCodeReasons)
        if (c.code == code) return c.reason;
    // ERROR_INVALID_NAME (123) becomes zbos_system_first + 123. Codes above 0xFFFF, such as
    // HRESULT-style values, collapse to EIO, which also keeps the sum in a small range, and their
    // original number is lost.
    return code <= 0xFFFF ? zbos_system_first + static_cast<int>(code) : EIO;
}

// The system code a reason stands for, or ERROR_SUCCESS when it is none.
DWORD code_of(int reason) {
    for (const code_reason &c : kCodeReasons)
        if (c.reason == reason) return c.code;
    return reason >= zbos_system_first ? static_cast<DWORD>(reason - zbos_system_first) : ERROR_SUCCESS;
}

} // namespace

namespace {
// Handles opened and closed, for the tests (the system's handles cannot be
// counted under every runtime).
volatile LONG g_opened = 0;
volatile LONG g_closed = 0;
} // namespace

// On failure *handle stays nullptr, which zbos_eventlog_close accepts. RegisterEventSourceW also
// takes names with no registry key, so success does not show that the source was registered.
int zbos_eventlog_open(const char *source, void **handle) {
    *handle = nullptr;
    wchar_t *w = widen(source);
    if (w == nullptr) return ENOMEM;
    *handle = RegisterEventSourceW(nullptr, w);
    if (*handle != nullptr) InterlockedIncrement(&g_opened);
    // The error is read before free, because later calls may overwrite the thread's last-error
    // value.
    const int reason = *handle != nullptr ? 0 : reason_of(GetLastError());
    std::free(w);
    return reason;
}

int zbos_eventlog_close(void *handle) {
    if (handle == nullptr) return 0;
    // Counts attempts, so a handle whose deregistration fails is still counted as closed; nullptr
    // is not counted.
    InterlockedIncrement(&g_closed);
    return DeregisterEventSource(static_cast<HANDLE>(handle)) ? 0 : reason_of(GetLastError());
}

// Exchanging 0 for 0 leaves the counter unchanged and serves as an atomic read. The two reads are
// separate, so they are not one snapshot while other threads open or close handles.
void zbos_eventlog_handle_calls(unsigned long *opened, unsigned long *closed) {
    *opened = static_cast<unsigned long>(InterlockedCompareExchange(&g_opened, 0, 0));
    *closed = static_cast<unsigned long>(InterlockedCompareExchange(&g_closed, 0, 0));
}

int zbos_eventlog_report(void *source, int type, const char *text) {
    wchar_t *w = widen(text);
    if (w == nullptr) return ENOMEM;
    // Unknown types are logged as information rather than refused.
    const WORD t = type == ZBOS_EVENT_ERROR     ? EVENTLOG_ERROR_TYPE
                   : type == ZBOS_EVENT_WARNING ? EVENTLOG_WARNING_TYPE
                                                : EVENTLOG_INFORMATION_TYPE;
    LPCWSTR strings[1] = {w};
    const BOOL ok = ReportEventW(static_cast<HANDLE>(source), t, 0, kRecordMessage, nullptr, 1, 0, strings, nullptr);
    const int reason = ok ? 0 : reason_of(GetLastError());
    std::free(w);
    return reason;
}

int zbos_eventlog_register(const char *source, const char *message_dll) {
    wchar_t key[400];
    if (!source_key(source, key, sizeof key / sizeof key[0])) return reason_of(ERROR_INVALID_NAME);
    wchar_t *dll = widen(message_dll);
    if (dll == nullptr) return ENOMEM;
    HKEY k;
    // Opens the key if it already exists, so registering again overwrites its values. Writing
    // under HKEY_LOCAL_MACHINE normally needs administrator rights; a refusal comes back as
    // EACCES. Registry calls return their error directly, so GetLastError is not used.
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        // The size is in bytes and includes the terminator: "a.dll" takes (5 + 1) * 2 = 12.
        // REG_EXPAND_SZ lets the path contain variables such as %SystemRoot%.
        r = RegSetValueExW(k, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(dll),
                           static_cast<DWORD>((wcslen(dll) + 1) * sizeof(wchar_t)));
        if (r == ERROR_SUCCESS)
            r = RegSetValueExW(k, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types),
                               sizeof types);
        RegCloseKey(k);
    }
    std::free(dll);
    return reason_of(static_cast<DWORD>(r));
}

int zbos_eventlog_unregister(const char *source) {
    wchar_t key[400];
    if (!source_key(source, key, sizeof key / sizeof key[0])) return reason_of(ERROR_INVALID_NAME);
    // A source that has no key gives ENOENT.
    return reason_of(static_cast<DWORD>(RegDeleteKeyW(HKEY_LOCAL_MACHINE, key)));
}

// Returns 0 with an empty buf when the key exists but names no message file as a string; a missing
// key gives ENOENT instead.
int zbos_eventlog_message_file(const char *source, char *buf, std::size_t size) {
    if (size != 0) buf[0] = '\0';
    wchar_t key[400];
    if (!source_key(source, key, sizeof key / sizeof key[0])) return reason_of(ERROR_INVALID_NAME);
    HKEY k;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &k);
    if (r != ERROR_SUCCESS) return reason_of(static_cast<DWORD>(r));
    wchar_t file[1024];
    DWORD type = 0;
    // One character is held back because registry strings may be stored without a terminator. At
    // most 2046 bytes arrive, so the terminator written below lands at index 1023 at the latest.
    DWORD bytes = sizeof file - sizeof file[0];
    r = RegQueryValueExW(k, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE *>(file), &bytes);
    RegCloseKey(k);
    if (r == ERROR_FILE_NOT_FOUND) return 0; // a key without a message file
    if (r != ERROR_SUCCESS) return reason_of(static_cast<DWORD>(r));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    file[bytes / sizeof file[0]] = L'\0';
    if (size != 0) {
        const int got = WideCharToMultiByte(CP_UTF8, 0, file, -1, buf, static_cast<int>(size), nullptr, nullptr);
        // A path too long for buf can leave it unterminated; this closes the string, and the
        // result is still 0.
        if (got == 0) buf[size - 1] = '\0';
    }
    return 0;
}

void zbos_eventlog_error_text(int reason, char *buf, std::size_t size) {
    if (size == 0) return;
    buf[0] = '\0';
    if (reason == 0) return;
    const DWORD err = code_of(reason);
    // No system code stands behind this reason, so the seam's own text is used.
    if (err == ERROR_SUCCESS) {
        std::snprintf(buf, size, "%s", zbos_reason_text(reason));
        return;
    }
    // Inserts are ignored because no arguments are supplied for placeholders such as %1 in system
    // messages.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, buf,
                             static_cast<DWORD>(size), nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) buf[--n] = '\0';
    // Also reached when the message does not fit in buf; the number is then given, cut to size if
    // necessary.
    if (n == 0) std::snprintf(buf, size, "system error %lu", err);
}

int zbos_eventlog_format(const char *message_dll, unsigned long id, const char *text, char *buf, std::size_t size) {
    if (size != 0) buf[0] = '\0';
    wchar_t *dll = widen(message_dll);
    wchar_t *w = widen(text);
    DWORD err = ERROR_SUCCESS;
    HMODULE m = nullptr;
    if (dll == nullptr || w == nullptr)
        err = ERROR_NOT_ENOUGH_MEMORY;
    else if ((m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_AS_DATAFILE)) == nullptr)
        err = GetLastError();
    if (err == 0) {
        wchar_t out[4096];
        // With FORMAT_MESSAGE_ARGUMENT_ARRAY the system reads this as an array of pointer-sized
        // values, and the va_list cast below only satisfies the signature. Placeholder %1 receives
        // the text.
        DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(w)};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, m, id, 0, out,
                                       sizeof out / sizeof out[0], reinterpret_cast<va_list *>(args));
        if (n == 0) {
            // Must come before FreeLibrary, which may change the last error.
            err = GetLastError();
        } else if (size != 0) {
            const int got = WideCharToMultiByte(CP_UTF8, 0, out, static_cast<int>(n), buf, static_cast<int>(size) - 1,
                                                nullptr, nullptr);
            buf[got > 0 ? got : 0] = '\0';
        }
        FreeLibrary(m);
    }
    std::free(dll);
    std::free(w);
    return reason_of(err);
}

// ---- standard error

int zbos_write_stderr(const char *buf, std::size_t n) {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console or redirected output may have no handle here, which is nullptr
    // rather than INVALID_HANDLE_VALUE.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return EBADF;
    DWORD written = 0;
    return WriteFile(h, buf, static_cast<DWORD>(n), &written, nullptr) ? 0 : reason_of(GetLastError());
}
