// cfgParts.h - what the files of the configuration module share among
// themselves (internal to common/cfg/; callers see appConfig.h).
//
//   cfgSearch.cpp  the search, with the rules an elevated process judges
//                  a file by
//   cfgReader.cpp  the reader: one core that hands each name=value and its
//                  line to a handler; the list's reading
//   cfgList.cpp    the entry list, its growth, the loader's allocation and
//                  its out-of-memory exits
//   cfgApply.cpp   the values and the settings applied; the trace path,
//                  composed by the trace file's side, judged
//   appConfig.cpp  the configuration step of initialisation
#ifndef CFGPARTS_H
#define CFGPARTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../os/zbos.h"
#include "appConfig.h"

// The index of the extension key name (cfgu_extra_key_at), or -1; and a
// value stored for extension key i, marked as set by the file.
int cfgu_find_extra(const char *name);
void cfgu_set_extra(cfgu_extras *x, std::size_t i, std::int32_t v);

namespace cfgu {

// ---------------------------------------------------------------- search

// The working directory as the configuration step reads it, in buffers of
// its own: text() in the narrow text, "" when it cannot be read or
// represented; utf8() in UTF-8 (zbos_cwd_utf8), "" when it cannot be read.
class work_dir {
public:
    work_dir()
        : buf_(static_cast<char *>(std::malloc(zbos_cwd_max))),
          utf8_(static_cast<char *>(std::malloc(4 * zbos_cwd_max))) {
        if (buf_ != nullptr && zbos_cwd(buf_, zbos_cwd_max) != 0) buf_[0] = '\0';
        if (utf8_ != nullptr && zbos_cwd_utf8(utf8_, 4 * zbos_cwd_max) != 0) utf8_[0] = '\0';
    }
    ~work_dir() {
        std::free(buf_);
        std::free(utf8_);
    }
    work_dir(const work_dir &) = delete;
    work_dir &operator=(const work_dir &) = delete;
    const char *text() const { return buf_ != nullptr ? buf_ : ""; }
    const char *utf8() const { return utf8_ != nullptr ? utf8_ : ""; }

private:
    char *buf_;
    char *utf8_;
};

struct passed_over;

// Opens a configuration file that may be read: a regular file and, while
// the process is elevated, one that only the superuser or the effective
// user can have written or put at its name, judged by the open file itself
// (and the directory it was opened from) and read from it. 0 and the
// stream in *out, or the reason it is passed over; ctx (may be null) hears
// of each file an elevated process refuses, once per `seen` (may be null).
int open_config(trace_context *ctx, const char *path, std::FILE **out, passed_over *seen);

// The search in the working directory wd ("" when unknown: "." stands for
// it), dir, then "."; wd and dir are UTF-8, name is the record's narrow
// text. Each candidate is built in UTF-8 and opened in that form; what
// found_path, the observer and the messages get is its narrow text
// (zbos_name_of_utf8). The stream of the file found is kept open in *keep
// when keep is given, else closed.
int search(trace_context *ctx, const char *wd, const char *dir, const char *name, char *found_path,
           const cfgu_observer *obs, std::FILE **keep);

// The installation directory in UTF-8, "." when it is unknown.
class install_dir_utf8 {
public:
    install_dir_utf8() {
        if (zbos_exe_dir_utf8(buf_, sizeof buf_) != 0 || buf_[0] == '\0') std::snprintf(buf_, sizeof buf_, ".");
    }
    const char *text() const { return buf_; }

private:
    char buf_[4 * 1024];
};

// ---------------------------------------------------------------- reader

// How the file's text is encoded: its byte-order mark, or none (the narrow
// text, bytes as they stand).
enum class file_text : unsigned char { ansi, utf8, utf16le, utf16be };

// Whether the texts of the names (the trace file's directory and name and
// the archive extension) of a file of this encoding are UTF-8.
inline bool names_in_utf8(file_text t) { return t != file_text::ansi; }

// What reading a file found besides its entries.
struct read_facts {
    bool stopped;   // at the bound (CFGU_READ_LIMIT)
    file_text text; // by its mark
    std::uint64_t nul; // no mark: the line of the first NUL byte, else 0
    bool utf8_like;    // no mark; every byte above 0x7F in a well-formed
                       // UTF-8 sequence, at least one of them
    std::uint64_t first_high; // no mark: the line of the first byte from 0x80
};

// Whether key is one whose value names a file (see names_in_utf8): such a
// value of a UTF-16 file stays UTF-8, every other is converted.
bool is_name_key(const char *key);

// One entry of the file: its key, its value and the line it ends.
using entry_handler = void (*)(void *user, const char *key, const char *value, std::uint64_t line);

// Reads f line by line and hands each entry to on_entry; obs (may be null)
// hears of over-long lines and lines without '='. A UTF-16 file's values
// other than names come in the narrow text, "" where it cannot hold them.
// f stays open.
read_facts read_entries(std::FILE *f, const cfgu_observer *obs, entry_handler on_entry, void *user);

// A finding of the file for the observer (may be null).
void tell(const cfgu_observer *obs, std::uint64_t line, const char *key, const char *message);

// Reads the open file f, named path, into list, and closes it; warns once
// of NUL bytes, or of a file without a mark that looks like UTF-8 where the
// narrow text is not. Returns the file's encoding.
file_text read_stream(trace_context *ctx, const char *path, std::FILE *f, name_value_list *list,
                 const cfgu_observer *obs);

// The reader's report of a file it cannot open; 1000.
int unable_to_open(trace_context *ctx, const char *path);

// ---------------------------------------------------------------- list

// Appends the entry of key and value, ending at line, growing the list
// first when it is full.
void add_entry(trace_context *ctx, name_value_list *list, const char *key, const char *value, std::uint64_t line);

// ---------------------------------------------------------------- settings

// Applies the entries, logs the report and composes the trace file path
// with the working directory wd, for entries read from a file of encoding
// text. The extension keys go to extras (may be null: they are judged and
// dropped).
void apply_list(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs, const work_dir &wd,
                file_text text, cfgu_extras *extras);

} // namespace cfgu

#endif
