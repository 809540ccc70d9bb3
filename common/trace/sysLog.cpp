// sysLog.cpp - the system's own log as the trace file's destination: the
// names that choose it, the journal entry, the syslog line and the event of
// one record, and the reports of records that could not be delivered.
#include "sysLog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "../os/zbos.h"
#include "../os/zbos_syslog.h"
#include "../state/zbstate.h"
#include "record.h"
#include "syslogEscape.h"
#include "traceFile.h"

namespace {

const char kJournalSocket[] = "/run/systemd/journal/socket";
const char kSyslogSocket[] = "/dev/log";

// ---------------------------------------------------------------- names

struct facility_name {
    const char *name;
    int code;
};
const facility_name kFacilities[] = {
    {"user", 1},     {"daemon", 3},   {"local0", 16}, {"local1", 17}, {"local2", 18},
    {"local3", 19},  {"local4", 20},  {"local5", 21}, {"local6", 22}, {"local7", 23},
};

constexpr std::size_t kSourceMax = 64;

bool starts_with(const char *s, const char *prefix, std::size_t n) { return std::strncmp(s, prefix, n) == 0; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The source of "eventlog:..." without the blanks around it: its offset in
// s and its length.
std::size_t trimmed_source(const char *s, std::size_t *len) {
    std::size_t lead = 0;
    while (is_blank(s[lead])) ++lead;
    std::size_t end = std::strlen(s);
    while (end > lead && is_blank(s[end - 1])) --end;
    *len = end - lead;
    return lead;
}

// The names of the logs themselves: a source of that name would be the
// log's own key.
const char *const kLogNames[] = {"Application", "Security", "System"};

bool same_ignoring_case(const char *a, std::size_t n, const char *b) {
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Length of the well-formed UTF-8 character at s[i] (n bytes in all), 0
// when the bytes there are not one.
std::size_t utf8_char(const unsigned char *s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return 0;
    const unsigned char d = s[i + 1];
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
        return 0;
    return len;
}

// 1 when the source holds a control character as Windows will read it:
// C0, DEL, and C1, which is U+0080..U+009F in UTF-8 and the bytes
// 0x80..0x9F of a text that is not UTF-8 (taken as Latin-1).
bool has_control(const char *text, std::size_t n) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    bool utf8 = true;
    for (std::size_t i = 0, len; utf8 && i < n; i += len) utf8 = (len = utf8_char(s, i, n)) != 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if (c < 0x20 || c == 0x7F) return true;
        if (utf8 ? c == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F : c >= 0x80 && c <= 0x9F)
            return true;
    }
    return false;
}

// A context's destination is kept in its private state, cleared by every
// initialisation; the callers hold the context's lock.
zbsys_kind kind_of(const trace_context *ctx) {
    const zb_ctx_state *st = zb_state_of(ctx);
    return st != nullptr ? static_cast<zbsys_kind>(st->dest) : zbsys_kind::none;
}
int facility_of(const trace_context *ctx) {
    const zb_ctx_state *st = zb_state_of(ctx);
    return st != nullptr ? st->facility : 0;
}

// ---------------------------------------------------------------- channels

zb_sys_channel &channel(zbsys_kind k) { return k == zbsys_kind::journal ? zb_proc.journal : zb_proc.syslog; }
const char *path_of(const zb_sys_channel &ch, zbsys_kind k) {
    if (ch.path[0] != '\0') return ch.path;
    return k == zbsys_kind::journal ? kJournalSocket : kSyslogSocket;
}

void make_socket(zb_sys_channel &ch) {
    if (zbos_dgram_socket(&ch.sock) == 0 && zb_proc.sys_send_buffer > 0)
        zbos_dgram_set_send_buffer(ch.sock, zb_proc.sys_send_buffer);
}
void make_journal_socket() { make_socket(zb_proc.journal); }
void make_syslog_socket() { make_socket(zb_proc.syslog); }

int socket_of(zbsys_kind k) {
    zb_sys_channel &ch = channel(k);
    zbos_run_once(&ch.open_once, k == zbsys_kind::journal ? make_journal_socket : make_syslog_socket);
    return ch.sock;
}

// The program's name as it is: its executable's base name (cut to 255
// bytes), "zozazoru" when the system does not say.
void make_ident() {
    char exe[1024];
    char *id = zb_proc.ident;
    std::size_t n = 0;
    if (zbos_exe_name(exe, sizeof exe) == 0) {
        n = strnlen(exe, sizeof zb_proc.ident - 1);
        std::memcpy(id, exe, n);
    }
    if (n == 0) std::memcpy(id, "zozazoru", n = 8);
    id[n] = '\0';
}

// The process id where the daemon expects it: always in the syslog header
// of a host's records; with zbsys_set_identity, as it says.
bool syslog_pid() { return zb_proc.tag_pid != 0; }
bool journal_pid() { return zb_proc.tag_pid == 1; }

// ---------------------------------------------------------------- assembly

// Bytes put into a fixed buffer; what does not fit is cut and remembered.
struct writer {
    char *buf;
    std::size_t cap;
    std::size_t len = 0;
    bool cut = false;

