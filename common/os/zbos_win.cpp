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
