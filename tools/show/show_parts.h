// show_parts.h - what the files of `zbtrace show` share among themselves:
// the label forms, the options, the readers, the engine that filters and
// prints, and the stream of files it follows. The tool's other commands and
// the tests see only show.h.
//
//   show_record.cpp   labels and the record parser
//   show_time.cpp     wall-clock times, the --since/--until values and the
//                     engine's times of the stamps
//   show_options.cpp  the options, the help and the tool's own messages
//   show_read.cpp     reading a file forward and backward; -n and -r
//   show_engine.cpp   filters, the prefilter of -g, --stats
//   show_regex.cpp    the extended expressions of -g
//   show_forms.cpp    the engine's text and JSON forms of a record
//   show_json_pass.cpp  compact JSON of every line read once, one pass a
//                     line
//   show_follow.cpp   the stream of the archive and the live file, followed
//                     through rotations, and its cursor file
//   show_cursor.cpp   where a run starts from the cursor, and its saves
//   show.cpp          the command: where the files are, and the run
#ifndef ZBSHOW_SHOW_PARTS_H
#define ZBSHOW_SHOW_PARTS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "show.h"
#include "show_os.h"
#include "show_regex.h"
#include "zbos.h"

namespace zbshow {

// ---------------------------------------------------------------- records

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits s[at, at + n) into *v. 1 or 0.
int digits_at(std::string_view s, std::size_t at, std::size_t n, int *v);

// The label of each rank as a view, and the label members of a JSON
// record; the texts are the library's.
struct label_forms {
    std::string_view view[R_COUNT];
    std::string json[R_COUNT + 1];
    // The label members and what follows them up to the message's opening
    // quote, in room enough to be copied whole.
    struct padded {
        char text[96];
        std::size_t size;
    };
    padded json_head[R_COUNT + 1];
    label_forms();
};

const label_forms &forms();

// The label at the start of rest, told apart by its first letter: its rank,
// or -1; *n is the label's length.
int label_at(const label_forms &f, std::string_view rest, std::size_t *n);

// Where the last " (" that starts before `before` starts in s, or npos.
std::size_t last_open(std::string_view s, std::size_t before);

// The call site " (LINE BASE)" or " (LINE BASE fn:NAME)" that starts at p
// (the space) and runs to the end of body, whose last character is ')':
// true with its parts and the message before it in *r.
bool site_at(std::string_view body, std::size_t p, record *r);

// ---------------------------------------------------------------- options

enum : int { ST_SHOWN = 0, ST_NONE = 1, ST_USAGE = 2, ST_FILE = 2, ST_WRITE = 3 };
enum origin : int { FROM_ARCHIVE, FROM_LIVE };

enum class out_mode { text, short_iso, json, json_pretty, cat };

struct opts {
    std::string config = "vandrel.cfg";
    bool config_given = false;
    std::string file, archive;
    bool file_given = false, archive_given = false;
    int suffix = -1; // -1: as the configuration says
    bool level_given = false, all = false, exact = false; // level_given: -p
    std::string since, until, tz;
    bool has_since = false, has_until = false, has_tz = false;
    std::string grep, fn, source;
    bool has_grep = false, has_fn = false, has_source = false;
    long long last = -1; // -n N; -1 when not given or -n all
    bool last_all = false; // -n all
    bool reverse = false, stats = false, raw_bytes = false, follow = false;
    out_mode out = out_mode::text;
    std::string cursor;
    bool has_cursor = false;
    // -p: the priorities [prio_lo, prio_hi]; --exact keeps prio_hi alone.
    int prio_lo = 0, prio_hi = zbkit::PRIORITY_MAX;
    bool prio_range = false;
    // --level-max: the records a trace level of level_max would pass.
    bool level_max_given = false;
    int level_max = 0;
};

// Whether a record passes -p, --exact and --level-max (--all aside).
bool level_filter_passes(const opts &o, const record &r);

// A usage error on standard error; ST_USAGE.
int usage(const std::string &what);

// A line of the tool's own on standard error, its texts made visible.
void complain(const std::string &text);

// Reads the arguments after the command name. -1 to go on, else the exit
// status (0 after --help).
int parse_args(int argc, char **argv, opts &o);

// ---------------------------------------------------------------- readers

// Reads a file forward and hands out its lines, without their line ends.
class line_reader {
public:
    static constexpr std::size_t kBlock = 256 * 1024;
    static constexpr std::size_t kLineCap = 4 * 1024 * 1024;
    // Bytes kept readable past the end of what was read.
    static constexpr std::size_t kSlack = 64;

