// sysLog.cpp - the system's own log as the trace file's destination: the
// names that choose it, the journal entry, the syslog line and the event of
// one record, and the reports of records that could not be delivered.
#include "sysLog.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "../os/zbos.h"
#include "../os/zbos_syslog.h"
#include "../state/zbstate.h"
#include "appTrace.h"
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
// leaves after the framing; with mark, a cut value ends in ZBSYS_CUT_MARK,
// after its last whole UTF-8 sequence.
void journal_field(writer &w, const char *name, const char *value, std::size_t n, bool mark = false) {
    const std::size_t name_len = std::strlen(name);
    const bool binary = std::memchr(value, '\n', n) != nullptr;
    const std::size_t frame = name_len + (binary ? 1 + 8 + 1 : 1 + 1);
    if (w.room() <= frame) {
        w.cut = true;
        return;
    }
    const std::size_t mark_len = sizeof ZBSYS_CUT_MARK - 1;
    std::size_t total = n;
    bool marked = false;
    if (n > w.room() - frame) {
        n = total = w.room() - frame;
        if (mark && n >= mark_len) {
            n -= mark_len;
            while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
            total = n + mark_len;
            marked = true;
        }
        w.cut = true;
    }
    w.put(name, name_len);
    if (binary) {
        char size[9] = {'\n'};
        for (int i = 0; i < 8; ++i) size[1 + i] = static_cast<char>((static_cast<unsigned long long>(total) >> (8 * i)) & 0xFF);
        w.put(size, 9);
    } else {
        w.put("=", 1);
    }
    w.put(value, n);
    if (marked) w.put(ZBSYS_CUT_MARK, mark_len);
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

// A call site's name as the journal takes it: cut to UTRACE_NAME_MAX bytes,
// the last of a cut one '~', as on the console and in the trace file.
std::size_t site_name(const char *name, char (&out)[UTRACE_NAME_MAX], const char **value) {
    const std::size_t n = name != nullptr ? strnlen(name, UTRACE_NAME_MAX + 1) : 0;
    *value = name;
    if (n <= UTRACE_NAME_MAX) return n;
    std::memcpy(out, name, UTRACE_NAME_MAX - 1);
    out[UTRACE_NAME_MAX - 1] = '~';
    *value = out;
    return UTRACE_NAME_MAX;
}

// The entry of one record: MESSAGE is the text alone; the level, the call
// site and the program are fields of their own. Room is kept for the call
// site's names (cut as on the file's route), so the message is cut only
// when the entry cannot hold it whole, and then ends in the cut mark.
std::size_t journal_entry(const dest_record &d, char *buf, std::size_t cap) {
    const utrace_record &r = d.r;
    writer w{buf, cap};
    journal_number(w, "PRIORITY", zbsys_priority(r.level));
    journal_number(w, "ZBTRACE_LEVEL", r.level);
    const char *id = zbsys_journal_ident();
    journal_field(w, "SYSLOG_IDENTIFIER", id, std::strlen(id));
    if (journal_pid()) journal_number(w, "SYSLOG_PID", static_cast<long>(zbos_process_id()));
    journal_number(w, "CODE_LINE", r.line);
    char file_cut[UTRACE_NAME_MAX], fn_cut[UTRACE_NAME_MAX];
    const char *file, *fn;
    const std::size_t file_len = site_name(r.file, file_cut, &file);
    const std::size_t fn_len = site_name(r.fn, fn_cut, &fn);
    // What the call site's names need at most is kept back for them.
    std::size_t keep = (file_len != 0 ? 32 + file_len : 0) + (fn_len != 0 ? 32 + fn_len : 0);
    if (keep > w.room() / 4) keep = w.room() / 4;
    writer msg{buf + w.len, w.room() - keep};
    journal_field(msg, "MESSAGE", r.text, d.len, true);
    w.len += msg.len;
    if (file_len != 0) journal_field(w, "CODE_FILE", file, file_len);
    if (fn_len != 0) journal_field(w, "CODE_FUNC", fn, fn_len);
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

bool is_full(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Sends one datagram of the channel, connecting first where it is not
// connected, and once more after the reader went away (a restarted daemon
// has a new socket under the same name). A journal entry too large for a
// datagram goes as a sealed memory file. A full queue is waited on for
// wait_ms, except while the channel's queue is known to be full: once a
// record found no room, the next ones are tried without a wait until one
// goes through (unless always_wait).
int channel_send(zbsys_kind k, const char *buf, std::size_t n, int wait_ms, bool always_wait) {
    zb_sys_channel &ch = channel(k);
    const int sock = socket_of(k);
    if (sock < 0) return EMFILE;
    const int wait = always_wait || !ch.full.load(std::memory_order_relaxed) ? wait_ms : 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ch.connected.load(std::memory_order_acquire)) {
            const int e = zbos_dgram_connect(sock, path_of(ch, k));
            if (e != 0) return e;
            ch.connected.store(true, std::memory_order_release);
        }
        int e = zbos_dgram_send(sock, buf, n, wait);
        if (e == EMSGSIZE && k == zbsys_kind::journal) e = zbos_dgram_send_sealed(sock, buf, n, wait);
        if (e == 0) ch.full.store(false, std::memory_order_relaxed);
        if (is_full(e)) {
            if (wait > 0) ch.waits.fetch_add(1, std::memory_order_relaxed);
            ch.full.store(true, std::memory_order_relaxed);
        }
        if (e != ECONNREFUSED && e != ENOTCONN && e != ECONNRESET && e != EDESTADDRREQ) return e;
        ch.connected.store(false, std::memory_order_release);
    }
    return ECONNREFUSED;
}

// ---------------------------------------------------------------- counts

// The record that carries a count of lost records: level 50 from the trace
// output module, as every report of a sink.
#define ZBSYS_COUNT_TEXT "Unable to write to %s: %u records dropped\n"
const char kCountFn[] = "zbsys_send";
constexpr int kCountLine = __LINE__;

// Room for the text of the count with the longest place it names (a socket
// path or "eventlog:" and a source), and for its entry, with the suffix.
constexpr std::size_t kCountTextMax = 256;
constexpr std::size_t kCountEntryMax = 1024;

// The count's record as the destination takes it: in the form of its
// records (the facility, the call-site suffix as the context that dropped
// last has them), into buf.
std::size_t count_entry(zbsys_kind k, const char *where, unsigned lost, char *buf, std::size_t cap) {
    char text[kCountTextMax];
    int n = std::snprintf(text, sizeof text, ZBSYS_COUNT_TEXT, where, lost);
    if (n < 0) n = 0;
    const std::size_t len = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
    const bool suffix = k == zbsys_kind::eventlog ? false : channel(k).suffix.load(std::memory_order_relaxed);
    const utrace_record r = {50, false, kCountLine, UTRACE_SRC_TRACE, kCountFn, text, len,
                             suffix ? "" : nullptr, 0, nullptr, 0};
    const dest_record d = {r, utrace_ends_in_newline(text, len) ? len - 1 : len};
    if (k == zbsys_kind::journal) return journal_entry(d, buf, cap);
    if (k == zbsys_kind::syslog) return syslog_line(d, channel(k).facility.load(std::memory_order_relaxed), buf, cap);
    writer w{buf, cap - 1};
    record_body(w, d);
    if (w.cut) mark_cut(w);
    buf[w.len] = '\0';
    return w.len;
}

// Sends the count of a socket channel; 0 or the reason it did not go.
int send_count(zbsys_kind k, unsigned lost, int wait_ms, bool always_wait) {
    char entry[kCountEntryMax];
    const std::size_t n = count_entry(k, path_of(channel(k), k), lost, entry, sizeof entry);
    return channel_send(k, entry, n, wait_ms, always_wait);
}

// The count as standard error takes it when it cannot be sent: the text
// alone, added to out (size bytes, len used).
void count_line(char *out, std::size_t size, std::size_t *len, const char *where, unsigned lost) {
    if (*len >= size) return;
    const int n = std::snprintf(out + *len, size - *len, ZBSYS_COUNT_TEXT, where, lost);
    if (n > 0) *len += static_cast<std::size_t>(n) < size - *len ? static_cast<std::size_t>(n) : size - *len - 1;
}

// A record the destination did not take: counted for the channel (with the
// form the count's record will take) and for the context.
void count_drop(zb_sys_channel &ch, zb_ctx_state *st, int facility, bool suffix) {
    ch.facility.store(facility, std::memory_order_relaxed);
    ch.suffix.store(suffix, std::memory_order_relaxed);
    ch.dropped.fetch_add(1);
    if (st != nullptr) ++st->dest_lost;
}

// After a send of a socket channel: a success sends the count of the
// records lost before it (said on the console too once it went); a failure
// counts the record, and says why once (a full queue only counts).
void account(zbsys_kind k, zb_ctx_state *st, const trace_context *ctx, int err, char *note, std::size_t size) {
    zb_sys_channel &ch = channel(k);
    const char *where = path_of(ch, k);
    if (err == 0) {
        ch.down_reported.store(false);
        const unsigned lost = ch.dropped.exchange(0);
        if (lost == 0) return;
        if (send_count(k, lost, ZBSYS_WAIT_MS, false) == 0)
            std::snprintf(note, size, ZBSYS_COUNT_TEXT, where, lost);
        else
            ch.dropped.fetch_add(lost); // to be sent with the next record that goes
        return;
    }
    const trace_cfg &c = ctx->trace_cfg;
    count_drop(ch, st, facility_of(ctx), c.net_cli_trace_output_src_line_and_file.value != 0);
    if (is_full(err)) return;
    if (err == EPROTOTYPE) {
        if (!ch.stream_reported.exchange(true))
            std::snprintf(note, size, "Unable to write to %s: a stream socket, and records go out as datagrams only\n",
                          where);
        return;
    }
    if (!ch.down_reported.exchange(true)) std::snprintf(note, size, "Unable to write to %s: %s\n", where, reason_text(err));
}

// ---------------------------------------------------------------- events

int event_type(int level) {
    if (level == 50) return ZBOS_EVENT_ERROR;
    if (level == 100) return ZBOS_EVENT_WARNING;
    return ZBOS_EVENT_INFO;
}

// "eventlog:" and the source: the place the reports of a source name.
void event_place(const zb_event_source &s, char *out, std::size_t size) {
    std::snprintf(out, size, "eventlog:%s", s.name);
}

// The source's entry, made when no initialised context uses it yet, with
// one more use; nullptr when memory runs out. No handle is opened here.
zb_event_source *event_source_use(const char *name, std::size_t n) {
    zbos_mutex_lock(&zb_proc.event_lock);
    zb_event_source *s = zb_proc.event_sources;
    while (s != nullptr && !(std::strlen(s->name) == n && std::memcmp(s->name, name, n) == 0)) s = s->next;
    // From malloc, not operator new: the library links no C++ runtime.
    void *mem = nullptr;
    if (s == nullptr && (mem = std::malloc(sizeof(zb_event_source))) != nullptr) {
        s = new (mem) zb_event_source;
        std::memcpy(s->name, name, n);
        s->name[n] = '\0';
        s->next = zb_proc.event_sources;
        zb_proc.event_sources = s;
    }
    if (s != nullptr) ++s->users;
    zbos_mutex_unlock(&zb_proc.event_lock);
    return s;
}

// The source's handle, opened at its first record and kept while any
// initialised context uses the source; nullptr, with the reason in *err,
// when it cannot be opened (then it is tried again at the next record).
void *event_handle(zb_event_source &s, int *err) {
    *err = 0;
    zbos_mutex_lock(&zb_proc.event_lock);
    if (s.handle == nullptr) *err = zbos_eventlog_open(s.name, &s.handle);
    void *h = s.handle;
    zbos_mutex_unlock(&zb_proc.event_lock);
    return h;
}

// One report of the count of a source through h: 0 or the reason.
int report_count(const zb_event_source &s, void *h, unsigned lost) {
    char place[80], entry[kCountEntryMax];
    event_place(s, place, sizeof place);
    count_entry(zbsys_kind::eventlog, place, lost, entry, sizeof entry);
    return zbos_eventlog_report(h, ZBOS_EVENT_ERROR, entry);
}

// Lets go of one use of a source, with one last attempt to send its count
// (what cannot be sent is added to out); the entry and its handle go with
// the last use.
void event_source_release(zb_event_source *s, char *out, std::size_t size, std::size_t *len) {
    zbos_mutex_lock(&zb_proc.event_lock);
    const unsigned lost = s->dropped.exchange(0);
    if (lost != 0 && (s->handle == nullptr || report_count(*s, s->handle, lost) != 0)) {
        char place[80];
        event_place(*s, place, sizeof place);
        count_line(out, size, len, place, lost);
    }
    if (--s->users == 0) {
        zbos_eventlog_close(s->handle);
        zb_event_source **at = &zb_proc.event_sources;
        while (*at != s) at = &(*at)->next;
        *at = s->next;
        s->~zb_event_source();
        std::free(s);
    }
    zbos_mutex_unlock(&zb_proc.event_lock);
}

void send_event(zb_ctx_state *st, const dest_record &r, char *scratch, std::size_t cap,
                char *note, std::size_t note_size) {
    zb_event_source *s = st != nullptr ? st->source : nullptr;
    if (s == nullptr) return;
    writer w{scratch, cap - 1};
    record_body(w, r);
    if (w.cut) mark_cut(w);
    scratch[w.len] = '\0';
    int err = 0;
    void *h = event_handle(*s, &err);
    if (h != nullptr) err = zbos_eventlog_report(h, event_type(r.r.level), scratch);
    char place[80];
    event_place(*s, place, sizeof place);
    if (err == 0) {
        s->down_reported.store(false);
        const unsigned lost = s->dropped.exchange(0);
        if (lost == 0) return;
        if (report_count(*s, h, lost) == 0)
            std::snprintf(note, note_size, ZBSYS_COUNT_TEXT, place, lost);
        else
            s->dropped.fetch_add(lost);
        return;
    }
    s->dropped.fetch_add(1);
    ++st->dest_lost;
    if (!s->down_reported.exchange(true)) {
        char why[256];
        zbos_eventlog_error_text(err, why, sizeof why);
        std::snprintf(note, note_size, "Unable to write to %s: %s\n", place, why);
    }
}

// ---------------------------------------------------------------- process

// A child made by fork starts with no count: each lost record is reported
// by the process that lost it, and by no other.
void reset_context_count(zb_ctx_state &s) { s.dest_lost = 0; }
void after_fork_child() {
    for (zb_sys_channel *ch : {&zb_proc.journal, &zb_proc.syslog}) {
        ch->dropped.store(0);
        ch->down_reported.store(false);
        ch->full.store(false);
    }
    zb_state_each(reset_context_count);
}
void register_fork_handler() { zbos_on_fork(nullptr, nullptr, after_fork_child); }

// Longest wait of the last attempt at the end of the process, for all the
// channels together.
constexpr int kExitWaitMs = 100;

// At the end of the process (exit, or the library unloaded): one last
// attempt to send each count, reading only the library's own state. Event
// sources are never called here (on Windows the loader's lock is held):
// their counts, and every count that cannot be sent, go to standard error
// in one write.
void report_at_exit() {
    char out[2048];
    std::size_t len = 0;
    const zbsys_kind kinds[] = {zbsys_kind::journal, zbsys_kind::syslog};
    for (zbsys_kind k : kinds) {
        zb_sys_channel &ch = channel(k);
        const unsigned lost = ch.dropped.exchange(0);
        if (lost == 0) continue;
        if (ch.sock < 0 || send_count(k, lost, kExitWaitMs / 2, true) != 0)
            count_line(out, sizeof out, &len, path_of(ch, k), lost);
    }
    // No lock: at the end of the process no other thread changes the list
    // (on Windows they are gone), and one held by a thread that is gone
    // would never be let go.
    for (zb_event_source *s = zb_proc.event_sources; s != nullptr; s = s->next) {
        const unsigned lost = s->dropped.exchange(0);
        if (lost == 0) continue;
        char place[80];
        event_place(*s, place, sizeof place);
        count_line(out, sizeof out, &len, place, lost);
    }
    if (len != 0) zbos_write_stderr(out, len);
}

#if defined(__GNUC__)
// Runs at exit() and when the library is unloaded; loading it runs no code.
__attribute__((destructor)) void zbsys_at_exit() { report_at_exit(); }
#endif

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
    zb_event_source *source = nullptr;
    if (d.kind == zbsys_kind::eventlog && (source = event_source_use(d.source, d.source_len)) == nullptr) {
        std::fclose(stream);
        report(ctx, __LINE__, "utrace_open_file", utrace_route::all, "Unable to open file: %s\n", name);
        return 1;
    }
    if (d.kind != zbsys_kind::eventlog) zbos_run_once(&zb_proc.sys_fork_once, register_fork_handler);
    tf_adopt(ctx, stream);
    st->dest = static_cast<int>(d.kind);
    st->facility = d.facility;
    st->source = source;
    return 0;
}

