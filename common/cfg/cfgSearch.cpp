// cfgSearch.cpp - the search for the configuration file: the working
// directory, a directory, then "."; a full path alone. An elevated process
// passes over a file that others could have written or put at its name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../trace/appTrace.h"
#include "../trace/traceFile.h"
#include "cfgParts.h"

namespace cfgu {

// The files of one search passed over for a reason that is reported, so
// that each is named once even when a later candidate is the same file.
struct passed_over {
    zbos_file_id ids[3];
    int count = 0;
    bool first_time(const zbos_file_id &id) {
        for (int i = 0; i < count; ++i)
            if (zbos_same_file(ids[i], id)) return false;
        if (count < 3) ids[count++] = id;
        return true;
    }
};

namespace {

// The reason an elevated host names when it passes over a file.
const char *refusal_text(int reason) {
    switch (reason) {
    case zbos_not_owned: return "not owned by root";
    case zbos_others_write: return "writable by other users";
    case zbos_dir_open: return "in a directory other users can write";
    default: return "not a regular file";
    }
}

// Why a configuration file is passed over (a zbos reason code), or 0: it is
// not a regular file or, for an elevated process, its owner is not trusted
// or others may write it.
int refusal(const zbos_file_facts &facts, bool elevated, bool owner_trusted) {
    if (!facts.regular) return zbos_not_regular;
    if (elevated && !owner_trusted) return zbos_not_owned;
    if (elevated && facts.others_write) return zbos_others_write;
    return 0;
}

} // namespace

int open_config(trace_context *ctx, const char *path, std::FILE **out, passed_over *seen) {
    *out = nullptr;
    std::FILE *f = nullptr;
    zbos_file_facts facts;
    const bool elevated = zbos_elevated() != 0;
    int reason = zbos_open_read(path, &f, &facts, elevated ? zbos_trust_self : zbos_trust_any);
    // Whether facts.id names what was refused.
    bool named = reason == zbos_dir_open;
    if (reason == EISDIR && elevated) named = zbos_id_of_name(path, &facts.id, 0) == 0;
    if (reason == 0) {
        reason = refusal(facts, elevated, facts.owner_trusted != 0);
        if (reason == 0) {
            *out = f;
            return 0;
        }
        std::fclose(f);
        named = true;
    }
    if (named && elevated && (seen == nullptr || seen->first_time(facts.id)))
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_find_config_file", 50,
                           "Ignoring configuration file %s: %s\n", path, refusal_text(reason));
    return reason;
}

namespace {

// Characters of the UTF-8 text s (bytes that start one).
std::size_t chars_of(const char *s) {
    std::size_t n = 0;
    for (; *s != '\0'; ++s)
        if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

int search(trace_context *ctx, const char *wd, const char *dir, const char *name, char *found_path,
           const cfgu_observer *obs, std::FILE **keep) {
    const char *const dirs[] = {wd[0] != '\0' ? wd : ".", dir, "."};
    // A full path names one file; joining it to a directory would name another.
    const bool full = zbos_is_full_path(name) != 0;
    char name_utf8[4 * UTRACE_PATH_MAX + 4];
    if (zbos_utf8_of_narrow(name, name_utf8, sizeof name_utf8) != 0)
        std::snprintf(name_utf8, sizeof name_utf8, "%s", name);
    passed_over seen;
    for (const char *d : dirs) {
        char whole[4 * (2 * UTRACE_PATH_MAX + 1)];
        const std::size_t u = full ? std::strlen(name_utf8) : tf_join_path(whole, sizeof whole, d, name_utf8);
        if (full) std::snprintf(whole, sizeof whole, "%s", name_utf8);
        // What the search reports and keeps is the narrow text; the file is
        // opened by the whole name.
        char candidate[sizeof whole];
        const bool fits = u < sizeof whole && zbos_name_of_utf8(whole, candidate, sizeof candidate) == 0;
        if (!fits) std::snprintf(candidate, sizeof candidate, "%s", whole);
        const std::size_t n = std::strlen(candidate);
        int reason = ENAMETOOLONG; // never cut a path short and use it
        std::FILE *f = nullptr;
        if (fits && n <= UTRACE_PATH_MAX && chars_of(whole) <= UTRACE_PATH_MAX)
            reason = open_config(ctx, candidate, &f, &seen);
        if (obs != nullptr && obs->place != nullptr) obs->place(obs->user, candidate, reason);
        if (reason == 0) {
            if (keep != nullptr)
                *keep = f;
            else
                std::fclose(f);
            std::memcpy(found_path, candidate, n + 1);
            return 0;
        }
        if (full) break;
    }
    return 1;
}

} // namespace cfgu

using namespace cfgu;

int cfgu_find_config_file(const char *dir, const char *name, char *found_path, const cfgu_observer *obs) {
    const work_dir wd;
    char dir_utf8[4 * UTRACE_PATH_MAX + 4];
    if (zbos_utf8_of_narrow(dir, dir_utf8, sizeof dir_utf8) != 0) std::snprintf(dir_utf8, sizeof dir_utf8, "%s", dir);
    return search(nullptr, wd.utf8(), dir_utf8, name, found_path, obs, nullptr);
}

const char *cfgu_root_refusal(const char *path) {
    std::FILE *f = nullptr;
    zbos_file_facts facts;
    int reason = zbos_open_read(path, &f, &facts, zbos_trust_any);
    if (reason == EISDIR) return refusal_text(zbos_not_regular);
    if (reason != 0) return nullptr;
    std::fclose(f);
    reason = refusal(facts, true, facts.owner_root != 0);
    if (reason != 0) return refusal_text(reason);
    // The file itself would do: then the directory it lies in decides.
    if (zbos_open_read(path, &f, &facts, zbos_trust_root) == zbos_dir_open) return refusal_text(zbos_dir_open);
    if (f != nullptr) std::fclose(f);
    return nullptr;
}

int cfgu_locate(const char *name, char *found_path, const cfgu_observer *obs) {
    const work_dir wd;
    const install_dir_utf8 dir;
    return search(nullptr, wd.utf8(), dir.text(), name, found_path, obs, nullptr);
}
