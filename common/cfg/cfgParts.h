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

namespace cfgu {

// ---------------------------------------------------------------- search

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

struct passed_over;

// Opens a configuration file that may be read: a regular file and, while
// the process is elevated, one that only the superuser or the effective
// user can have written or put at its name, judged by the open file itself
// (and the directory it was opened from) and read from it. 0 and the
// stream in *out, or the reason it is passed over; ctx (may be null) hears
// of each file an elevated process refuses, once per `seen` (may be null).
int open_config(trace_context *ctx, const char *path, std::FILE **out, passed_over *seen);

// The search in the working directory wd ("" when unknown: "." stands for
// it), dir, then "."; the stream of the file found is kept open in *keep
// when keep is given, else closed.
int search(trace_context *ctx, const char *wd, const char *dir, const char *name, char *found_path,
           const cfgu_observer *obs, std::FILE **keep);

const char *install_dir_or_dot();

// ---------------------------------------------------------------- reader

// One entry of the file: its key, its value and the line it ends.
using entry_handler = void (*)(void *user, const char *key, const char *value, std::uint64_t line);

// Reads f line by line and hands each entry to on_entry; obs (may be null)
// hears of over-long lines and lines without '='. True when reading stopped
// at the bound (CFGU_READ_LIMIT). f stays open.
bool read_entries(std::FILE *f, const cfgu_observer *obs, entry_handler on_entry, void *user);

// A finding of the file for the observer (may be null).
void tell(const cfgu_observer *obs, std::uint64_t line, const char *key, const char *message);

// Reads the open file f, named path, into list, and closes it.
void read_stream(trace_context *ctx, const char *path, std::FILE *f, name_value_list *list,
                 const cfgu_observer *obs);

// The reader's report of a file it cannot open; 1000.
int unable_to_open(trace_context *ctx, const char *path);

// ---------------------------------------------------------------- list

// Appends the entry of key and value, ending at line, growing the list
// first when it is full.
void add_entry(trace_context *ctx, name_value_list *list, const char *key, const char *value, std::uint64_t line);

// ---------------------------------------------------------------- settings

// Applies the entries, logs the report and composes the trace file path
// with the working directory wd.
void apply_list(trace_context *ctx, const name_value_list *list, const cfgu_observer *obs, const char *wd);

} // namespace cfgu

#endif