void zbsys_release(trace_context *ctx) {
    zb_ctx_state *st = zb_state_of(ctx);
    if (st == nullptr || st->dest == 0) return;
    char out[512];
    std::size_t len = 0;
    const zbsys_kind k = static_cast<zbsys_kind>(st->dest);
    if (k == zbsys_kind::eventlog) {
        if (st->source != nullptr) event_source_release(st->source, out, sizeof out, &len);
        st->source = nullptr;
    } else {
        zb_sys_channel &ch = channel(k);
        const unsigned lost = ch.dropped.exchange(0);
        if (lost != 0 && send_count(k, lost, ZBSYS_WAIT_MS, true) != 0)
            count_line(out, sizeof out, &len, path_of(ch, k), lost);
    }
    st->dest = 0;
    if (len != 0) zbos_write_stderr(out, len);
}

unsigned long zbsys_lost(const trace_context *ctx) {
    zbos_mutex_lock(&zb_slot_of(ctx).lock);
    const zb_ctx_state *st = zb_state_of(ctx);
    const unsigned long lost = st != nullptr ? st->dest_lost : 0;
    zbos_mutex_unlock(&zb_slot_of(ctx).lock);
    return lost;
}

int zbsys_in_use(const trace_context *ctx) { return kind_of(ctx) != zbsys_kind::none ? 1 : 0; }

void zbsys_put(trace_context *ctx, const utrace_record &rec, char *scratch, std::size_t cap, utrace_report report) {
    char note[512] = "";
    const dest_record r = {rec, utrace_ends_in_newline(rec.text, rec.len) ? rec.len - 1 : rec.len};
    const zbsys_kind k = kind_of(ctx);
    zb_ctx_state *st = zb_state_of(ctx);
    if (k == zbsys_kind::eventlog) {
        send_event(st, r, scratch, cap, note, sizeof note);
    } else {
        const std::size_t n = k == zbsys_kind::journal ? journal_entry(r, scratch, cap)
                                                       : syslog_line(r, facility_of(ctx), scratch, cap);
        account(k, st, ctx, channel_send(k, scratch, n, ZBSYS_WAIT_MS, false), note, sizeof note);
    }
    // The console is told too; the destination had the count as a record.
    if (note[0] != '\0') report(ctx, kCountLine, kCountFn, utrace_route::console_only, "%s", note);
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
        ch.full.store(false);
    }
}

unsigned long zbsys_waited_sends() { return zb_proc.journal.waits.load() + zb_proc.syslog.waits.load(); }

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

const char *zbsys_socket_path(zbsys_kind k) { return path_of(channel(k), k); }
