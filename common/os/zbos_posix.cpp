// POSIX side of the platform seam.
#include "zbos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

const char zbos_sep = '/';
const char zbos_foreign_sep = '\\';

// A parent sees only the low 8 bits of a status, where 1024 would read as
// success; EX_OSERR of sysexits.h says what happened instead.
const int zbos_exit_nomem = 71;

// An open file's name is free as soon as it is unlinked.
const int zbos_open_names_held = 0;

int zbos_exe_dir(char *buf, std::size_t size) {
    buf[0] = '\0';
    if (size < 2) return ENAMETOOLONG;
    const ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n <= 0) return n < 0 ? errno : ENOENT;
    if (static_cast<std::size_t>(n) >= size) {
        buf[0] = '\0';
        return ENAMETOOLONG;
    }
    buf[n] = '\0';
    // "/zbtrace" gives "/": the first character is never examined.
    for (std::size_t i = static_cast<std::size_t>(n); i-- > 1;) {
        const char c = buf[i];
        buf[i] = '\0';
        if (c == '/') break;
    }
    return 0;
}

int zbos_exe_name(char *buf, std::size_t size) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size != 0) buf[0] = '\0';
    if (n <= 0) return n < 0 ? errno : ENOENT;
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    const std::size_t len = std::strlen(base);
    if (len >= size) return ENAMETOOLONG;
    std::memcpy(buf, base, len + 1);
    return 0;
}

bool zbos_is_dir_cut(char c) { return c == '/'; }

int zbos_cwd(char *buf, std::size_t size) {
    if (getcwd(buf, size) != nullptr) return 0;
    const int err = errno == ERANGE ? ENAMETOOLONG : errno;
    if (size != 0) buf[0] = '\0';
    return err;
}

int zbos_join_cwd(const char *wd, const char *dir, char *out, std::size_t size) {
    if (dir[0] == '\0') return EINVAL;
    const int n = std::snprintf(out, size, "%s/%s", wd, dir);
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        if (size != 0) out[0] = '\0';
        return ENAMETOOLONG;
    }
    return 0;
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
        return errno; // no such file, or it cannot be examined
    }
    // A kernel or sandbox without statx: stat below.
#endif
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    *size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

// ---- names in any script: bytes are names, so each conversion copies.

bool zbos_narrow_is_utf8() { return true; }

namespace {

int copy_text(const char *s, char *out, std::size_t size) {
    const std::size_t n = std::strlen(s);
    if (n >= size) {
        if (size != 0) out[0] = '\0';
        return ENAMETOOLONG;
    }
    std::memcpy(out, s, n + 1);
    return 0;
}

} // namespace

int zbos_utf8_of_narrow(const char *s, char *out, std::size_t size) { return copy_text(s, out, size); }

int zbos_narrow_of_utf8(const char *s, char *out, std::size_t size, bool) { return copy_text(s, out, size); }

int zbos_cwd_utf8(char *buf, std::size_t size) { return zbos_cwd(buf, size); }

int zbos_exe_dir_utf8(char *buf, std::size_t size) { return zbos_exe_dir(buf, size); }

void zbos_name_as(const char *, const char *) {}

int zbos_utf8_of_name(const char *bytes, char *out, std::size_t size, bool *recorded) {
    *recorded = false;
    return copy_text(bytes, out, size);
}

int zbos_read_binary(std::FILE *stream) { return std::fseek(stream, 0, SEEK_SET) == 0 ? 0 : errno; }

bool zbos_elevated() { return geteuid() == 0 || getauxval(AT_SECURE) != 0; }

// ---- the directory rule
// An elevated process trusts a name only as far as the directory that holds
// it: whoever may write the directory may put anything at the name.

namespace {

bool trusted_owner(uid_t uid, zbos_trust trust) { return uid == 0 || (trust != zbos_trust_root && uid == geteuid()); }

// What the directory that holds a name is to an elevated process.
enum class dir_kind {
    own,         // the trusted owner's, writable by neither group nor others
    sticky_root, // others may write it, but sticky and root's: each name stays its owner's
    owners,      // writable by its owner alone, who is another user
    open,        // others may write it, and may replace any name in it
};

dir_kind kind_of_dir(const struct stat &d, zbos_trust trust) {
    if ((d.st_mode & (S_IWGRP | S_IWOTH)) == 0) return trusted_owner(d.st_uid, trust) ? dir_kind::own : dir_kind::owners;
    if ((d.st_mode & S_ISVTX) != 0 && d.st_uid == 0) return dir_kind::sticky_root;
    return dir_kind::open;
}

// The directory that holds path's last component, opened for lookups alone
// (O_PATH: no read permission is needed), and described by that descriptor;
// the component in *base. 0 and the descriptor in *fd, or the reason.
int open_parent(const char *path, int *fd, struct stat *st, const char **base) {
    const char *slash = std::strrchr(path, '/');
    char dir[4096] = ".";
    *base = path;
    if (slash != nullptr) {
        const std::size_t len = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (len >= sizeof dir) return ENAMETOOLONG;
        std::memcpy(dir, path, len);
        dir[len] = '\0';
        *base = slash + 1;
    }
    const int d = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return errno;
    if (fstat(d, st) != 0) {
        const int err = errno;
        close(d);
        return err;
    }
    *fd = d;
    return 0;
}

} // namespace