    // block: the size of the first reads (tests try small ones).
    line_reader(std::FILE *f, std::uint64_t start, std::size_t block = kBlock)
        : f_(f), base_(start), whole_(start), buf_(block + kSlack) {}

    // The next line into *line (valid until the next call) and its offset.
    // A last line without its line feed comes only when final is set. With
    // needle, lines that do not hold it are passed over. No byte at or past
    // limit is read.
    bool next(std::string_view *line, std::uint64_t *off, bool final, const std::string &needle,
              std::uint64_t limit);
    // The whole lines next() would hand out next, up to the first it would
    // not hand out whole (one cut at kLineCap, a last one without its line
    // feed), as one block with their line feeds (and the offset of the
    // first); false when next() comes first. kSlack bytes past the block
    // may be read. No byte at or past limit is read.
    bool lines(std::string_view *block, std::uint64_t *off, std::uint64_t limit);
    // Offset after the last whole line (one that ended in a line feed) read.
    std::uint64_t whole_position() const { return whole_; }
    // Offset of the next byte to be read from the file.
    std::uint64_t read_position() const { return base_ + end_; }

private:
    const std::boyer_moore_horspool_searcher<std::string::const_iterator> &searcher(const std::string &needle);
    void hand_out(std::size_t e, std::size_t next, std::string_view *line, std::uint64_t *off);
    // More bytes after end_; false when there are none now.
    bool fill(std::uint64_t limit);
    // Room for bytes read: buf_ less its slack.
    std::size_t room() const { return buf_.size() - kSlack; }

    std::FILE *f_;
    std::uint64_t base_;  // file offset of buf_[0]
    std::uint64_t whole_; // file offset after the last whole line
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t no_lf_ = 0; // file offset: no line feed from pos_ up to it
    std::string needle_;
    std::unique_ptr<std::boyer_moore_horspool_searcher<std::string::const_iterator>> search_;
};

// The tag and process id of a message as `zbtrace log -t TAG [-i]` writes
// it ("TAG[PID]: " or "TAG: "); *pid empty without one.
bool log_tag(std::string_view message, std::string_view *tag, std::string_view *pid);

// Reads a file backward from an offset and hands out its lines, last first.
class reverse_reader {
public:
    reverse_reader(std::FILE *f, std::uint64_t end) : f_(f), start_(end) {}

    // The line before the last one handed out; *lf says whether a line feed
    // ended it. The view is valid until the next call.
    bool prev(std::string_view *line, std::uint64_t *off, bool *lf);

private:
    std::FILE *f_;
    std::uint64_t start_; // file offset of win_[0]
    std::string win_;
    std::size_t cut_ = 0; // win_[0, cut_) not yet handed out
};

// ---------------------------------------------------------------- engine

// One call site's tally for --stats.
struct site_count {
    std::string key;
    std::uint64_t errors = 0, warnings = 0;
    std::uint64_t total() const { return errors + warnings; }
};

class engine {
public:
    engine(const opts &o, int suffix, bool visible); // suffix: a suffix_mode
    ~engine();

    int prepare(std::time_t now);

    // What every line must hold to pass (the prefilter), or "".
    const std::string &needle() const { return literal_; }

    // Parses line; true when it passes the filters, with the record in *r.
    bool accept(std::string_view line, record *r);

    // One line of the stream: filtered, then printed or counted.
    void line(std::string_view text, int from, std::uint64_t off);

    void show(const record &r, int from, std::uint64_t off);

    // Whether lines are taken a block at a time (lines()): compact JSON of
    // every line, read once.
    bool takes_blocks() const { return blocks_; }
    // The whole lines [b, e) of one file, each ended by its line feed, the
    // first at offset off: as line() prints them, each walked once with no
    // record in between. kSlack bytes past e may be read.
    void lines(const char *b, const char *e, int from, std::uint64_t off);
    // Every line through line(), the general route: for comparing the two.
    void one_line_at_a_time() { blocks_ = false; }
    // Output to f instead of standard output.
    void write_to(std::FILE *f) { sink_ = f; }

    void flush();

    // Called after each flush that wrote everything; and, in place of the
    // tool's own handling, with the errno value of one that did not (it
    // must not return).
    void on_written(std::function<void()> f) { written_ = std::move(f); }
    void on_failed(std::function<void(int)> f) { failed_ = std::move(f); }

    std::uint64_t shown() const { return shown_; }
    // A record the expression could not judge was reported.
    bool unjudged() const { return unjudged_; }
    void print_stats();

private:
    bool level_passes(const record &r) const;
    // Whether the message matches -g; a message the expression could not
    // judge is reported on standard error and not shown.
    bool grep_passes(const record &r);

