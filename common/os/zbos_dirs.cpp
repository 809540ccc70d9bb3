// The process-wide directory texts, on top of the platform's own queries:
// the same on every platform, so written once.
#include <cstring>

#include "zbos.h"

namespace {

char g_install_dir[1024];
bool g_install_dir_ready = false;
char g_wip[261];

} // namespace

const char *zbos_install_dir() {
    if (g_install_dir_ready) return g_install_dir;
    if (zbos_exe_path(g_install_dir, sizeof g_install_dir) == 0) {
        // Walk back from the end, never looking at the first character: a
        // separator is cut and ends the walk ("/zbtrace" gives "/"), a drive
        // mark stays and ends it.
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
    std::memset(g_wip, 0, sizeof g_wip);
    zbos_cwd(g_wip, sizeof g_wip - 1);
    return g_wip;
}
