/* window_shim.c - preloaded into the writers of bench/window.sh (Linux): a
 * ledger of what each writer did to the shared trace file, from which
 * window_check.py accounts for every record. Nothing the library sees is
 * changed: its calls go through as they are, and the ledger's own calls come
 * after them, never between the library's size call and its write.
 *
 * ZBT_LEDGER_NAME is the trace file's name (a plain name in the working
 * directory), ZBT_LEDGER_OUT the ledger file this process appends to at its
 * exit. Lines:
 *   O ino birth                    the name was opened (that file is kept
 *                                  open to the end, so its inode is never
 *                                  another file's while this process runs)
 *   W ino birth start end s0 pino pbirth psize nino nbirth nsize id fol
 *                                  a write into a trace file: its bytes'
 *                                  place in it; s0, what the library's last
 *                                  size call on that descriptor found (-1:
 *                                  none); the file that descriptor held and
 *                                  what the name held, with their sizes,
 *                                  just before the record's first size call
 *                                  (made after its log call began; nino 0:
 *                                  nothing at the name); the record's
 *                                  "wNN_kNNNNNN", or - for another line;
 *                                  1 when the descriptor was opened after
 *                                  that first size call (the name was
 *                                  followed to the file), else 0
 *   R oino obirth obefore oafter fino fbirth fbefore fafter
 *                                  the file was renamed to the archive: the
 *                                  archive it replaced (oino 0: none) and
 *                                  the renamed file, each measured just
 *                                  before and just after the rename
 * A file's identity is its inode and its birth time (nanoseconds). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static char g_name[512];
static char g_archive[520];
static char g_out[1024];
static char *g_buf;
static size_t g_len, g_cap;

/* What the library's last size call on each descriptor found. */
#define FDS 4096
static long long g_s0[FDS];

/* 1 until the first size call after a write: a new record's. */
static int g_fresh;

static ssize_t (*real_write)(int, const void *, size_t);
static int (*real_statx)(int, const char *, int, unsigned, struct statx *);
static int (*real_rename)(const char *, const char *);
static int (*real_openat)(int, const char *, int, ...);

static void load(void) {
    if (real_write != NULL) return;
    real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    real_statx = (int (*)(int, const char *, int, unsigned, struct statx *))dlsym(RTLD_NEXT, "statx");
    real_rename = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    real_openat = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
}

__attribute__((constructor)) static void start(void) {
    load();
    const char *name = getenv("ZBT_LEDGER_NAME");
    const char *out = getenv("ZBT_LEDGER_OUT");
    if (name == NULL || out == NULL) return;
    snprintf(g_name, sizeof g_name, "%s", name);
    snprintf(g_archive, sizeof g_archive, "%s.archive", name);
    snprintf(g_out, sizeof g_out, "%s", out);
    g_cap = 8u << 20;
    g_buf = malloc(g_cap);
    for (int i = 0; i < FDS; ++i) g_s0[i] = -1;
    g_fresh = 1;
}