    // The time of the record's stamp, converted once per distinct second,
    // and through the conversion of its hour where the zone's offset is the
    // same from its first second to its last (mktime is slow).
    std::int64_t time_of(const record &r, bool *ambiguous, int *offset);

    // The "time" and "time_ambiguous" members of the current stamp.
    const std::string &stamp_json(const record &r);

    // A JSON object's start up to its label members: the time members of
    // the current stamp or of a record without one. Kept as they are made,
    // in room enough to be copied whole.
    struct json_head {
        char text[112];
        std::size_t size = 0;
        std::uint64_t stamp = UINT64_MAX; // stamps_ when made; UINT64_MAX: not made
    };
    const json_head &head(const record &r);

    // Room for n more bytes of output: where they go.
    char *room(std::size_t n);
    void text(std::string_view s);
    void iso_text(const record &r);
    // s as a JSON string at p; the end of what was written. The bytes of
    // [lo, hi), which hold s, may be read; up to 15 bytes past the end may
    // be written.
    char *json_string(char *p, std::string_view s, const char *lo, const char *hi);
    void json(const record &r, int from, std::uint64_t off);
    // For lines(): s[0, n) as the inside of a JSON string at p, its bytes
    // from k on through append_json; the end of what was written.
    char *pass_escaped(char *p, const char *s, std::size_t n, std::size_t k);
    void pass_labels();
    void indent(std::size_t at);

    // The table of call sites keeps kSites rows: a new site takes the row of
    // the one with the fewest, whose tally it inherits (a count is then at
    // most that much too high, never too low).
    static constexpr std::size_t kSites = 512;

    void count(const record &r);

    // What lines() keeps from one line to the next: the stamp of the last
    // line that had one, its time members, and those of a line without one.
    struct pass_state {
        char key[24] = {}; // the stamp and the "> " after it
        bool keyed = false;
        signed char label_of[256] = {}; // a label's rank by its first byte, or -1
        std::size_t label_size[R_COUNT] = {};
        std::uint64_t label_word[R_COUNT] = {}, label_mask[R_COUNT] = {}; // of labels up to 8 bytes
        bool labels_made = false;
        json_head timed, untimed;
        bool untimed_made = false;
        record stamped; // the line of a new stamp, for head()
        record site;    // the call site of a line, from site_at()
    };

    const opts &o_;
    int suffix_;
    bool blocks_ = false;
    std::FILE *sink_ = stdout;
    pass_state pass_;
    bool visible_;
    std::string literal_;
    bool pure_literal_ = false;
    bool plain_ = false; // lines are shown as written, unparsed
    record rec_;         // the record of line(), kept from one line to the next
    // Output is gathered in out_ and written in blocks of about this size.
    static constexpr std::size_t kFlushAt = 256 * 1024;
    ere re_;
    bool unjudged_ = false; // a record the expression could not judge was reported
    std::int64_t since_ = 0, until_ = 0;
    char stamp_[19] = {};
    std::size_t stamp_len_ = 0;
    std::int64_t stamp_time_ = 0;
    bool stamp_ambiguous_ = false;
    int stamp_offset_ = 0;
    std::string stamp_json_;
    std::uint64_t stamps_ = 0; // distinct stamps met one after another
    json_head heads_[2]; // [has_time]
    const label_forms &forms_;
    std::tm hour_{};
    bool hour_set_ = false, hour_regular_ = false, hour_ambiguous_ = false;
    std::int64_t hour_time_ = 0;
    int hour_offset_ = 0;
    std::vector<char> out_; // the output not yet written: used_ bytes of it
    std::size_t used_ = 0;
    std::string scratch_;
    std::uint64_t shown_ = 0;
    std::uint64_t labels_[R_COUNT + 1] = {};
    std::string first_, last_;
    std::vector<site_count> sites_;
    bool overflowed_ = false;
    std::function<void()> written_;
    std::function<void(int)> failed_;
};

// Hands the lines of rd up to limit to e, the whole ones a block at a time
// where e takes them so, until there are no more or stop (if given) is set;
// with final, a last line without its line feed too. Whether any was.
bool feed(line_reader &rd, engine &e, int from, bool final, std::uint64_t limit,
          const std::atomic<int> *stop = nullptr);

// ---------------------------------------------------------------- the stream

// A file of the stream, open and identified.
struct tracked {
    std::FILE *f = nullptr;
    zbos_file_id id{};
    int from = FROM_LIVE;
    std::unique_ptr<line_reader> rd;

