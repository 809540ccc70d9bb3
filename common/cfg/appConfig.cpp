// appConfig.cpp - configuration file search, reader, settings table, report.
#include "appConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../os/zbos.h"
#include "../state/zbstate.h"
#include "../trace/appTrace.h"
#include "../trace/sysLog.h"
#include "cfgReport.h"

// ---------------------------------------------------------------- allocation

namespace {

const cfgu_allocator kStandardAllocator = {std::malloc, std::realloc, std::free};

const cfgu_allocator &allocator() { return zb_proc.alloc ? *zb_proc.alloc : kStandardAllocator; }

void *cfgu_resize(void *p, std::size_t n) { return allocator().resize(p, n); }

// Heap copy of s; out of memory ends the process.
char *copy_text(trace_context *ctx, const char *s) {
    const std::size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(cfgu_alloc(n));
    if (p == nullptr) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_fill_name_value_structure", 50,
                           "Unable to allocate memeor for size %u\n", static_cast<unsigned>(n));
        cfgu_exit_out_of_memory();
    }
    std::memcpy(p, s, n);
    return p;
}

} // namespace

void cfgu_set_allocator(const cfgu_allocator *a) { zb_proc.alloc = a; }
void *cfgu_alloc(std::size_t n) { return allocator().alloc(n); }
void cfgu_release(void *p) { allocator().release(p); }

void cfgu_exit_out_of_memory() { std::exit(zbos_exit_nomem); }

// ---------------------------------------------------------------- search

namespace {

// dir, the separator and name into out (size bytes), cut to fit. Returns the
// length the whole path has.
std::size_t join_path(char *out, std::size_t size, const char *dir, const char *name) {
    const std::size_t d = std::strlen(dir);
    const std::size_t n = std::strlen(name);
    std::size_t len = 0;
    auto put = [&](const char *s, std::size_t k) {
        const std::size_t room = size - 1 - len;
        const std::size_t c = k < room ? k : room;
        std::memcpy(out + len, s, c);
        len += c;
    };
    put(dir, d);
    put(&zbos_sep, 1);
    put(name, n);
    out[len] = '\0';
    return d + 1 + n;
}

} // namespace

int cfgu_find_config_file(const char *dir, const char *name, char *found_path) {
    return cfgu_search_config(dir, name, found_path, nullptr);
}

int cfgu_search_config(const char *dir, const char *name, char *found_path, const cfgu_observer *obs) {
    const char *const dirs[] = {zbos_wip(), dir, "."};
    // A full path names one file; joining it to a directory would name another.
    const bool full = zbos_is_full_path(name) != 0;
    for (const char *d : dirs) {
        char candidate[2 * UTRACE_PATH_MAX + 1];
        std::size_t n = 0;
        if (full) {
            n = std::strlen(name);
            std::snprintf(candidate, sizeof candidate, "%s", name);
        } else {
            n = join_path(candidate, sizeof candidate, d, name);
        }
        int reason = ENAMETOOLONG; // never cut a path short and use it
        std::FILE *f = nullptr;
        if (n <= UTRACE_PATH_MAX) reason = zbos_open_regular(candidate, &f);
        if (obs != nullptr && obs->place != nullptr) obs->place(obs->user, candidate, reason);
        if (reason == 0) {
            std::fclose(f);
            std::memcpy(found_path, candidate, n + 1);
            return 0;
        }
        if (full) break;
    }
    return 1;
}

int cfgu_locate(const char *name, char *found_path, const cfgu_observer *obs) {
    const char *dir = zbos_install_dir();
    return cfgu_search_config(dir[0] != '\0' ? dir : ".", name, found_path, obs);
}

// ---------------------------------------------------------------- reader