    std::size_t room() const { return cap - len; }
    void put(const char *s, std::size_t n) {
        if (n > room()) {
            n = room();
            cut = true;
        }
        std::memcpy(buf + len, s, n);
        len += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
};

// One field of the native journal protocol: "NAME=value\n", or, for a value
// with a line feed in it, the name, a line feed, the value's length as 64-bit
// little-endian, the value and a line feed. The value is cut to what room
// leaves after the framing.
void journal_field(writer &w, const char *name, const char *value, std::size_t n) {
    const std::size_t name_len = std::strlen(name);
    const bool binary = std::memchr(value, '\n', n) != nullptr;
    const std::size_t frame = name_len + (binary ? 1 + 8 + 1 : 1 + 1);
    if (w.room() <= frame) {
        w.cut = true;
        return;
    }
    if (n > w.room() - frame) n = w.room() - frame;
    w.put(name, name_len);
    if (binary) {
        char size[9] = {'\n'};
        for (int i = 0; i < 8; ++i) size[1 + i] = static_cast<char>((static_cast<unsigned long long>(n) >> (8 * i)) & 0xFF);
        w.put(size, 9);
    } else {
        w.put("=", 1);
    }
    w.put(value, n);
    w.put("\n", 1);
}

void journal_number(writer &w, const char *name, long v) {
    char t[24];
    const int n = std::snprintf(t, sizeof t, "%ld", v);
    journal_field(w, name, t, static_cast<std::size_t>(n));
}

// A record as the destinations take it: the text without a line feed at its
// end (every destination ends its entry itself).
struct dest_record {
    const utrace_record &r;
    std::size_t len;
};

// The entry of one record: MESSAGE is the text alone; the level, the call
// site and the program are fields of their own. The call site's names are
// the first to be cut when the entry does not fit.
std::size_t journal_entry(const dest_record &d, char *buf, std::size_t cap) {
    const utrace_record &r = d.r;
    writer w{buf, cap};
    journal_number(w, "PRIORITY", zbsys_priority(r.level));
    journal_number(w, "ZBTRACE_LEVEL", r.level);
    const char *id = zbsys_journal_ident();
    journal_field(w, "SYSLOG_IDENTIFIER", id, std::strlen(id));
    if (journal_pid()) journal_number(w, "SYSLOG_PID", static_cast<long>(zbos_process_id()));
    journal_number(w, "CODE_LINE", r.line);
    // What the call site's names need at most is kept back for them.
    const std::size_t file_len = r.file != nullptr ? std::strlen(r.file) : 0;
    const std::size_t fn_len = r.fn != nullptr ? std::strlen(r.fn) : 0;
    std::size_t keep = (file_len != 0 ? 32 + file_len : 0) + (fn_len != 0 ? 32 + fn_len : 0);
    if (keep > w.room() / 4) keep = w.room() / 4;
    writer msg{buf + w.len, w.room() - keep};
    journal_field(msg, "MESSAGE", r.text, d.len);
    w.len += msg.len;
    if (file_len != 0) journal_field(w, "CODE_FILE", r.file, file_len);
    if (fn_len != 0) journal_field(w, "CODE_FUNC", r.fn, fn_len);
    return w.len;
}

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Label, text and, with the call-site switch, the suffix: what the syslog
// line and the event carry after their own headers.
// The call site's names are whole here: the record's size limit cuts them.
void record_body(writer &w, const dest_record &d) {
    const utrace_record &r = d.r;
    if (!r.raw) {
        w.put(utrace_level_classes[utrace_level_class_index(r.level)].label);
        w.put(" ", 1);
    }
    w.put(r.text, d.len);
    if (r.suffix != nullptr) {
        const std::size_t n = utrace_suffix_text(w.buf + w.len, w.room(), r.line, r.file, r.fn, UTRACE_NAME_WHOLE);
        if (n > w.room()) {
            w.len = w.cap;
            w.cut = true;
        } else {
            w.len += n;
        }
    }
}

// A cut record ends in the mark, after the last whole UTF-8 sequence.
void mark_cut(writer &w) {
    const std::size_t mark = sizeof ZBSYS_CUT_MARK - 1;
    std::size_t keep = w.len > w.cap - mark ? w.cap - mark : w.len;
    while (keep > 0 && (static_cast<unsigned char>(w.buf[keep]) & 0xC0) == 0x80) --keep;
    std::memcpy(w.buf + keep, ZBSYS_CUT_MARK, mark);
    w.len = keep + mark;
}

// "<PRI>Mmm dd hh:mm:ss TAG[PID]: MSG", without a host name: readers of the
// local socket put in their own, and would take one here for the tag.
std::size_t syslog_line(const dest_record &d, int facility, char *buf, std::size_t cap) {
    const utrace_record &r = d.r;
    if (cap > ZBSYS_SYSLOG_MAX) cap = ZBSYS_SYSLOG_MAX;
    writer w{buf, cap};
    char head[128];
    const std::time_t now = zb_proc.clock ? zb_proc.clock() : std::time(nullptr);
    std::tm tm;
    if (zbos_local_time(now, &tm) != 0) std::memset(&tm, 0, sizeof tm);
    char id[40];
    char pid[24] = "";
    if (syslog_pid()) std::snprintf(pid, sizeof pid, "[%lu]", zbos_process_id());
    const int n = std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s%s: ",
                                facility * 8 + zbsys_priority(r.level), kMonths[tm.tm_mon % 12], tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec, zbsys_syslog_ident(id, sizeof id), pid);
    w.put(head, static_cast<std::size_t>(n));
    record_body(w, d);
    return zbsys_escape_line(buf, w.len, w.cut, w.cap);
}

// ---------------------------------------------------------------- delivery

const char *reason_text(int err) {
    switch (err) {
    case ENOENT: return "no socket there";
    case ECONNREFUSED: return "no daemon reads it";
    case EACCES: return "permission denied";
    case ENAMETOOLONG: return "the path is too long for a socket";
    case EMSGSIZE: return "the record is too large";
    default: return "the system refused the record";
    }
}

// Sends one datagram of the channel, connecting first where it is not
// connected, and once more after the reader went away (a restarted daemon
// has a new socket under the same name). A journal entry too large for a
// datagram goes as a sealed memory file.
int channel_send(zbsys_kind k, const char *buf, std::size_t n) {
    zb_sys_channel &ch = channel(k);
    const int sock = socket_of(k);
    if (sock < 0) return EMFILE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ch.connected.load(std::memory_order_acquire)) {
            const int e = zbos_dgram_connect(sock, path_of(ch, k));
            if (e != 0) return e;
            ch.connected.store(true, std::memory_order_release);
        }
        int e = zbos_dgram_send(sock, buf, n, ZBSYS_WAIT_MS);
        if (e == EMSGSIZE && k == zbsys_kind::journal) e = zbos_dgram_send_sealed(sock, buf, n, ZBSYS_WAIT_MS);
        if (e != ECONNREFUSED && e != ENOTCONN && e != ECONNRESET && e != EDESTADDRREQ) return e;
        ch.connected.store(false, std::memory_order_release);
    }
    return ECONNREFUSED;
}

