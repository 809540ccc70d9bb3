// Windows side of the platform seam.
#include "zbos.h"

#include <cerrno>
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

// "N": the handle is not inherited, so a child process the host starts does
// not hold the file open and block its rotation.
std::FILE *zbos_open_append(const char *path) { return std::fopen(path, "aN"); }

int zbos_delete_file(const char *path) { return _unlink(path) == 0 ? 0 : errno; }

int zbos_local_time(std::time_t t, std::tm *out) { return localtime_s(out, &t) == 0 ? 0 : 1; }

int zbos_is_absolute(const char *path) {
    char c = path[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return (letter && path[1] == ':') || c == '\\' || c == '/';
}

// ---- directories and configuration files

#include <cstring>
#include <string>

namespace {

char g_install_dir[1024];
bool g_install_dir_ready = false;
char g_wip[261];

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

const char *zbos_install_dir() {
    if (g_install_dir_ready) return g_install_dir;
    if (zbos_exe_path(g_install_dir, sizeof g_install_dir) == 0) {
        // Walk back from the end, never looking at the first character: a
        // separator is cut and ends the walk, a drive mark stays and ends it.
        for (std::size_t i = std::strlen(g_install_dir); i-- > 1;) {
            const char c = g_install_dir[i];
            if (zbos_is_dir_keep(c)) break;
            g_install_dir[i] = '\0';
            if (zbos_is_dir_cut(c)) break;
        }
    }
    g_install_dir_ready = true;
    return g_install_dir;
}

const char *zbos_wip() {
    std::memset(g_wip, 0, sizeof g_wip);
    zbos_cwd(g_wip, sizeof g_wip - 1);
    return g_wip;
}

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
    const char *cut = nullptr;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    std::string dir = cut == nullptr ? "." : cut == path ? "\\" : std::string(path, cut);
    attrs = GetFileAttributesA(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

const char *zbos_reason_text(int reason) {
    return reason == zbos_not_regular ? "Not a regular file" : std::strerror(reason);
}
