// traceGens.cpp - the archive generations: their names and the shift of a
// rotation, rename by rename with the replacing rename of the seam, so that a
// shift cut short anywhere leaves each file under one name.
#include "traceGens.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../state/zbstate.h"

std::size_t tf_generation_name(char *out, std::size_t size, const char *archive, int k) {
    const int n = k <= 1 ? std::snprintf(out, size, "%s", archive) : std::snprintf(out, size, "%s.%d", archive, k);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

namespace {

// One rename of the shift; the test hook may end the process before it.
int step(const char *from, const char *to, int at, tf_shift_fault *fault) {
    if (zb_proc.shift_step) zb_proc.shift_step(at);
    const int r = zbos_replace(from, to, &fault->at_to);
    if (r != 0) {
        std::snprintf(fault->from, sizeof fault->from, "%s", from);
        std::snprintf(fault->to, sizeof fault->to, "%s", to);
    }
    return r;
}

bool missing(const char *path) {
    int is_dir = 0;
    return zbos_kind_at(path, &is_dir) == ENOENT;
}

} // namespace

int tf_shift(const char *name, const char *archive, int count, tf_shift_fault *fault) {
    fault->at_to = 0;
    int at = 0;
    if (count > 1) {
        // The lowest place free takes the generation above it; with none
        // free the oldest gives way.
        char older[tf_path_room];
        char newer[tf_path_room];
        int free_at = count;
        for (int k = 1; k < count; ++k) {
            tf_generation_name(older, sizeof older, archive, k);
            if (missing(older)) {
                free_at = k;
                break;
            }
        }
        for (int k = free_at - 1; k >= 1; --k) {
            tf_generation_name(newer, sizeof newer, archive, k);
            tf_generation_name(older, sizeof older, archive, k + 1);
            if (const int r = step(newer, older, at++, fault)) return r;
        }
    }
    return step(name, archive, at, fault);
}

bool tf_older_generation(const char *archive, int count, const zbos_file_id &id, int strict) {
    char path[tf_path_room];
    for (int k = 2; k <= count; ++k) {
        tf_generation_name(path, sizeof path, archive, k);
        zbos_file_id at;
        if (zbos_id_of_name(path, &at, strict) == 0 && zbos_same_file(at, id)) return true;
    }
    return false;
}

void tf_set_archive_count(trace_context *ctx, int count) {
    zb_ctx_state *st = zb_state_of(ctx);
    if (st == nullptr) return;
    st->archive_count = count >= 1 && count <= tf_archive_count_max ? count : 1;
}