// After a send: a success says how many records were lost before it; a
// failure counts the record, and says why once (a full queue only counts:
// the next record that goes through says how many were lost).
void account(std::atomic<unsigned> &dropped, std::atomic<bool> &down, std::atomic<bool> *stream, int err,
             const char *where, char *note, std::size_t size, const char *why) {
    if (err == 0) {
        const unsigned lost = dropped.exchange(0);
        down.store(false);
        if (lost != 0) std::snprintf(note, size, "Unable to write to %s: %u records dropped\n", where, lost);
        return;
    }
    dropped.fetch_add(1);
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == EPROTOTYPE && stream != nullptr) {
        if (!stream->exchange(true))
            std::snprintf(note, size, "Unable to write to %s: a stream socket, and records go out as datagrams only\n",
                          where);
        return;
    }
    if (!down.exchange(true)) std::snprintf(note, size, "Unable to write to %s: %s\n", where, why);
}

int event_type(int level) {
    if (level == 50) return ZBOS_EVENT_ERROR;
    if (level == 100) return ZBOS_EVENT_WARNING;
    return ZBOS_EVENT_INFO;
}

// The handle of a source, opened on its first record and kept.
void *event_source(const char *name, std::size_t n, int *err) {
    *err = 0;
    void *h = nullptr;
    zbos_mutex_lock(&zb_proc.event_lock);
    zb_event_source *free_slot = nullptr;
    for (zb_event_source &s : zb_proc.event_sources) {
        if (s.handle != nullptr && std::strlen(s.name) == n && std::memcmp(s.name, name, n) == 0) {
            h = s.handle;
            break;
        }
        if (s.handle == nullptr && free_slot == nullptr) free_slot = &s;
    }
    if (h == nullptr) {
        char source[kSourceMax + 1];
        std::memcpy(source, name, n);
        source[n] = '\0';
        *err = zbos_eventlog_open(source, &h);
        if (h != nullptr && free_slot != nullptr) {
            std::memcpy(free_slot->name, source, n + 1);
            free_slot->handle = h;
        }
    }
    zbos_mutex_unlock(&zb_proc.event_lock);
    return h;
}