namespace {

constexpr std::size_t kLineChars = 255;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Cuts trailing whitespace; returns the new length.
std::size_t trim_right(char *s, std::size_t n) {
    while (n != 0 && is_space(s[n - 1])) s[--n] = '\0';
    return n;
}

// Moves s past leading whitespace.
char *trim_left(char *s) {
    while (is_space(*s)) ++s;
    return s;
}

// Copies [from, from + n) into out (257 bytes) without surrounding whitespace.
void copy_trimmed(char *out, const char *from, std::size_t n, bool right_first) {
    char tmp[kLineChars + 2];
    std::memcpy(tmp, from, n);
    tmp[n] = '\0';
    char *s = tmp;
    if (right_first) {
        n = trim_right(s, n);
        s = trim_left(s);
    } else {
        s = trim_left(s);
        trim_right(s, std::strlen(s));
    }
    std::strcpy(out, s);
}

// Physical lines of a file, each cut to its first 255 characters; the rest
// of an over-long line, up to and including its line feed, is skipped.
class line_reader {
public:
    explicit line_reader(std::FILE *f) : f_(f) {
        // A UTF-8 byte-order mark at the very start is no part of the text.
        if (fill() >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    // Next line into out (256 bytes), its line feed kept; false at the end.
    // *cut tells whether characters beyond the first 255 were skipped.
    bool next(char *out, bool *cut) {
        int ch = get();
        if (ch == EOF) return false;
        std::size_t n = 0;
        *cut = false;
        for (;;) {
            if (n < kLineChars)
                out[n++] = static_cast<char>(ch);
            else if (ch != '\n' && ch != '\r')
                *cut = true;
            if (ch == '\n') break;
            if ((ch = get()) == EOF) break;
        }
        out[n] = '\0';
        return true;
    }

private:
    std::size_t fill() {
        pos_ = 0;
        len_ = std::fread(buf_, 1, sizeof buf_, f_);
        return len_;
    }
    int get() {
        if (pos_ == len_ && fill() == 0) return EOF;
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    std::FILE *f_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    char buf_[4096];
};

} // namespace

namespace {

enum class parsed : unsigned char { entry, blank, no_equals, no_key };

// The per-line steps: trim, cut the comment, split, trim key and value.
parsed parse_line(const char *in, char *key, char *value) {
    key[0] = '\0';
    value[0] = '\0';
    char buf[kLineChars + 1];
    std::size_t n = strnlen(in, kLineChars);
    std::memcpy(buf, in, n);
    buf[n] = '\0';

    if (n != 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    if (n != 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    char *s = trim_left(buf);
    n = trim_right(s, std::strlen(s));
    if (n == 0) return parsed::blank;
    if (char *hash = std::strchr(s, '#')) *hash = '\0'; // a comment, wherever it stands
    const char *first = std::strchr(s, '=');
    if (first == nullptr) return *trim_left(s) == '\0' ? parsed::blank : parsed::no_equals;
    copy_trimmed(key, s, static_cast<std::size_t>(first - s), false);
    const char *last = std::strrchr(s, '=') + 1;
    copy_trimmed(value, last, std::strlen(last), true);
    return key[0] != '\0' ? parsed::entry : parsed::no_key;
}

void tell(const cfgu_observer *obs, std::uint64_t line, const char *key, const char *message) {
    if (obs == nullptr || obs->finding == nullptr) return;
    const cfgu_finding f = {line, key, message};
    obs->finding(obs->user, &f);
}

} // namespace

int cfgu_parse_line(const char *in, char *key, char *value) {
    return parse_line(in, key, value) == parsed::entry;
}

int cfgu_read_config_file(trace_context *ctx, const char *path, name_value_list *list) {
    return cfgu_read_config(ctx, path, list, nullptr);
}

int cfgu_read_config(trace_context *ctx, const char *path, name_value_list *list, const cfgu_observer *obs) {
    std::FILE *f = nullptr;
    if (zbos_open_regular(path, &f) != 0) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 700,
                           "Unable to open %s\n", path);
        return 1000;
    }
    line_reader reader(f);
    char line[kLineChars + 1];
    std::uint64_t counter = 0;
    bool cut = false;
    while (reader.next(line, &cut)) {
        ++counter;
        if (cut) tell(obs, counter, nullptr, "line longer than 255 characters: the rest is ignored");
        char key[kLineChars + 2];
        char value[kLineChars + 2];
        const parsed p = parse_line(line, key, value);
        if (p == parsed::no_equals) tell(obs, counter, nullptr, "no '=' in this line: ignored");
        if (p != parsed::entry) continue;
        name_value_entry entry;
        cfgu_fill_name_value_structure(ctx, &entry, key, value);
        entry.line = counter;
        if (list->count + 1 >= list->capacity)
            cfgu_grow_name_value_list(list, list->capacity + list->grow_by);
        list->items[list->count++] = entry;
    }
    std::fclose(f);
    return 0;
}

void cfgu_fill_name_value_structure(trace_context *ctx, name_value_entry *entry, const char *name,
                                    const char *value) {
    std::memset(entry, 0, sizeof *entry);
    entry->name = copy_text(ctx, name);
    entry->value = copy_text(ctx, value);
}

void cfgu_grow_name_value_list(name_value_list *list, std::uint64_t new_capacity) {
    if (new_capacity <= list->capacity) return;
    const std::size_t old_bytes = static_cast<std::size_t>(list->capacity * list->entry_size);
    const std::size_t bytes = static_cast<std::size_t>(new_capacity * list->entry_size);
    void *p = cfgu_resize(list->items, bytes);
    if (p == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(static_cast<char *>(p) + old_bytes, 0, bytes - old_bytes);
    list->items = static_cast<name_value_entry *>(p);
    list->capacity = new_capacity;
}

void cfgu_free_name_value_list(name_value_list *list) {
    for (std::uint64_t i = 0; i < list->count; ++i) {
        cfgu_release(list->items[i].name);
        cfgu_release(list->items[i].value);
    }
}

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

// ---------------------------------------------------------------- settings table

namespace {

enum class kind : unsigned char {
    sw,         // "1"/"true" is 1, anything else 0; warns unless "0"/"false"
    number,     // strtol of the text; warns unless digits only
    hmx_max,    // a number whose 0 is stored as ARCHIVE_SIZE_UNLIMITED
    text,       // copied, at most 260 characters; warns when empty
    check_only, // checked as a switch, stored nowhere
    plain,      // a bare 32-bit field that no key sets
};

struct key_row {
    const char *key; // nullptr for a field that no key sets
    kind k;
    std::size_t offset;   // of the field in trace_cfg
    std::int32_t number;  // default value of a switch, number or plain field
    const char *text;     // default of a text field
};

#define FLAG(key, field, k, n) {key, kind::k, offsetof(trace_cfg, field), n, nullptr}
#define TEXT(key, field, t) {key, kind::text, offsetof(trace_cfg, field), 0, t}

// Every configuration key with the default of its field; defaults, parsing
// and the trace of which line set what all walk these rows. To add a key,
// add a row; nothing else changes.
constexpr key_row kKeys[] = {
    FLAG("net.cli.clear.screen", net_cli_clear_screen, sw, 1),
    FLAG("net.cli.trace.level", net_cli_trace_level, number, 100),
    FLAG("net.cli.trace.output.setlevelonly", net_cli_trace_output_setlevelonly, sw, 0),
    FLAG("net.cli.trace.output.buffered", net_cli_trace_output_buffered, sw, 0),
    FLAG("net.cli.trace.output.console", net_cli_trace_output_console, sw, 1),
    FLAG("net.cli.menu.output.console", net_cli_menu_output_console, sw, 1),
    FLAG("net.cli.result.output.console", net_cli_result_output_console, sw, 1),
    FLAG("net.cli.trace.output.console.datetimeprefix", net_cli_trace_output_console_datetimeprefix, sw, 0),
    FLAG("net.cli.trace.output.file", net_cli_trace_output_file, sw, 0),
    FLAG("net.cli.trace.output.file.datetimeprefix", net_cli_trace_output_file_datetimeprefix, sw, 1),
    TEXT("net.cli.trace.output.file.filename", net_cli_trace_output_file_filename, "vandrel.trace.txt"),
    TEXT("net.cli.trace.output.file.archive.filename.extension", net_cli_trace_output_file_archive_filename_extension, "archive"),
    FLAG("net.cli.trace.output.file.maxsize", net_cli_trace_output_file_maxsize, number, 0),
    TEXT("net.cli.trace.output.file.dir", net_cli_trace_output_file_dir, "."),
    FLAG("net.hmx.trace.level", net_hmx_trace_level, number, 0),
    FLAG("net.hmx.trace.output.file", net_hmx_trace_output_file, sw, 0),
    TEXT("net.hmx.trace.output.file.filename", net_hmx_trace_output_file_filename, "hmx"),
    TEXT("net.hmx.trace.output.file.filename.extension", net_hmx_trace_output_file_filename_extension, "trace"),
    TEXT("net.hmx.trace.output.file.archive.filename.extension", net_hmx_trace_output_file_archive_filename_extension, "archive"),
    FLAG("net.hmx.trace.output.file.maxsize", net_hmx_trace_output_file_maxsize, hmx_max, 0),
    TEXT("net.hmx.trace.output.file.dir", net_hmx_trace_output_file_dir, "."),
    FLAG("net.hmx.trace.output.setlevelonly", net_hmx_trace_output_setlevelonly, sw, 0),
    FLAG("net.hmx.trace.output.buffered", net_hmx_trace_output_buffered, sw, 0),
    FLAG("net.hmx.trace.output.console", net_hmx_trace_output_console, sw, 0),
    FLAG("net.cli.trace.output.src.line.and.file", net_cli_trace_output_src_line_and_file, sw, 0),
    FLAG("net.cli.trace.output.dump.mem.fw", net_cli_trace_output_dump_mem_fw, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.ddb", net_cli_trace_output_dump_mem_ddb, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.fw.cmp.inst", net_cli_trace_output_dump_mem_fw_cmp_inst, number, 0),
    FLAG("net.cli.trace.output.dump.mem.portal", net_cli_trace_output_dump_mem_portal, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.node", net_cli_trace_output_dump_mem_node, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.chip", net_cli_trace_output_dump_mem_chip, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.params", net_cli_trace_output_dump_mem_params, sw, 1),
    FLAG("net.cli.trace.output.dump.mem.portentry", net_cli_trace_output_dump_mem_portentry, sw, 1),
    {"net.cli.trace.output.dump.mem.bootcode", kind::check_only, 0, 0, nullptr},
    FLAG("net.cli.trace.generic.params.00", net_cli_trace_generic_params_00, sw, 0),
    FLAG("net.cli.trace.generic.params.01", net_cli_trace_generic_params_01, sw, 0),
    FLAG("net.cli.trace.generic.params.02", net_cli_trace_generic_params_02, sw, 0),
    FLAG("net.cli.trace.generic.params.03", net_cli_trace_generic_params_03, sw, 0),
    FLAG("net.cli.trace.generic.params.04", net_cli_trace_generic_params_04, sw, 0),
    FLAG("net.cli.trace.generic.params.05", net_cli_trace_generic_params_05, sw, 0),
    FLAG("net.cli.trace.generic.params.06", net_cli_trace_generic_params_06, sw, 0),
    FLAG("net.cli.trace.generic.params.07", net_cli_trace_generic_params_07, sw, 0),
    FLAG("net.cli.trace.generic.params.08", net_cli_trace_generic_params_08, sw, 0),
    FLAG("net.cli.trace.generic.params.09", net_cli_trace_generic_params_09, sw, 0),
    FLAG("net.cli.trace.generic.params.10", net_cli_trace_generic_params_10, sw, 0),
    TEXT("net.cli.trace.generic.params.20", net_cli_trace_generic_params_20, ""),
    TEXT("net.cli.trace.generic.params.21", net_cli_trace_generic_params_21, ""),
    TEXT("net.cli.trace.generic.params.22", net_cli_trace_generic_params_22, ""),
    TEXT("net.cli.trace.generic.params.23", net_cli_trace_generic_params_23, ""),
    TEXT("net.cli.trace.generic.params.24", net_cli_trace_generic_params_24, ""),
    TEXT("net.cli.trace.generic.params.25", net_cli_trace_generic_params_25, ""),
    TEXT("net.cli.trace.generic.params.26", net_cli_trace_generic_params_26, ""),
    TEXT("net.cli.trace.generic.params.27", net_cli_trace_generic_params_27, ""),
    TEXT("net.cli.trace.generic.params.28", net_cli_trace_generic_params_28, ""),
    TEXT("net.cli.trace.generic.params.29", net_cli_trace_generic_params_29, ""),
    // Fields no key sets: only their defaults live here.
    FLAG(nullptr, net_cli_cfg_active, plain, 0),
    TEXT(nullptr, reserved_dir, "."),
    FLAG(nullptr, menu_item, plain, 0),
};
#undef FLAG
#undef TEXT

constexpr std::size_t count_keys() {
    std::size_t n = 0;
    for (const key_row &row : kKeys) n += row.key != nullptr;
    return n;
}
static_assert(count_keys() == 55, "55 configuration keys");

const key_row *find_key(const char *name) {
    for (const key_row &row : kKeys)
        if (row.key != nullptr && std::strcmp(row.key, name) == 0) return &row;
    return nullptr;
}

// Warned before the field is written, so it is routed under the settings in
// force before this entry. The observer gets it as the console shows it.
void warn(trace_context *ctx, const name_value_entry &e, const cfgu_observer *obs) {
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_set_trace_cfg_values", 100,
                       "Suspected value for tag: \"%s\"\n", e.name);
    if (obs == nullptr || obs->finding == nullptr) return;
    char message[UTRACE_PATH_MAX + 64];
    std::snprintf(message, sizeof message, "Warning: Suspected value for tag: \"%.256s\"", e.name);
    tell(obs, e.line, e.name, message);
}

void apply(trace_context *ctx, const key_row &row, const name_value_entry &e, const cfgu_observer *obs) {
    char *at = reinterpret_cast<char *>(&ctx->trace_cfg) + row.offset;
    cfg_flag *flag = reinterpret_cast<cfg_flag *>(at);
    cfg_text *text = reinterpret_cast<cfg_text *>(at);
    switch (row.k) {
    case kind::sw: {
        const int on = cfgu_is_true(e.value);
        if (!on && !cfgu_is_false(e.value)) warn(ctx, e, obs);
        flag->value = on;
        flag->active = 1;
        break;
    }
    case kind::check_only:
        if (!cfgu_is_true(e.value) && !cfgu_is_false(e.value)) warn(ctx, e, obs);
        return;
    case kind::number:
    case kind::hmx_max: {
        if (!cfgu_is_number(e.value)) warn(ctx, e, obs);
        std::int32_t v = cfgu_to_int32(e.value);
        if (row.k == kind::hmx_max && v == 0) v = ARCHIVE_SIZE_UNLIMITED;
        flag->value = v;
        flag->active = 1;
        break;
    }
    case kind::text:
        if (!cfgu_is_set(e.value)) warn(ctx, e, obs);
        std::strncpy(text->value, e.value, UTRACE_PATH_MAX);
        text->value[UTRACE_PATH_MAX] = '\0';
        text->active = 1;
        break;
    case kind::plain:
        return; // no key reaches such a row
    }
    if (obs != nullptr && obs->setting != nullptr) obs->setting(obs->user, row.offset, e.line);
}

} // namespace

void cfgu_set_defaults(trace_cfg *cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    for (const key_row &row : kKeys) {
        char *at = reinterpret_cast<char *>(cfg) + row.offset;
        switch (row.k) {
        case kind::sw:
        case kind::number:
        case kind::hmx_max:
            reinterpret_cast<cfg_flag *>(at)->value = row.number;
            break;
        case kind::plain:
            std::memcpy(at, &row.number, sizeof row.number);
            break;
        case kind::text:
            std::snprintf(reinterpret_cast<cfg_text *>(at)->value, sizeof(cfg_text{}.value), "%s", row.text);
            break;
        case kind::check_only:
            break;
        }
    }
}

int cfgu_set_trace_cfg_values(trace_context *ctx, const name_value_list *list) {
    return cfgu_apply_config(ctx, list, nullptr);
}

int cfgu_apply_config(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs) {
    ctx->trace_cfg.net_cli_cfg_active = 1;
    for (std::uint64_t i = 0; i < list->count; ++i) {
        const name_value_entry &e = list->items[i];
        if (const key_row *row = find_key(e.name))
            apply(ctx, *row, e, obs);
        else
            warn(ctx, e, obs);
    }
    cfgu_show_trace_struct(ctx);
    if (obs != nullptr && obs->report != nullptr) obs->report(obs->user, &ctx->trace_cfg);
    cfgu_compose_trace_path(ctx);
    return 0;
}

void cfgu_compose_trace_path(trace_context *ctx) {
    trace_cfg &c = ctx->trace_cfg;
    // A system-log destination is a name, not a path: it stays as given,
    // the field zero-filled after it as a composed path's is.
    if (zbsys_parse(c.net_cli_trace_output_file_filename.value, nullptr)) {
        char *v = c.net_cli_trace_output_file_filename.value;
        const std::size_t n = strnlen(v, sizeof c.net_cli_trace_output_file_filename.value);
        std::memset(v + n, 0, sizeof c.net_cli_trace_output_file_filename.value - n);
        return;
    }
    const char *dir = c.net_cli_trace_output_file_dir.value;
    if (std::strcmp(dir, "") == 0 || std::strcmp(dir, ".") == 0 || std::strcmp(dir, "\\.") == 0 ||
        std::strcmp(dir, "/.") == 0)
        dir = zbos_wip();

    const char *name = c.net_cli_trace_output_file_filename.value;
    const char first = name[0] == zbos_foreign_sep ? zbos_sep : name[0];
    const char head[3] = {first, first ? name[1] : '\0', '\0'};
    char path[2 * UTRACE_PATH_MAX + 1];
    // A name that is already absolute is used as it stands.
    if (zbos_is_absolute(head)) {
        std::memcpy(path, name, std::strlen(name) + 1);
    } else {
        join_path(path, sizeof path, dir, name);
    }
    for (char *p = path; *p != '\0'; ++p)
        if (*p == zbos_foreign_sep) *p = zbos_sep;

    std::memset(c.net_cli_trace_output_file_filename.value, 0, sizeof c.net_cli_trace_output_file_filename.value);
    std::memcpy(c.net_cli_trace_output_file_filename.value, path, strnlen(path, UTRACE_PATH_MAX));
}

// ---------------------------------------------------------------- configuration step

int cfgu_configure(trace_context *ctx, const char *name, const cfgu_observer *obs) {
    // The call site is the entry point's, whose step this is.
    static const char kFn[] = "zbtrace_set_config_info";
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Installation dir : %s\n", zbos_install_dir());
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Working dir      : %s\n", zbos_wip());

    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    const std::size_t bytes = static_cast<std::size_t>(list.capacity * list.entry_size);
    list.items = static_cast<name_value_entry *>(cfgu_alloc(bytes));
    if (list.items == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(list.items, 0, bytes);

    char path[UTRACE_PATH_MAX + 1] = {};
    cfgu_locate(name, path, obs);

    int result = 1;
    if (cfgu_read_config(ctx, path, &list, obs) != 0) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 700, "Unable to open %s\n", path);
    } else {
        if (!ctx->config_notice_off)
            utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 0, "Using config file: %s\n", path);
        cfgu_apply_config(ctx, &list, obs);
        result = 0;
    }
    cfgu_free_name_value_list(&list);
    cfgu_release(list.items);
    return result;
}

// ---------------------------------------------------------------- report

void cfgu_show_trace_struct(trace_context *ctx) {
    if (!utrace_passes(ctx, 700)) return; // nothing to render
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&ctx->trace_cfg, i, line, sizeof line);
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_show_trace_struct", 700, "%s", line);
    }
}
