// POSIX side of the platform seam.
#include "zbos.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char zbos_sep = '/';
const char zbos_foreign_sep = '\\';

// A parent sees only the low 8 bits of a status, where 1024 would read as
// success; EX_OSERR of sysexits.h says what happened instead.
const int zbos_exit_nomem = 71;

int zbos_exe_path(char *buf, std::size_t size) {
    buf[0] = '\0';
    if (size < 2) return 1;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n <= 0 || static_cast<std::size_t>(n) >= size) {
        buf[0] = '\0';
        return 1;
    }
    buf[n] = '\0';
    return 0;
}

int zbos_is_dir_cut(char c) { return c == '/'; }

int zbos_is_dir_keep(char) { return 0; }

void zbos_cwd(char *buf, std::size_t size) {
    if (getcwd(buf, size) == nullptr) buf[0] = '\0';
}

int zbos_file_size(const char *path, std::int64_t *size) {
#ifdef STATX_SIZE
    // Asking for the size alone is the cheaper call on a file that is being
    // appended to; the answer is the one stat gives.
    struct statx sx;
    if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_SIZE, &sx) == 0) {
        if (sx.stx_mask & STATX_SIZE) {
            *size = static_cast<std::int64_t>(sx.stx_size);
            return 0;
        }
    } else if (errno != ENOSYS && errno != EPERM) {
        return -1; // no such file, or it cannot be examined
    }
    // A kernel or sandbox without statx: stat below.
#endif
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    *size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

std::FILE *zbos_open_append(const char *path) { return std::fopen(path, "ae"); }

int zbos_delete_file(const char *path) { return unlink(path) == 0 ? 0 : errno; }

int zbos_local_time(std::time_t t, std::tm *out) { return localtime_r(&t, out) ? 0 : 1; }

int zbos_is_absolute(const char *path) { return path[0] == '/'; }