void send_event(trace_context *ctx, const dest_record &r, char *scratch, std::size_t cap, char *note,
                std::size_t note_size) {
    zbsys_dest d;
    const char *name = ctx->trace_cfg.net_cli_trace_output_file_filename.value;
    zbsys_parse(name, &d);
    writer w{scratch, cap - 1};
    record_body(w, r);
    if (w.cut) mark_cut(w);
    scratch[w.len] = '\0';
    int err = 0;
    void *h = event_source(d.source, d.source_len, &err);
    if (h != nullptr) err = zbos_eventlog_report(h, event_type(r.r.level), scratch);
    char why[256];
    zbos_eventlog_error_text(err, why, sizeof why);
    account(zb_proc.event_dropped, zb_proc.event_down_reported, nullptr, err == 0 ? 0 : EIO, name, note,
            note_size, why);
}

} // namespace

// ---------------------------------------------------------------- interface

const char *zbsys_source_fault(const char *s, std::size_t n) {
    if (n == 0) return "is empty";
    if (n > kSourceMax) return "is over 64 characters";
    if (s[0] == ' ' || s[n - 1] == ' ') return "starts or ends with a blank";
    if (s[0] == '.' || s[n - 1] == '.') return "starts or ends with a dot";
    if (has_control(s, n)) return "holds a control character";
    static const char kForbidden[] = "\\/:*?\"<>|";
    for (std::size_t i = 0; i < n; ++i)
        if (std::memchr(kForbidden, s[i], sizeof kForbidden - 1) != nullptr) return "holds one of \\ / : * ? \" < > |";
    for (const char *log : kLogNames)
        if (same_ignoring_case(s, n, log)) return "is a log's own name (Application, Security, System)";
    return nullptr;
}


