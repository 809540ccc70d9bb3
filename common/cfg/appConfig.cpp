// appConfig.cpp - configuration file search, reader, settings application, report.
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

// The working directory as the configuration step reads it, in a buffer of
// its own; "" when it cannot be read or represented.
class work_dir {
public:
    work_dir() : buf_(static_cast<char *>(std::malloc(zbos_cwd_max))) {
        if (buf_ != nullptr && zbos_cwd(buf_, zbos_cwd_max) != 0) buf_[0] = '\0';
    }
    ~work_dir() { std::free(buf_); }
    work_dir(const work_dir &) = delete;
    work_dir &operator=(const work_dir &) = delete;
    const char *text() const { return buf_ != nullptr ? buf_ : ""; }

private:
    char *buf_;
};

// The files of one search passed over for a reason that is reported, so
// that each is named once even when a later candidate is the same file.
struct passed_over {
    zbos_file_id ids[3];
    int count = 0;
    bool first_time(const zbos_file_id &id) {
        for (int i = 0; i < count; ++i)
            if (ids[i].volume == id.volume && ids[i].index == id.index) return false;
        if (count < 3) ids[count++] = id;
        return true;
    }
};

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

// Opens a configuration file that may be read: a regular file and, while
// the process is elevated, one that only the superuser or the effective
// user can have written or put at its name, judged by the open file itself
// (and the directory it was opened from) and read from it. 0 and the
// stream in *out, or the reason it is passed over; ctx (may be null) hears
// of each file an elevated process refuses, once per `seen`.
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

// The search in the working directory wd ("" when unknown: "." stands for
// it), dir, then "."; the stream of the file found is kept open in *keep
// when keep is given, else closed.
int search(trace_context *ctx, const char *wd, const char *dir, const char *name, char *found_path,
           const cfgu_observer *obs, std::FILE **keep) {
    const char *const dirs[] = {wd[0] != '\0' ? wd : ".", dir, "."};
    // A full path names one file; joining it to a directory would name another.
    const bool full = zbos_is_full_path(name) != 0;
    passed_over seen;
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
        if (n <= UTRACE_PATH_MAX) reason = open_config(ctx, candidate, &f, &seen);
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

const char *install_dir_or_dot() {
    const char *dir = zbos_install_dir();
    return dir[0] != '\0' ? dir : ".";
}

} // namespace

int cfgu_find_config_file(const char *dir, const char *name, char *found_path, const cfgu_observer *obs) {
    const work_dir wd;
    return search(nullptr, wd.text(), dir, name, found_path, obs, nullptr);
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
    return search(nullptr, wd.text(), install_dir_or_dot(), name, found_path, obs, nullptr);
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
// Reading stops after CFGU_READ_LIMIT bytes: a line that crosses the bound
// is dropped whole.
class line_reader {
public:
    explicit line_reader(std::FILE *f) : f_(f) {
        // A UTF-8 byte-order mark at the very start is no part of the text.
        if (fill() >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) taken_ = pos_ = 3;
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
        return !stopped_;
    }

    // Whether the file went on past the bound.
    bool stopped() const { return stopped_; }

private:
    std::size_t fill() {
        // One byte past the bound tells whether there is more.
        const std::size_t room = static_cast<std::size_t>(CFGU_READ_LIMIT) + 1 - read_;
        pos_ = 0;
        len_ = room == 0 ? 0 : std::fread(buf_, 1, room < sizeof buf_ ? room : sizeof buf_, f_);
        read_ += len_;
        return len_;
    }
    int get() {
        if (pos_ == len_ && fill() == 0) return EOF;
        if (taken_ == CFGU_READ_LIMIT) {
            stopped_ = true;
            return EOF;
        }
        ++taken_;
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    std::FILE *f_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the file
    std::uint64_t taken_ = 0; // bytes handed out as text
    bool stopped_ = false;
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

namespace {

// Reads the open file f, named path, into list, and closes it.
void read_stream(trace_context *ctx, const char *path, std::FILE *f, name_value_list *list,
                 const cfgu_observer *obs) {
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
        if (list->count + 1 >= list->capacity) {
            // 250 entries, then 350, then doubling, so that loading a long
            // file stays linear.
            const std::uint64_t add = list->capacity > CFGU_LIST_CAPACITY ? list->capacity : list->grow_by;
            cfgu_grow_name_value_list(list, list->capacity + add);
        }
        list->items[list->count++] = entry;
    }
    std::fclose(f);
    if (reader.stopped())
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 100,
                           "Configuration file %s: reading stopped at %llu bytes\n", path,
                           static_cast<unsigned long long>(CFGU_READ_LIMIT));
}

int unable_to_open(trace_context *ctx, const char *path) {
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 700, "Unable to open %s\n", path);
    return 1000;
}

} // namespace