std::FILE *zbos_open_append(const char *path, int strict) {
    // O_NONBLOCK only for the open: a FIFO planted at the name would block
    // it; the descriptor is judged before it is used and made blocking.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (strict ? O_NOFOLLOW | O_NONBLOCK : 0);
    int dir = AT_FDCWD;
    struct stat d;
    const char *name = path;
    if (strict && open_parent(path, &dir, &d, &name) != 0) return nullptr;
    const int fd = openat(dir, name, flags, 0666);
    if (dir != AT_FDCWD) close(dir);
    if (fd < 0) return nullptr;
    if (strict) {
        // Another user's file in a directory others can write, sticky or
        // not, may have been planted there to receive the records, and its
        // owner can read and add to them; one the process created is its own.
        struct stat st;
        const dir_kind kind = kind_of_dir(d, zbos_trust_self);
        const bool others_write = kind == dir_kind::open || kind == dir_kind::sticky_root;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (others_write && !trusted_owner(st.st_uid, zbos_trust_self)) ||
            fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
            close(fd);
            return nullptr;
        }
    }
    std::FILE *stream = fdopen(fd, "a");
    if (stream == nullptr) close(fd);
    return stream;
}

int zbos_write(std::FILE *stream, const char *buf, std::size_t n, std::size_t *written, int *unlocked) {
    *unlocked = 0;
    *written = 0;
    const int fd = fileno(stream);
    ssize_t w;
    do w = write(fd, buf, n); while (w < 0 && errno == EINTR);
    if (w < 0) return errno;
    *written = static_cast<std::size_t>(w);
    return 0;
}

int zbos_buffer_room(std::FILE *stream, std::size_t *room) {
    const std::size_t size = __fbufsize(stream);
    if (size == 0) return ENOBUFS;
    *room = size - __fpending(stream);
    return 0;
}

int zbos_last_byte(std::FILE *stream, unsigned char *byte) {
    // The stream writes only. Its descriptor's entry under /proc opens the
    // very file it writes, not what its name holds now; a pipe there must
    // not block the open.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(stream));
    const int fd = open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st;
    int r = 0;
    if (fstat(fd, &st) != 0)
        r = errno;
    else if (!S_ISREG(st.st_mode))
        r = zbos_not_regular;
    else if (st.st_size == 0)
        r = ENODATA;
    else {
        ssize_t got;
        do got = pread(fd, byte, 1, st.st_size - 1); while (got < 0 && errno == EINTR);
        r = got == 1 ? 0 : got < 0 ? errno : EIO; // cut short meanwhile
    }
    close(fd);
    return r;
}

int zbos_state_of(std::FILE *stream, zbos_open_state *out) {
#ifdef STATX_SIZE
    // Asking for the size and the link count alone costs a fraction of a
    // full fstat on a file just appended to (ext4 computes the rest).
    struct statx sx;
    if (statx(fileno(stream), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE | STATX_NLINK, &sx) == 0) {
        if ((sx.stx_mask & (STATX_SIZE | STATX_NLINK)) == (STATX_SIZE | STATX_NLINK)) {
            out->size = static_cast<std::int64_t>(sx.stx_size);
            out->gone = sx.stx_nlink == 0;
            return 0;
        }
    } else if (errno != ENOSYS && errno != EPERM && errno != EINVAL) {
        return errno;
    }
    // A kernel or sandbox without statx on descriptors: fstat below.
#endif
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return errno;
    out->size = static_cast<std::int64_t>(st.st_size);
    out->gone = st.st_nlink == 0;
    return 0;
}

static void id_from(const struct stat &st, zbos_file_id *out) {
    out->volume = static_cast<std::uint64_t>(st.st_dev);
    out->index = static_cast<std::uint64_t>(st.st_ino);
}

int zbos_id_of(std::FILE *stream, zbos_file_id *out) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return errno;
    id_from(st, out);
    return 0;
}

const int zbos_gone_unnamed = 0;

int zbos_id_of_name(const char *path, zbos_file_id *out, int strict) {
    struct stat st;
    if ((strict ? lstat(path, &st) : stat(path, &st)) != 0) return errno;
    id_from(st, out);
    return 0;
}

// flock, not fcntl: an fcntl lock belongs to the process and vanishes when
// any of its descriptors of the file is closed.
int zbos_lock_file(std::FILE *stream) {
    int r;
    do r = flock(fileno(stream), LOCK_EX | LOCK_NB); while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    return errno == EWOULDBLOCK ? EAGAIN : errno;
}

void zbos_unlock_file(std::FILE *stream) { flock(fileno(stream), LOCK_UN); }

int zbos_kind_of_name(const char *path, int *is_dir) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    *is_dir = S_ISDIR(st.st_mode);
    return 0;
}