int zbsys_parse(const char *name, zbsys_dest *out) {
    zbsys_dest d = {zbsys_kind::none, 0, nullptr, 0};
    if (std::strcmp(name, "journal:") == 0) {
        d.kind = zbsys_kind::journal;
    } else if (starts_with(name, "syslog:", 7)) {
        const char *f = name + 7;
        if (*f == '\0') {
            d.kind = zbsys_kind::syslog;
            d.facility = ZBSYS_FACILITY_USER;
        }
        for (const facility_name &fac : kFacilities)
            if (std::strcmp(f, fac.name) == 0) {
                d.kind = zbsys_kind::syslog;
                d.facility = fac.code;
            }
    } else if (starts_with(name, "eventlog:", 9)) {
        // Blanks around the source are dropped (check reports them).
        const char *s = name + 9;
        std::size_t len;
        const std::size_t at = trimmed_source(s, &len);
        if (len == 0) {
            d.kind = zbsys_kind::eventlog;
            d.source = ZBSYS_DEFAULT_SOURCE;
            d.source_len = sizeof ZBSYS_DEFAULT_SOURCE - 1;
        } else if (zbsys_source_fault(s + at, len) == nullptr) {
            d.kind = zbsys_kind::eventlog;
            d.source = s + at;
            d.source_len = len;
        }
    }
    if (d.kind == zbsys_kind::none) return 0;
    if (out != nullptr) *out = d;
    return 1;
}

int zbsys_available(const zbsys_dest &d) {
    switch (d.kind) {
    case zbsys_kind::journal:
    case zbsys_kind::syslog: return zbos_has_sockets;
    case zbsys_kind::eventlog: return zbos_has_eventlog;
    case zbsys_kind::none: break;
    }
    return 0;
}

const char *zbsys_problem(const char *name, char *buf, std::size_t size) {
    zbsys_dest d;
    if (zbsys_parse(name, &d)) {
        if (!zbsys_available(d)) {
            std::snprintf(buf, size, "%s is a destination of %s only; here it cannot be opened", name,
                          d.kind == zbsys_kind::eventlog ? "Windows" : "Linux");
            return buf;
        }
        const std::size_t given = d.kind == zbsys_kind::eventlog && std::strlen(name) > 9 ? std::strlen(name) - 9 : 0;
        if (given == 0 || d.source_len == given) return nullptr;
        std::snprintf(buf, size, "%s: the blanks around the source are dropped; records go to the source %.*s", name,
                      static_cast<int>(d.source_len), d.source);
        return buf;
    }
    // A scheme is a word of two letters or more before the first colon (one
    // letter is a drive); a name with a separator before it is a path.
    std::size_t n = 0;
    while ((name[n] >= 'a' && name[n] <= 'z') || (name[n] >= 'A' && name[n] <= 'Z')) ++n;
    if (n < 2 || name[n] != ':') return nullptr;
    char source[128];
    const char *what = nullptr;
    if (starts_with(name, "syslog:", 7)) {
        what = "its facility is none of user, daemon, local0 to local7";
    } else if (starts_with(name, "eventlog:", 9)) {
        std::size_t len;
        const std::size_t at = trimmed_source(name + 9, &len);
        std::snprintf(source, sizeof source, "its source %s", zbsys_source_fault(name + 9 + at, len));
        what = source;
    } else if (starts_with(name, "journal:", 8)) {
        what = "journal: takes nothing after the colon";
    }
    if (what != nullptr)
        std::snprintf(buf, size, "%s is not a destination: %s; it would be written as a file", name, what);
    else
        std::snprintf(buf, size,
                      "%s names no destination (journal:, syslog:[FACILITY], eventlog:[SOURCE]); it would be "
                      "written as a file",
                      name);
    return buf;
}