    tracked() = default;
    tracked(tracked &&o) noexcept { *this = std::move(o); }
    tracked &operator=(tracked &&o) noexcept {
        if (this != &o) {
            close();
            f = o.f;
            id = o.id;
            from = o.from;
            rd = std::move(o.rd);
            o.f = nullptr;
        }
        return *this;
    }
    ~tracked() { close(); }

    bool open() const { return f != nullptr; }
    void close() {
        if (f) std::fclose(f);
        f = nullptr;
        rd.reset();
    }
};

// Opens path as a file of the stream, positioned at start. 0, the errno
// value, or OS_NOT_REGULAR for a name that holds no regular file.
int open_tracked(const std::string &path, int from, std::uint64_t start, tracked *t);

std::int64_t size_of(std::FILE *f);

// Where a run stood: the newest file read and the offset after its last
// whole line read, and, while the archive is still read on beside the live
// file, the same for the archive (a writer may still put a record there).
//
// A file's identity is only a number the system gives again to a new file
// once the old one is deleted, so each offset comes with a hash of the
// bytes before it (has_tail; a cursor of an older run of the tool holds
// none) that a file must also hold there to be taken for the one marked.
struct cursor_mark {
    zbos_file_id id{};
    std::uint64_t offset = 0;
    bool has_older = false;
    zbos_file_id older_id{};
    std::uint64_t older_offset = 0;
    bool has_tail = false;
    std::uint64_t tail = 0, older_tail = 0;
};

// The hash of the (at most 64) bytes of f before offset into *hash, read
// at the descriptor's position, which is left at resume. 0 or the errno
// value.
int file_tail(std::FILE *f, std::uint64_t offset, std::uint64_t resume, std::uint64_t *hash);

bool same_mark(const cursor_mark &a, const cursor_mark &b);

// CURSOR_NONE also for a cursor file that holds no position yet (a run
// put it there before it had read anything).
enum cursor_state { CURSOR_READ, CURSOR_NONE, CURSOR_BAD, CURSOR_SPECIAL };

// The mark of the cursor file at path. A link or a FIFO planted at the name
// is neither followed nor waited on: CURSOR_SPECIAL.
int read_cursor(const std::string &path, cursor_mark *m);

// Whole or not at all, so that a reader of the cursor never sees half of
// one; m nullptr for a cursor that holds no position. 0, OS_NOT_REGULAR or
// the errno value.
int write_cursor(const std::string &path, const cursor_mark *m);

// Whether offset starts a line of f: a cursor's offset that does not was
// not written by a run of this tool, or the file is not the one it marked.
bool starts_line(std::FILE *f, std::uint64_t offset);

// Whether a mark's offset may be used in t: t is open and the file the mark
// names (its identity, and with has_tail the bytes before the offset), the
// offset within size (what t held when it was opened), at the start of a
// line.
bool mark_fits(const tracked &t, const zbos_file_id &id, std::uint64_t offset, bool has_tail, std::uint64_t tail,
               std::uint64_t size);

// The archive and the live file as one stream, read once or followed.
class stream {
public:
    stream(engine &e, std::string live, std::string archive) : e_(e), live_path_(std::move(live)), arch_path_(std::move(archive)) {}

    // Opens what exists. Returns 0, or the errno value of a live file that
    // exists but cannot be opened, or ENOENT when it does not exist. A name
    // that holds no regular file is reported and not read (special()).
    int open(std::uint64_t *arch_size, std::uint64_t *live_size);
    // A name of the stream holds a FIFO, a device or a directory now.
    bool special() const { return arch_special_ || live_special_; }
    tracked &archive() { return old_; }
    tracked &live() { return live_; }

    // Starts reading each file at an offset.
    void start_at(std::uint64_t arch_at, std::uint64_t live_at);

    // Reads what is there, up to the limit of each: the archive, then the
    // live file. With final, last lines without a line feed are taken too.
    bool read_all(bool final, std::uint64_t arch_limit = UINT64_MAX, std::uint64_t live_limit = UINT64_MAX);

    // One round of following: notices rotations and deletions by the
    // identity behind each name, then reads what is new. True when lines
    // were read.
    bool poll();

    // Where the stream stands: the newest file read and the offset after
    // its last whole line, and the archive's while it is read on.
    bool mark(cursor_mark *m) const;

    // Reading stops, at a line's end, once *stop is set.
    void stop_on(const std::atomic<int> *stop) { stop_ = stop; }