int zbos_may_write(const char *path, int is_dir) {
    return access(path, is_dir ? W_OK | X_OK : W_OK) == 0 ? 0 : errno;
}

int zbos_unlink(const char *path) { return unlink(path) == 0 ? 0 : errno; }

int zbos_rename(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : errno; }

unsigned long zbos_process_id() { return static_cast<unsigned long>(getpid()); }

int zbos_kind_at(const char *path, int *is_dir) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno;
    *is_dir = S_ISDIR(st.st_mode);
    return 0;
}

int zbos_on_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    return pthread_atfork(prepare, parent, child);
}

void zbos_drop_stream(std::FILE *stream) {
    __fpurge(stream);
    std::fclose(stream);
}

void zbos_mutex_lock(zbos_mutex *m) { pthread_mutex_lock(m); }

void zbos_mutex_unlock(zbos_mutex *m) { pthread_mutex_unlock(m); }

void zbos_run_once(zbos_once *once, void (*fn)(void)) { pthread_once(once, fn); }

void zbos_yield() { sched_yield(); }

int zbos_local_time(std::time_t t, std::tm *out) { return localtime_r(&t, out) ? 0 : EOVERFLOW; }

bool zbos_is_rooted(const char *path) { return path[0] == '/'; }

// ---- directories and configuration files

bool zbos_is_full_path(const char *name) { return name[0] == '/'; }

namespace {

// Kernel file systems whose files look regular but are made up as they are
// read: a read may wait for ever (a log waiting for news), take away what it
// returns, or act on the system. A configuration file is never one of them.
const std::uint32_t kPseudoFileSystems[] = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x64626720, // debugfs
    0x73636673, // securityfs
    0x74726163, // tracefs
    0x0027e0eb, // cgroup
    0x63677270, // cgroup2
    0xcafe4a11, // bpf
    0x62656570, // configfs
    0x6165676c, // pstore
    0xde5e81e4, // efivarfs
    0xf97cff8c, // selinuxfs
    0x43415d53, // smackfs
    0x42494e4d, // binfmt_misc
    0x65735543, // fusectl
    0x19800202, // mqueue
    0x67596969, // rpc_pipefs
    0x6e736673, // nsfs
    0x1cd1,     // devpts
};

// 0 and *pseudo, or the reason the file system cannot be told.
int on_pseudo_fs(int fd, bool *pseudo) {
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return errno;
    const std::uint32_t type = static_cast<std::uint32_t>(sf.f_type);
    *pseudo = false;
    for (const std::uint32_t t : kPseudoFileSystems)
        if (t == type) *pseudo = true;
    return 0;
}

// Whether the first read of a regular file would wait: it is tried on one
// byte at the start, which the reading that follows takes again.
bool first_read_waits(int fd) {
    char c;
    ssize_t n;
    do n = pread(fd, &c, 1, 0); while (n < 0 && errno == EINTR);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The name base in the directory open as dir (described by d) may be opened
// by a process that trusts the given owner: 0, zbos_dir_open with *id the
// name's, or the reason the name cannot be examined (ENOENT when missing).
int judge_name(int dir, const struct stat &d, const char *base, zbos_trust trust, zbos_file_id *id) {
    const dir_kind kind = kind_of_dir(d, trust);
    if (kind == dir_kind::own) return 0;
    struct stat st;
    if (fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (kind == dir_kind::sticky_root && trusted_owner(st.st_uid, trust)) return 0;
    id_from(st, id);
    return zbos_dir_open;
}

} // namespace

int zbos_open_read(const char *path, std::FILE **out, zbos_file_facts *facts, zbos_trust trust) {
    *out = nullptr;
    int dir = AT_FDCWD;
    const char *name = path;
    if (trust != zbos_trust_any) {
        struct stat d;
        int r = open_parent(path, &dir, &d, &name);
        if (r == 0 && (r = judge_name(dir, d, name, trust, &facts->id)) != 0) close(dir);
        if (r != 0) return r;
    }
    // O_NONBLOCK: opening a pipe without a writer would otherwise wait, and
    // so could any read.
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (dir != AT_FDCWD) close(dir);
    if (fd < 0) return errno;
    struct stat st;
    int reason = 0;
    bool pseudo = false;
    if (fstat(fd, &st) != 0)
        reason = errno;
    else if (S_ISDIR(st.st_mode))
        reason = EISDIR;
    else if (S_ISREG(st.st_mode))
        reason = on_pseudo_fs(fd, &pseudo);
    if (reason == 0) {
        facts->regular = S_ISREG(st.st_mode) && !pseudo && !first_read_waits(fd);
        facts->owner_trusted = st.st_uid == 0 || st.st_uid == geteuid();
        facts->owner_root = st.st_uid == 0;
        facts->others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        id_from(st, &facts->id);
    }
    if (reason == 0 && (*out = fdopen(fd, "r")) == nullptr) reason = errno;
    if (reason != 0) close(fd);
    return reason;
}