int zbsys_open(trace_context *ctx, const char *name, utrace_report report) {
    zbsys_dest d;
    if (!zbsys_parse(name, &d)) return 1;
    std::FILE *stream = nullptr;
    if (zbsys_available(d)) stream = zbos_dest_stream(d.kind == zbsys_kind::eventlog ? -1 : socket_of(d.kind));
    zb_ctx_state *st = zb_state_of(ctx);
    if (stream == nullptr || st == nullptr) {
        if (stream != nullptr) std::fclose(stream);
        // "utrace_open_file": the record's stable name for an open that failed.
        report(ctx, __LINE__, "utrace_open_file", utrace_route::all, "Unable to open file: %s\n", name);
        return 1;
    }
    tf_adopt(ctx, stream);
    st->dest = static_cast<int>(d.kind);
    st->facility = d.facility;
    return 0;
}

int zbsys_in_use(const trace_context *ctx) { return kind_of(ctx) != zbsys_kind::none ? 1 : 0; }

void zbsys_put(trace_context *ctx, const utrace_record &rec, char *scratch, std::size_t cap, utrace_report report) {
    char note[512] = "";
    const dest_record r = {rec, utrace_ends_in_newline(rec.text, rec.len) ? rec.len - 1 : rec.len};
    const zbsys_kind k = kind_of(ctx);
    if (k == zbsys_kind::eventlog) {
        send_event(ctx, r, scratch, cap, note, sizeof note);
    } else {
        const std::size_t n = k == zbsys_kind::journal ? journal_entry(r, scratch, cap)
                                                       : syslog_line(r, facility_of(ctx), scratch, cap);
        const int err = channel_send(k, scratch, n);
        zb_sys_channel &ch = channel(k);
        account(ch.dropped, ch.down_reported, &ch.stream_reported, err, path_of(ch, k), note, sizeof note,
                reason_text(err));
    }
    // What is said of lost records goes to the console alone.
    if (note[0] != '\0') report(ctx, __LINE__, "zbsys_send", utrace_route::console_only, "%s", note);
}

void zbsys_set_socket_paths(const char *journal, const char *syslog) {
    zb_sys_channel *chs[] = {&zb_proc.journal, &zb_proc.syslog};
    const char *paths[] = {journal, syslog};
    for (int i = 0; i < 2; ++i) {
        zb_sys_channel &ch = *chs[i];
        std::snprintf(ch.path, sizeof ch.path, "%s", paths[i] != nullptr ? paths[i] : "");
        ch.connected.store(false);
        ch.dropped.store(0);
        ch.down_reported.store(false);
        ch.stream_reported.store(false);
    }
}

void zbsys_set_send_buffer(int bytes) {
    zb_proc.sys_send_buffer = bytes;
    if (zb_proc.journal.sock >= 0) zbos_dgram_set_send_buffer(zb_proc.journal.sock, bytes);
    if (zb_proc.syslog.sock >= 0) zbos_dgram_set_send_buffer(zb_proc.syslog.sock, bytes);
}

// ---------------------------------------------------------------- identity

void zbsys_set_identity(const char *tag, int with_pid) {
    const std::size_t n = tag != nullptr ? strnlen(tag, sizeof zb_proc.tag - 1) : 0;
    std::memcpy(zb_proc.tag, tag != nullptr ? tag : "", n);
    zb_proc.tag[n] = '\0';
    zb_proc.tag_pid = with_pid;
}

const char *zbsys_journal_ident() {
    if (zb_proc.tag[0] != '\0') return zb_proc.tag;
    zbos_run_once(&zb_proc.ident_once, make_ident);
    return zb_proc.ident;
}

const char *zbsys_syslog_ident(char *buf, std::size_t size) {
    const char *id = zbsys_journal_ident();
    std::size_t n = strnlen(id, size - 1 < 32 ? size - 1 : 32);
    // Not inside a UTF-8 sequence: a cut one would end in a lead byte or
    // fewer continuation bytes than it announced.
    if (id[n] != '\0')
        while (n > 0 && (static_cast<unsigned char>(id[n]) & 0xC0) == 0x80) --n;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        const bool breaks = c < 0x20 || c == 0x7F || c == ' ' || c == ':' || c == '[' || c == '/';
        buf[i] = breaks ? '_' : id[i];
    }
    buf[n] = '\0';
    return buf;
}