    // The archive generations kept (the configuration's count): with 2 or
    // more a round after several rotations reads the files that passed
    // the archive name meanwhile too.
    void keep_generations(int count) { count_ = count; }

private:
    static void note(int rc, const std::string &path, bool *special);
    void reposition(tracked &t, std::uint64_t at);
    bool drain(tracked &t, bool final, std::uint64_t limit, bool stoppable = true);
    static bool deleted(const tracked &t);
    bool settle(tracked &t);
    bool seen(const tracked &t) const;
    bool catch_up();
    void remember(const tracked &t);

    // A file read to its end that left the stream: its identity, how far
    // it was read, and the hash of the bytes before that (end 0: none).
    struct left_file {
        zbos_file_id id;
        std::uint64_t end, tail;
    };
    static constexpr std::size_t kSeen = 8;
    engine &e_;
    std::string live_path_, arch_path_;
    tracked old_, live_;
    left_file seen_[kSeen] = {};
    bool arch_special_ = false, live_special_ = false;
    std::size_t next_seen_ = 0;
    const std::atomic<int> *stop_ = nullptr;
    int count_ = 1;
};

// Where a run starts from the cursor's mark m: true with the offsets, or
// false when neither file it names is at the stream's names any more.
bool cursor_start(stream &s, const cursor_mark &m, std::uint64_t arch_size, std::uint64_t live_size,
                  std::uint64_t *arch_at, std::uint64_t *live_at);

// Keeps the cursor file of a run. The stream's mark is taken only after
// output has been written (written()), so that the cursor never passes a
// record whose line did not reach standard output; it is saved then, at
// most once a second, and by finish() on every way out.
class cursor_keeper {
public:
    cursor_keeper(std::string path, const stream &s) : path_(std::move(path)), s_(s) {}

    // Before any output: the cursor put back as it was found (found
    // nullptr: one that holds no position), so that one that cannot be
    // written is known now. 0, OS_NOT_REGULAR or the errno value.
    int probe(const cursor_mark *found);
    // From now on the stream stands where the run's output does.
    void arm() { armed_ = true; }
    // Everything read so far has been written out.
    void written();
    // Saves the last mark taken, unless saved already. 0, or the error of
    // the last save that failed.
    int finish();

private:
    void save();

    std::string path_;
    const stream &s_;
    bool armed_ = false, has_good_ = false, saved_any_ = false, tried_ = false;
    cursor_mark good_, saved_;
    std::chrono::steady_clock::time_point saved_at_{};
    int error_ = 0;
};

// The archive's older generations, .2 up to the configuration's count,
// which come before the archive in the stream: read once, the oldest
// first, each as far as it reached when it was opened (they no longer grow
// but for a writer's record raced into one). With a count of 1 there are
// none and nothing changes.
class generations {
public:
    explicit generations(engine &e) : e_(e) {}
    // Opens those that exist, archive + ".2" to archive + ".count".
    void open(const std::string &archive, int count);
    // A cursor's place. The file it marked in one of them: true, the older
    // ones passed over but for the rest of the file the mark knew before
    // its own (a run may still have had that to finish), the newer ones
    // read whole. Otherwise false; with in_stream (the marked file is the
    // archive or the live file) only that earlier file's rest, if it is one
    // of them, is read, else all of them are, from their starts.
    bool start_at(const cursor_mark &m, bool in_stream);
    // Reads what is left of each, the oldest first.
    void read_all(bool final);

    struct one {
        tracked t;
        std::uint64_t size = 0, at = 0;
    };
    // The oldest first.
    std::vector<one> &files() { return gens_; }

private:
    engine &e_;
    std::vector<one> gens_;
};

// The from code of generation k (2 up) of the archive, and back.
constexpr int from_generation(int k) { return FROM_LIVE + k; }
constexpr int generation_of(int from) { return from > FROM_LIVE ? from - FROM_LIVE : 0; }

// -n and -r: the files read from their ends, the live file first, then the
// archive and its older generations (older may be null).
void read_backward(engine &e, const opts &o, stream &s, std::uint64_t arch_end, std::uint64_t live_end,
                   generations *older = nullptr);

// Offset after the last line feed of the first end bytes of f.
std::uint64_t whole_lines_end(std::FILE *f, std::uint64_t end);

// The index of the lowest set bit of m, which is not 0.
inline unsigned lowest_bit(unsigned m) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(m));
#else
    unsigned i = 0;
    while ((m & 1u) == 0) {
        m >>= 1;
        ++i;
    }
    return i;
#endif
}

// The index of the highest set bit of m, which is not 0.
inline unsigned highest_bit(unsigned m) {
#if defined(__GNUC__)
    return 31u - static_cast<unsigned>(__builtin_clz(m));
#else
    unsigned i = 0;
    while (m >>= 1) ++i;
    return i;
#endif
}

} // namespace zbshow

#endif
