// cfgApply.cpp - the settings applied: each entry through its row of the
// settings table, the values judged as they are written, the report, and
// the trace file path composed from the directory and name settings.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../os/zbos.h"
#include "../trace/appTrace.h"
#include "../trace/sysLog.h"
#include "../trace/traceFile.h"
#include "cfgParts.h"

using namespace cfgu;

// ---------------------------------------------------------------- values

int cfgu_is_number(const char *s) {
    if (s == nullptr || *s == '\0') return 0;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

namespace {

// Equal to word (lower case) ignoring ASCII case.
bool equals_folded(const char *s, const char *word) {
    for (; *word != '\0'; ++s, ++word) {
        char c = *s;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return *s == '\0';
}

} // namespace

int cfgu_is_true(const char *s) {
    if (s == nullptr || *s == '\0') return 0;
    return std::strcmp(s, "1") == 0 || equals_folded(s, "true");
}

int cfgu_is_false(const char *s) {
    if (s == nullptr) return 0;
    return std::strcmp(s, "0") == 0 || equals_folded(s, "false");
}

int cfgu_is_set(const char *s) { return s != nullptr && *s != '\0'; }

std::int32_t cfgu_to_int32(const char *s) {
    const int saved = errno;
    const long long v = std::strtoll(s, nullptr, 10);
    errno = saved;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------- settings application

namespace {

// Warned before the field is written, so it is routed under the settings in
// force before this entry. The observer gets it as the console shows it.
void warn(trace_context *ctx, const name_value_entry &e, const cfgu_observer *obs) {
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_set_trace_cfg_values", 100,
                       "Suspected value for tag: \"%s\"\n", e.name);
    if (obs == nullptr || obs->finding == nullptr) return;
    char message[UTRACE_PATH_MAX + 64];
    std::snprintf(message, sizeof message, "Warning: Suspected value for tag: \"%.256s\"", e.name);
    const cfgu_finding f = {e.line, e.name, message, e.value};
    obs->finding(obs->user, &f);
}

void apply(trace_context *ctx, const cfgu_key &row, const name_value_entry &e, const cfgu_observer *obs) {
    char *at = reinterpret_cast<char *>(&ctx->trace_cfg) + row.offset;
    cfg_flag *flag = reinterpret_cast<cfg_flag *>(at);
    cfg_text *text = reinterpret_cast<cfg_text *>(at);
    switch (row.kind) {
    case cfgu_kind::sw: {
        const int on = cfgu_is_true(e.value);
        if (!on && !cfgu_is_false(e.value)) warn(ctx, e, obs);
        flag->value = on;
        flag->active = 1;
        break;
    }
    case cfgu_kind::check_only:
        if (!cfgu_is_true(e.value) && !cfgu_is_false(e.value)) warn(ctx, e, obs);
        return;
    case cfgu_kind::number:
    case cfgu_kind::hmx_max: {
        if (!cfgu_is_number(e.value)) warn(ctx, e, obs);
        std::int32_t v = cfgu_to_int32(e.value);
        if (row.kind == cfgu_kind::hmx_max && v == 0) v = ARCHIVE_SIZE_UNLIMITED;
        flag->value = v;
        flag->active = 1;
        break;
    }
    case cfgu_kind::text:
        if (!cfgu_is_set(e.value)) warn(ctx, e, obs);
        std::strncpy(text->value, e.value, UTRACE_PATH_MAX);
        text->value[UTRACE_PATH_MAX] = '\0';
        text->active = 1;
        break;
    case cfgu_kind::plain:
        return; // no key reaches such a row
    }
    if (obs != nullptr && obs->setting != nullptr) obs->setting(obs->user, row.offset, e.line);
}

// Characters of the UTF-8 text s (bytes that start one).
std::size_t chars_of(const char *s) {
    std::size_t n = 0;
    for (; *s != '\0'; ++s)
        if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) ++n;
    return n;
}

// The name field t in UTF-8: as it stands where names_utf8, else from the
// narrow text (its bytes where that fails).
void name_in_utf8(cfg_text &t, bool names_utf8) {
    if (names_utf8) return;
    char utf8[sizeof t.value];
    if (zbos_utf8_of_narrow(t.value, utf8, sizeof utf8) == 0) std::memcpy(t.value, utf8, sizeof utf8);
}

// The trace file path as it is opened, in UTF-8: composed as the record's
// is, from the working directory read in UTF-8 and the names in UTF-8, and
// recorded with the seam for the record's text (zbos_name_as). False when
// it comes to more than UTRACE_PATH_MAX characters.
bool compose_open_name(const trace_cfg &c, const work_dir &wd, bool names_utf8, const char *record) {
    trace_cfg u = c; // a copy of its own: contexts may be initialised at once
    name_in_utf8(u.net_cli_trace_output_file_filename, names_utf8);
    name_in_utf8(u.net_cli_trace_output_file_dir, names_utf8);
    name_in_utf8(u.net_cli_trace_output_file_archive_filename_extension, names_utf8);
    char path[tf_path_room];
    const std::size_t len = tf_compose_path(u, wd.utf8(), path);
    if (len >= sizeof path || chars_of(path) > UTRACE_PATH_MAX) return false;
    if (std::strcmp(path, record) != 0) zbos_name_as(record, path);
    return true;
}

// An extension key's value: digits within the key's range, else the
// warning and the default.
void apply_extra(trace_context *ctx, std::size_t i, const name_value_entry &e, const cfgu_observer *obs,
                 cfgu_extras *x) {
    cfgu_key_info k;
    std::int32_t min = 0, max = 0;
    cfgu_extra_key_at(i, &k, &min, &max);
    std::int32_t v = cfgu_is_number(e.value) ? cfgu_to_int32(e.value) : min - 1;
    if (v < min || v > max) {
        warn(ctx, e, obs);
        v = k.number;
    }
    cfgu_set_extra(x, i, v);
    if (obs != nullptr && obs->setting != nullptr) obs->setting(obs->user, cfgu_extra_offset(i), e.line);
}

// The trace file path composed on the trace file's side (tf_compose_path);
// a path that does not fit is refused here: the name is left empty. The
// record keeps the narrow working directory followed by the name's bytes as
// read; the file is opened by the path composed in UTF-8.
void compose(trace_context *ctx, const work_dir &wd, file_text text) {
    trace_cfg &c = ctx->trace_cfg;
    cfg_text &out = c.net_cli_trace_output_file_filename;
    // A system-log destination is a name, not a path: it stays as given,
    // the field zero-filled after it as a composed path's is.
    if (zbsys_parse(out.value, nullptr)) {
        const std::size_t n = strnlen(out.value, sizeof out.value);
        std::memset(out.value + n, 0, sizeof out.value - n);
        return;
    }
    char path[tf_path_room];
    const std::size_t len = tf_compose_path(c, wd.text(), path);
    const bool opened = len <= UTRACE_PATH_MAX && compose_open_name(c, wd, names_in_utf8(text), path);
    std::memset(out.value, 0, sizeof out.value);
    if (!opened) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_set_trace_cfg_values", 50,
                           "Suspected file name: %s\n", path);
        return;
    }
    std::memcpy(out.value, path, len);
}

} // namespace