int cfgu_read_config_file(trace_context *ctx, const char *path, name_value_list *list, const cfgu_observer *obs) {
    std::FILE *f = nullptr;
    if (open_config(nullptr, path, &f, nullptr) != 0) return unable_to_open(ctx, path);
    read_stream(ctx, path, f, list, obs);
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
    tell(obs, e.line, e.name, message);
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

bool stands_for_work_dir(const char *dir) {
    return std::strcmp(dir, "") == 0 || std::strcmp(dir, ".") == 0 || std::strcmp(dir, "\\.") == 0 ||
           std::strcmp(dir, "/.") == 0;
}

void normalise_separators(char *p) {
    for (; *p != '\0'; ++p)
        if (*p == zbos_foreign_sep) *p = zbos_sep;
}

// The trace file path from the directory and name settings, with the
// working directory wd ("" when unknown). A relative directory is joined to
// wd when the joined path and its archive name both fit in 260 characters,
// so that the file stays where it is when the host changes directory;
// otherwise it stays relative. A path that does not fit even so is
// refused: the name is left empty.
void compose(trace_context *ctx, const char *wd) {
    trace_cfg &c = ctx->trace_cfg;
    cfg_text &out = c.net_cli_trace_output_file_filename;
    // A system-log destination is a name, not a path: it stays as given,
    // the field zero-filled after it as a composed path's is.
    if (zbsys_parse(out.value, nullptr)) {
        const std::size_t n = strnlen(out.value, sizeof out.value);
        std::memset(out.value + n, 0, sizeof out.value - n);
        return;
    }
    const char *name = out.value;
    const char first = name[0] == zbos_foreign_sep ? zbos_sep : name[0];
    const char head[3] = {first, first ? name[1] : '\0', '\0'};
    char path[2 * UTRACE_PATH_MAX + 2];
    std::size_t len = 0;
    if (zbos_is_rooted(head)) {
        // A name that is already absolute is used as it stands.
        len = std::strlen(name);
        std::memcpy(path, name, len + 1);
    } else {
        const bool here = stands_for_work_dir(c.net_cli_trace_output_file_dir.value);
        char dir[UTRACE_PATH_MAX + 1];
        std::snprintf(dir, sizeof dir, "%s", here ? "." : c.net_cli_trace_output_file_dir.value);
        normalise_separators(dir);
        len = join_path(path, sizeof path, dir, name);
        if (wd[0] != '\0' && (here || zbos_is_full_path(dir) == 0)) {
            char base[UTRACE_PATH_MAX + 1];
            char joined[2 * UTRACE_PATH_MAX + 2];
            const bool based =
                here ? std::snprintf(base, sizeof base, "%s", wd) < static_cast<int>(sizeof base)
                     : zbos_join_cwd(wd, dir, base, sizeof base) == 0;
            const std::size_t n = based ? join_path(joined, sizeof joined, base, name) : 0;
            const std::size_t ext = std::strlen(c.net_cli_trace_output_file_archive_filename_extension.value);
            if (based && n <= UTRACE_PATH_MAX && n + 1 + ext <= UTRACE_PATH_MAX) {
                std::memcpy(path, joined, n + 1);
                len = n;
            }
        }
    }
    normalise_separators(path);
    std::memset(out.value, 0, sizeof out.value);
    if (len > UTRACE_PATH_MAX) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_set_trace_cfg_values", 50,
                           "Suspected file name: %s\n", path);
        return;
    }
    std::memcpy(out.value, path, len);
}

void apply_list(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs, const char *wd) {
    ctx->trace_cfg.net_cli_cfg_active = 1;
    for (std::uint64_t i = 0; i < list->count; ++i) {
        const name_value_entry &e = list->items[i];
        if (const cfgu_key *row = cfgu_find_key(e.name))
            apply(ctx, *row, e, obs);
        else
            warn(ctx, e, obs);
    }
    cfgu_show_trace_struct(ctx);
    if (obs != nullptr && obs->report != nullptr) obs->report(obs->user, &ctx->trace_cfg);
    compose(ctx, wd);
}

} // namespace

int cfgu_set_trace_cfg_values(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs) {
    const work_dir wd;
    apply_list(ctx, list, obs, wd.text());
    return 0;
}

void cfgu_compose_trace_path(trace_context *ctx) {
    const work_dir wd;
    compose(ctx, wd.text());
}

// ---------------------------------------------------------------- configuration step

int cfgu_configure(trace_context *ctx, const char *name, const cfgu_observer *obs) {
    // The call site is the entry point's, whose step this is.
    static const char kFn[] = "zbtrace_set_config_info";
    // One reading of the working directory serves the notice, the search
    // and the trace file path alike.
    const work_dir wd;
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Installation dir : %s\n", zbos_install_dir());
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Working dir      : %s\n", wd.text());

    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    const std::size_t bytes = static_cast<std::size_t>(list.capacity * list.entry_size);
    list.items = static_cast<name_value_entry *>(cfgu_alloc(bytes));
    if (list.items == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(list.items, 0, bytes);

    char path[UTRACE_PATH_MAX + 1] = {};
    std::FILE *found = nullptr;
    search(ctx, wd.text(), install_dir_or_dot(), name, path, obs, &found);

    int result = 1;
    if (found == nullptr) {
        // Nothing found: the reader's report for "", then the step's own.
        unable_to_open(ctx, path);
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 700, "Unable to open %s\n", path);
    } else {
        read_stream(ctx, path, found, &list, obs);
        if (!ctx->config_notice_off)
            utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 0, "Using config file: %s\n", path);
        apply_list(ctx, &list, obs, wd.text());
        result = 0;
    }
    cfgu_free_name_value_list(&list);
    cfgu_release(list.items);
    return result;
}

// ---------------------------------------------------------------- report

void cfgu_show_trace_struct(trace_context *ctx) {
    if (zbtrace_filter(ctx, 700) == 0) return; // nothing to render
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&ctx->trace_cfg, i, line, sizeof line);
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_show_trace_struct", 700, "%s", line);
    }
}
