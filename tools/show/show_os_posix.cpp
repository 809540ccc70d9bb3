// show_os_posix.cpp - the trace reader's platform functions on POSIX.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit.h"
#include "show.h"
#include "show_os.h"

namespace zbshow {

// O_NONBLOCK stays on: a regular file ignores it, and a file that only
// looks regular (one of /proc's) then cannot stall a read.
int os_open_shared(const char *path, std::FILE **f) {
    *f = nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    const int rc = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? OS_NOT_REGULAR : 0;
    if (rc != 0) {
        close(fd);
        return rc;
    }
    *f = fdopen(fd, "rb");
    if (*f == nullptr) {
        const int e = errno;
        close(fd);
        return e;
    }
    return 0;
}

int os_seek(std::FILE *f, std::int64_t offset) {
    return lseek(fileno(f), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int os_read(std::FILE *f, char *buf, std::size_t n, std::size_t *got) {
    *got = 0;
    for (;;) {
        const ssize_t r = read(fileno(f), buf, n);
        if (r >= 0) {
            *got = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

bool os_stdout_is_terminal() { return isatty(1) != 0; }

bool os_console_utf8() { return false; }

// A zone name (not a rule such as "CET-1CEST") must name a file of the zone
// database: the C library takes an unknown name for UTC without a word.
int os_set_zone(const char *zone) {
    std::string name = zone[0] == ':' ? zone + 1 : zone;
    const bool rule = zone[0] != ':' && zone_is_rule(name);
    if (name.empty()) return EINVAL;
    if (!rule && name != "UTC" && name != "GMT") {
        const char *dir = std::getenv("TZDIR");
        const std::string file = name[0] == '/' ? name : std::string(dir ? dir : "/usr/share/zoneinfo") + "/" + name;
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return EINVAL;
    }
    if (setenv("TZ", zone, 1) != 0) return errno;
    tzset();
    return 0;
}

int os_read_small(const char *path, std::size_t max, std::string *out) {
    out->clear();
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? OS_NOT_REGULAR : errno;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? OS_NOT_REGULAR : 0;
    char buf[4096];
    while (rc == 0 && out->size() < max) {
        const ssize_t got = read(fd, buf, std::min(sizeof buf, max - out->size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) rc = errno;
        if (got <= 0) break;
        out->append(buf, static_cast<std::size_t>(got));
    }
    close(fd);
    return rc;
}

namespace {

int write_all(int fd, const std::string &data) {
    for (std::size_t at = 0; at < data.size();) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

// The replacing rename gives the name itself, never what a link there
// points to; the check just before it refuses a FIFO, a device or a link
// planted at path instead of replacing it in silence (one planted between
// the two is replaced, its target untouched).
int os_replace_with(const char *path, const std::string &data) {
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return OS_NOT_REGULAR;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = zbkit::unique_name(path);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int rc = write_all(fd, data);
    if (close(fd) != 0 && rc == 0) rc = errno;
    int at_to = 0;
    if (rc == 0) rc = zbos_replace(tmp.c_str(), path, &at_to);
    if (rc != 0) unlink(tmp.c_str());
    return rc;
}

} // namespace zbshow
