// The process-wide directory texts and the reason texts, on top of the
// platform's own queries: the same on every platform, so written once.
#include <cstring>

#include "../state/zbstate.h"
#include "zbos.h"

namespace {

void find_install_dir() { zbos_exe_dir(zb_proc.install_dir, sizeof zb_proc.install_dir); }

} // namespace

const char *zbos_install_dir() {
    zbos_run_once(&zb_proc.install_once, find_install_dir);
    return zb_proc.install_dir;
}

int zbos_dir_of(const char *path, char *dir, std::size_t size) {
    const char *cut = nullptr;
    for (const char *p = path; *p != '\0'; ++p)
        if (zbos_is_dir_cut(*p) || *p == '/') cut = p;
    const std::size_t len = cut == nullptr ? 0 : cut == path ? 1 : static_cast<std::size_t>(cut - path);
    if (len + 2 > size) return 1;
    if (len == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, len);
        dir[len] = '\0';
    }
    return 0;
}

const char *zbos_wip() {
    std::memset(zb_proc.wip, 0, sizeof zb_proc.wip);
    zbos_cwd(zb_proc.wip, sizeof zb_proc.wip - 1);
    return zb_proc.wip;
}

const char *zbos_reason_text(int reason) {
    switch (reason) {
    case zbos_not_regular: return "Not a regular file";
    case zbos_not_owned: return "Not owned by root";
    case zbos_others_write: return "Writable by other users";
    default: return std::strerror(reason);
    }
}