bool cfgu::is_name_key(const char *key) {
    const cfgu_key *row = cfgu_find_key(key);
    if (row == nullptr || row->kind != cfgu_kind::text) return false;
    return row->offset == offsetof(trace_cfg, net_cli_trace_output_file_filename) ||
           row->offset == offsetof(trace_cfg, net_cli_trace_output_file_dir) ||
           row->offset == offsetof(trace_cfg, net_cli_trace_output_file_archive_filename_extension);
}

void cfgu::apply_list(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs, const work_dir &wd,
                      file_text text, cfgu_extras *extras) {
    ctx->trace_cfg.net_cli_cfg_active = 1;
    cfgu_extras dropped;
    for (std::uint64_t i = 0; i < list->count; ++i) {
        const name_value_entry &e = list->items[i];
        if (const cfgu_key *row = cfgu_find_key(e.name))
            apply(ctx, *row, e, obs);
        else if (const int x = cfgu_find_extra(e.name); x >= 0)
            apply_extra(ctx, static_cast<std::size_t>(x), e, obs, extras != nullptr ? extras : &dropped);
        else
            warn(ctx, e, obs);
    }
    cfgu_show_trace_struct(ctx);
    if (obs != nullptr && obs->report != nullptr) obs->report(obs->user, &ctx->trace_cfg);
    compose(ctx, wd, text);
}

int cfgu_set_trace_cfg_values(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs) {
    const work_dir wd;
    apply_list(ctx, list, obs, wd, file_text::ansi, nullptr);
    return 0;
}

void cfgu_compose_trace_path(trace_context *ctx) {
    const work_dir wd;
    compose(ctx, wd, file_text::ansi);
}