static void flush_ledger(void) {
    if (g_len == 0) return;
    const int fd = real_openat(AT_FDCWD, g_out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t at = 0;
    while (at < g_len) {
        const ssize_t w = real_write(fd, g_buf + at, g_len - at);
        if (w <= 0) break;
        at += (size_t)w;
    }
    close(fd);
    g_len = 0;
}

__attribute__((destructor)) static void stop(void) { flush_ledger(); }

static void note(const char *fmt, ...) {
    if (g_buf == NULL) return;
    if (g_cap - g_len < 512) flush_ledger();
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(g_buf + g_len, g_cap - g_len, fmt, ap);
    va_end(ap);
    if (n > 0) g_len += (size_t)n;
}

struct ident {
    unsigned long long ino, birth;
    long long size;
    unsigned nlink;
};

static int ident_of(int dirfd, const char *path, int flags, struct ident *out) {
    struct statx sx;
    if (real_statx(dirfd, path, flags, STATX_INO | STATX_BTIME | STATX_SIZE | STATX_NLINK, &sx) != 0) return -1;
    out->ino = sx.stx_ino;
    out->birth = (sx.stx_mask & STATX_BTIME) ? (unsigned long long)sx.stx_btime.tv_sec * 1000000000ull +
                                                   sx.stx_btime.tv_nsec
                                             : 0;
    out->size = (long long)sx.stx_size;
    out->nlink = sx.stx_nlink;
    return 0;
}

static int fd_ident(int fd, struct ident *out) { return ident_of(fd, "", AT_EMPTY_PATH, out); }

static const char *base(const char *path) {
    const char *s = strrchr(path, '/');
    return s != NULL ? s + 1 : path;
}

/* The file each descriptor was opened on, by name; 1 when that was after
 * the first size call of the record under way (the name was followed). */
static struct ident g_fd_file[FDS];
static int g_fol[FDS];
static unsigned g_open_no[FDS];
static unsigned g_rec_no; /* records written so far */

/* Trace files seen opened by name, by this process. */
#define KEPT 8192
static struct ident g_kept[KEPT];
static int g_nkept;

static int same(const struct ident *a, const struct ident *b) { return a->ino == b->ino && a->birth == b->birth; }

static int kept(const struct ident *id) {
    for (int i = g_nkept; i-- > 0;)
        if (g_kept[i].ino == id->ino && g_kept[i].birth == id->birth) return 1;
    return 0;
}

static int opened(int fd, const char *path) {
    if (fd < 0 || g_buf == NULL || strcmp(base(path), g_name) != 0) return fd;
    const int saved = errno;
    struct ident id;
    if (fd < FDS) g_s0[fd] = -1; /* no size call on this file yet */
    if (fd_ident(fd, &id) == 0 && g_nkept < KEPT) {
        g_kept[g_nkept++] = id;
        if (fd < FDS) g_fd_file[fd] = id, g_fol[fd] = !g_fresh, g_open_no[fd] = g_rec_no;
        if (fcntl(fd, F_DUPFD_CLOEXEC, 0) < 0) note("E dup %d\n", errno);
        note("O %llu %llu\n", id.ino, id.birth);
    }
    errno = saved;
    return fd;
}

int openat(int dirfd, const char *path, int flags, ...) {
    load();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return opened(real_openat(dirfd, path, flags, mode), path);
}
int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

/* What the descriptor and the name held before the record's first size call. */
static struct ident g_pre_file, g_pre_name;

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx) {
    load();
    const int ours = g_buf != NULL && (flags & AT_EMPTY_PATH) && path[0] == '\0' && dirfd >= 0 && dirfd < FDS;
    if (ours && g_fresh) {
        /* Before the library's call, so that its window stays as it is. */
        g_fresh = 0;
        if (fd_ident(dirfd, &g_pre_file) != 0) g_pre_file.ino = 0;
        if (ident_of(AT_FDCWD, g_name, 0, &g_pre_name) != 0) g_pre_name.ino = 0, g_pre_name.birth = 0;
    }
    const int r = real_statx(dirfd, path, flags, mask, sx);
    if (r == 0 && ours) g_s0[dirfd] = (sx->stx_mask & STATX_SIZE) ? (long long)sx->stx_size : -1;
    return r;
}

ssize_t write(int fd, const void *buf, size_t n) {
    load();
    const ssize_t w = real_write(fd, buf, n);
    if (w <= 0 || g_buf == NULL || fd < 0 || fd >= FDS) return w;
    const int saved = errno;
    struct ident id;
    if (fd_ident(fd, &id) == 0 && kept(&id)) {
        const off_t end = lseek(fd, 0, SEEK_CUR);
        char rec[16] = "-";
        const char *b = (const char *)buf;
        if (w >= 18 && memcmp(b, "Info: w", 7) == 0 && b[9] == ' ' && b[10] == 'k') {
            memcpy(rec, b + 6, 11);
            rec[11] = '\0';
            rec[3] = '_';
        }
        note("W %llu %llu %lld %lld %lld %llu %llu %lld %llu %llu %lld %s %d\n", id.ino, id.birth, (long long)end - w,
             (long long)end, same(&id, &g_fd_file[fd]) ? g_s0[fd] : -1, g_pre_file.ino, g_pre_file.birth, g_pre_file.size, g_pre_name.ino,
             g_pre_name.birth, g_pre_name.size, rec, same(&id, &g_fd_file[fd]) && g_fol[fd] && g_open_no[fd] == g_rec_no);
        g_fresh = 1;
        ++g_rec_no;
    }
    errno = saved;
    return w;
}

int rename(const char *from, const char *to) {
    load();
    if (g_buf == NULL || strcmp(base(to), g_archive) != 0 || strcmp(base(from), g_name) != 0)
        return real_rename(from, to);
    const int ofd = real_openat(AT_FDCWD, to, O_RDONLY | O_CLOEXEC);
    const int ffd = real_openat(AT_FDCWD, from, O_RDONLY | O_CLOEXEC);
    struct ident ob = {0, 0, -1, 0}, oa = {0, 0, -1, 0}, fb = {0, 0, -1, 0}, fa = {0, 0, -1, 0};
    if (ofd >= 0) fd_ident(ofd, &ob);
    if (ffd >= 0) fd_ident(ffd, &fb);
    const int r = real_rename(from, to);
    const int saved = errno;
    if (r == 0) {
        if (ofd >= 0) fd_ident(ofd, &oa);
        if (ffd >= 0) fd_ident(ffd, &fa);
        /* Both stay open: neither inode is another file's while this runs. */
        note("R %llu %llu %lld %lld %llu %llu %lld %lld\n", ob.ino, ob.birth, ob.size, oa.size, fb.ino, fb.birth,
             fb.size, fa.size);
    } else {
        if (ofd >= 0) close(ofd);
        if (ffd >= 0) close(ffd);
    }
    errno = saved;
    return r;
}
