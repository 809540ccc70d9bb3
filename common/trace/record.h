// record.h - one record and the forms of its parts (internal): the level's
// label and priority, the call site's base name and suffix, the line a sink
// assembles, and the shape every sink has. The emitter, the sinks (console
// and capture buffer, trace file, system-log destinations) and the tools
// all take these from here, so that each table exists once.
#ifndef RECORD_H
#define RECORD_H

#include <cstddef>
#include <cstdint>

#include "zbtrace.h"

#if defined(__GNUC__)
#define UTRACE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define UTRACE_PRINTF(f, a)
#endif

// ---------------------------------------------------------------- levels

// A class of levels: its name (as the tools take and show it), its label,
// and its priority in the system's log (journald's PRIORITY, also the
// syslog severity).
struct utrace_level_class {
    const char *name;  // "info", "error", "warning", "debug", "debug+", "unknown"
    const char *label; // "Info:" ... ; on the console level 0 has no label
    int priority;
};

// The classes in label order: info, error, warning, debug, debug+, unknown.
constexpr int utrace_level_class_count = 6;
extern const utrace_level_class utrace_level_classes[utrace_level_class_count];

// The index in utrace_level_classes of a level: every level not in the
// library's list is unknown (800 among them).
int utrace_level_class_index(int level);

// Label of a level; for_file 1 for the trace file (level 0 is "Info:"), 0
// for the console and the capture buffer (level 0 is "").
const char *utrace_level_label(int level, int for_file);

// journald's priority (also the syslog severity) of a level.
int zbsys_priority(int level);

// ---------------------------------------------------------------- call site

// Part of path after its last '/' or '\' that is not the first character;
// "" for a null path.
const char *utrace_base_name(const char *path);

// On the console and in the trace file a call site's base name and function
// name are each cut to this many bytes, the last of a cut one being '~'.
constexpr std::size_t UTRACE_NAME_MAX = 255;
// A name_max that cuts no name.
constexpr std::size_t UTRACE_NAME_WHOLE = SIZE_MAX - 1;
// Room for the suffix with both names cut.
constexpr std::size_t UTRACE_SUFFIX_MAX = 2 + 21 + 1 + 2 * UTRACE_NAME_MAX + 4 + 1 + 1;

// The call-site suffix " (LINE BASE)" or " (LINE BASE fn:FN)" (fn null or
// empty: no function), without a line feed; BASE is utrace_base_name(file),
// and each name is cut to name_max bytes ending in '~'. Written into out, cut
// to cap bytes; returns the length the whole suffix has (as snprintf, but
// never terminated).
std::size_t utrace_suffix_text(char *out, std::size_t cap, int line, const char *file, const char *fn,
                               std::size_t name_max);

// ---------------------------------------------------------------- records

// One record as the emitter hands it to a sink: filtered, formatted and
// decorated; each sink lays the parts out in its own form.
struct utrace_record {
    int level;         // after info_as_debug
    bool raw;          // the text alone: no label, timestamp or suffix
    int line;          // the call site; file and fn may be null
    const char *file;
    const char *fn;
    const char *text;  // the message; with a suffix, one line feed at its end
    std::size_t len;   // was dropped when it went to the console too
    const char *suffix; // the call-site suffix (names cut), or nullptr when off
    std::size_t suffix_len;
    const char *stamp; // the trace file's timestamp, or nullptr when off
    std::size_t stamp_len;
};

// 1 when a text of n bytes ends in a line feed.
inline bool utrace_ends_in_newline(const char *text, std::size_t n) { return n != 0 && text[n - 1] == '\n'; }

// The routes a report may take: a report about a trace file that cannot be
// written, or whose size limit found it gone, never goes into that file;
// every other fault of the trace file goes into it too.
enum class utrace_route { all, console_only };

// Writes one report of a sink at level 50, with the call site (line, fn) of
// the trace output module, on the given route; the emitter sets archive_busy
// while it does, so the report's own file write starts no size check.
typedef void (*utrace_report)(trace_context *ctx, int line, const char *fn, utrace_route to, const char *fmt, ...)
    UTRACE_PRINTF(5, 6);

// A sink: writes one record of ctx, assembling what it needs in scratch (cap
// bytes, room for the longest record), and reports its faults through
// report. Called with the context's lock held.
typedef void (*utrace_sink)(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap,
                            utrace_report report);

// ---------------------------------------------------------------- lines

// One output line assembled in a buffer and handed on in one piece; pieces
// that do not fit go out in order as they come (spilled). With crlf each
// line feed becomes a carriage return and a line feed.
class utrace_line {
public:
    typedef void (*drain_fn)(void *to, const char *s, std::size_t n);
    utrace_line(char *buf, std::size_t cap, bool crlf, drain_fn drain, void *to)
        : buf_(buf), cap_(cap), crlf_(crlf), drain_(drain), to_(to) {}
    utrace_line(const utrace_line &) = delete;
    utrace_line &operator=(const utrace_line &) = delete;

    void put(const char *s, std::size_t n);
    void put(const char *s);
    // Hands on what is held.
    void drain();
    const char *held() const { return buf_; }
    std::size_t held_len() const { return len_; }
    bool spilled() const { return spilled_; }

private:
    void put_bytes(const char *s, std::size_t n);

    char *buf_; // left unfilled: only len_ bytes are ever read
    std::size_t cap_;
    bool crlf_;
    drain_fn drain_;
    void *to_;
    bool spilled_ = false;
    std::size_t len_ = 0;
};

#endif
