// What the seam does the same on every platform, written once on top of
// the platform's primitives: the process-wide directory texts, the guess of
// what opening a trace file would give, the replacing rename that rotation
// and saving build on, and the reason texts.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zbos.h"

namespace {

// The seam's own state, all of it constant-initialised: loading the library
// runs no code.

// The installation directory: once, under install_once; read-only after.
zbos_once install_once = ZBOS_ONCE_INIT;
char install_dir[1024] = {};

// The text zbos_wip returns: per call, unguarded (the host's pointer to it
// is process-wide by contract). The configuration step reads the working
// directory into a buffer of its own instead.
char wip[261] = {};

// Numbers the names that deleted files are moved aside to, where an open
// file keeps its name.
std::atomic<unsigned long> aside_count{0};

void find_install_dir() { zbos_exe_dir(install_dir, sizeof install_dir); }

} // namespace

const char *zbos_install_dir() {
    zbos_run_once(&install_once, find_install_dir);
    return install_dir;
}

int zbos_dir_of(const char *path, char *dir, std::size_t size) {
    const char *cut = nullptr;
    for (const char *p = path; *p != '\0'; ++p)
        if (zbos_is_dir_cut(*p) || *p == '/') cut = p;
    const std::size_t len = cut == nullptr ? 0 : cut == path ? 1 : static_cast<std::size_t>(cut - path);
    if (len + 2 > size) return ENAMETOOLONG;
    if (len == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, len);
        dir[len] = '\0';
    }
    return 0;
}

const char *zbos_wip() {
    std::memset(wip, 0, sizeof wip);
    zbos_cwd(wip, sizeof wip - 1);
    return wip;
}

int zbos_name_of_utf8(const char *utf8, char *out, std::size_t size) {
    const int reason = zbos_narrow_of_utf8(utf8, out, size, true);
    if (reason == ENAMETOOLONG) return reason;
    // Also for a name that is no UTF-8: opened as it stands, by its bytes.
    if (reason != 0 && std::strlen(utf8) < size) std::strcpy(out, utf8);
    if (reason == EILSEQ) zbos_name_as(out, utf8);
    return 0;
}

int zbos_probe_append(const char *path) {
    int is_dir = 0;
    const int found = zbos_kind_of_name(path, &is_dir);
    if (found == 0) return is_dir ? EISDIR : zbos_may_write(path, 0);
    if (found != ENOENT) return found;
    // A new file: its directory must exist and take a new name.
    char dir[1024];
    if (zbos_dir_of(path, dir, sizeof dir) != 0) return ENAMETOOLONG;
    const int dir_found = zbos_kind_of_name(dir, &is_dir);
    if (dir_found != 0) return dir_found;
    return is_dir ? zbos_may_write(dir, 1) : ENOTDIR;
}

namespace {

// Reasons a replacing rename gives that concern what was at its target,
// once something was there: a removal of it alone would have been refused
// the same way.
const int kTargetReasons[] = {EACCES, EPERM, EROFS, EBUSY, EISDIR, ENOTEMPTY, EEXIST};

bool target_reason(int err) {
    for (int r : kTargetReasons)
        if (r == err) return true;
    return false;
}

// Frees the name path, which holds no directory, even while some process
// holds its file open: moved aside to a name of its own and deleted there;
// put back under its name when it cannot be deleted.
int free_held_name(const char *path) {
    char aside[1024];
    const int n = std::snprintf(aside, sizeof aside, "%s.%lu-%lu.deleted", path, zbos_process_id(),
                                aside_count.fetch_add(1) + 1);
    if (n > 0 && n < 260) {
        const int moved = zbos_rename(path, aside);
        if (moved == 0) {
            const int err = zbos_unlink(aside);
            if (err == 0) return 0; // gone now, or once its last holder lets go
            // Not deletable (read-only, say): back under its name, and the
            // failure is the caller's to report.
            zbos_rename(aside, path);
            return err == ENOENT ? EACCES : err;
        }
        if (moved == ENOENT) return ENOENT;
    }
    return zbos_unlink(path);
}

} // namespace

int zbos_replace(const char *from, const char *to, int *at_to) {
    *at_to = 0;
    int is_dir = 0;
    const int found = to[0] == '\0' ? ENOENT : zbos_kind_at(to, &is_dir);
    if (found != 0 && found != ENOENT) {
        *at_to = 1;
        return found;
    }
    if (found == 0 && is_dir) {
        *at_to = 1;
        return EISDIR;
    }
    if (found == 0 && zbos_open_names_held) {
        const int freed = free_held_name(to);
        if (freed != 0 && freed != ENOENT) {
            *at_to = 1;
            return freed;
        }
    }
    const int moved = zbos_rename(from, to);
    if (moved != 0 && found == 0 && !zbos_open_names_held && target_reason(moved)) *at_to = 1;
    return moved;
}

const char *zbos_reason_text(int reason) {
    switch (reason) {
    case zbos_not_regular: return "Not a regular file";
    case zbos_not_owned: return "Not owned by root";
    case zbos_others_write: return "Writable by other users";
    case zbos_dir_open: return "In a directory other users can write";
    default: return std::strerror(reason);
    }
}
