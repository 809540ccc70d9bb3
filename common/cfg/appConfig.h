// appConfig.h - finding, reading and applying the configuration file (internal).
#ifndef APPCONFIG_H
#define APPCONFIG_H

#include <cstddef>
#include <cstdint>

#include "../state/zbstate.h"
#include "zbtrace.h"

// One parsed "name=value" line.
struct name_value_entry {
    char *name;         // heap copy of the key
    char *value;        // heap copy of the value, possibly ""
    std::uint64_t line; // lines read up to and including this one
    std::uint64_t reserved;
};

// The parsed file, in file order.
struct name_value_list {
    std::uint64_t count;
    std::uint64_t capacity;
    std::uint64_t grow_by;
    std::uint64_t entry_size;
    name_value_entry *items;
};

// What the search, the reader and the settings table tell a caller beyond
// the emitter: every place tried, every finding with its line, and the line
// that set each field. None of it passes the level filter, so a checker sees
// all of it whatever the file sets; hosts pass no observer.
struct cfgu_finding {
    std::uint64_t line;  // physical line of the file, from 1
    const char *key;     // nullptr where the line holds none
    const char *message; // as the console shows it, without the line feed
    const char *value;   // the entry's value where the finding is about it, else nullptr
};

struct cfgu_observer {
    void *user;
    // A candidate of the search: reason 0 when it is the file used, else a
    // zbos reason code (zbos_reason_text) and the search goes on.
    void (*place)(void *user, const char *path, int reason);
    void (*finding)(void *user, const cfgu_finding *f);
    // Field at offset (in trace_cfg) set by the entry of this line; an
    // extension key's offset is cfgu_extra_offset of its index.
    void (*setting)(void *user, std::size_t offset, std::uint64_t line);
    // The settings as the report shows them, before the trace file path is
    // composed.
    void (*report)(void *user, const trace_cfg *cfg);
};

// ---------------------------------------------------------------- settings table
// (cfgKeys.cpp) Each field's kind is stated there once: applying a key, the
// defaults, the report's form of the field and the tool's checks all ask it.

// How a key's value is read, and so how the report shows its field.
enum class cfgu_kind : unsigned char {
    sw,         // "1"/"true" is 1, anything else 0; warns unless "0"/"false"
    number,     // strtol of the text; warns unless digits only
    hmx_max,    // a number whose 0 is stored as ARCHIVE_SIZE_UNLIMITED
    text,       // copied, at most 260 characters; warns when empty
    check_only, // checked as a switch, stored nowhere
    plain,      // a bare 32-bit field that no key sets
};

// A row of the settings table: a key and its field, or a field no key sets.
struct cfgu_key {
    const char *key;     // nullptr for a field that no key sets
    cfgu_kind kind;
    std::size_t offset;  // of the field in trace_cfg; 0 for check_only
    std::int32_t number; // default value of a switch, number or plain field
    const char *text;    // default of a text field
    const char *meaning; // what the key does, for the manual page
};

// The row of key name (whole string, case-sensitive), or nullptr for a
// name that is no key.
const cfgu_key *cfgu_find_key(const char *name);

// The row of the field at offset in trace_cfg, whether a key sets it or
// not; nullptr when no field starts there.
const cfgu_key *cfgu_field_row(std::size_t offset);

// Zero-fills cfg and writes the default of every field (the key table's
// default column).
void cfgu_set_defaults(trace_cfg *cfg);

// Key i of the settings table (0 up, in table order), as a manual page
// shows it: 1 and *out, or 0 past the last key.
struct cfgu_key_info {
    const char *key;
    const char *kind;    // "switch", "number" or "text"
    int stored;          // 0 for a key that is checked and stored nowhere
    std::int32_t number; // default of a switch or number
    const char *text;    // default of a text
    const char *meaning;
};
int cfgu_key_at(std::size_t i, cfgu_key_info *out);

// The library's own extension keys: settings of the library beyond the
// record, which never stores them and whose report never shows them. Each
// has its own rule: a value that is not digits or lies outside its range
// warns ("Suspected value for tag") and leaves the default.
struct cfgu_extras {
    std::int32_t archive_count = 1; // archive generations kept: 1 to 100
    int archive_count_active = 0;   // a line of the file set it
};

// Extension key i (0 up), as a manual page and the checker show it: 1 and
// *out (number, the default), with the range in *min and *max; 0 past the
// last. The observer's setting offsets of these keys are
// cfgu_extra_offset(i), past every field of trace_cfg.
int cfgu_extra_key_at(std::size_t i, cfgu_key_info *out, std::int32_t *min, std::int32_t *max);
constexpr std::size_t cfgu_extra_offset(std::size_t i) { return sizeof(trace_cfg) + i; }

// The value of extension key i in x, and whether the file set it.
std::int32_t cfgu_extra_value(const cfgu_extras &x, std::size_t i, int *active);

// The configuration step of initialisation for the file name: directory
// notices, search, read, "Using config file" notice, application, free.
// Returns 0 when a file was applied, 1 when none was used. obs may be null;
// extras (may be null) receives the extension keys' values.
int cfgu_configure(trace_context *ctx, const char *name, const cfgu_observer *obs, cfgu_extras *extras = nullptr);

// The list the loader starts with: room for 250 entries, growing by 100 the
// first time and by its whole capacity after that.
constexpr std::uint64_t CFGU_LIST_CAPACITY = 250;
constexpr std::uint64_t CFGU_LIST_GROW_BY = 100;

// Bytes of a configuration file read at most.
constexpr std::uint64_t CFGU_READ_LIMIT = 1048576;

// Tries the working directory ("." when it cannot be read or represented),
// dir, then "." for a relative name, and a full path alone, as it stands.
// 0 and the path in found_path (261 bytes) when a candidate is a regular
// file that opens for reading, else 1. A directory, an unreadable file and
// a candidate longer than 260 characters are passed over, and so is a file
// that only looks regular (on a kernel file system such as proc, or one
// whose first read would wait), unread; so is, while the process is
// elevated (zbos_elevated), a file owned by neither root nor the effective
// user or writable by its group or others, and any name in a directory
// others could have put it in (zbos_open_read). obs (may be null) hears of
// each candidate.
int cfgu_find_config_file(const char *dir, const char *name, char *found_path,
                          const cfgu_observer *obs = nullptr);

// Why a host running as root would pass over the configuration file at
// path ("not owned by root", "writable by other users", "not a regular
// file", then "in a directory other users can write"), judged as the search
// judges it whoever runs this; nullptr when it
// would take the file or the file cannot be opened at all.
const char *cfgu_root_refusal(const char *path);

// The search of the configuration step: the working directory, the
// installation directory ("." when it is unknown), then ".".
int cfgu_locate(const char *name, char *found_path, const cfgu_observer *obs);

// Reads path into list: 0, or 1000 when it cannot be opened or would be
// passed over by the search. At most CFGU_READ_LIMIT bytes are read; a line
// that crosses the bound is dropped and a warning names the file. obs (may
// be null) hears of over-long lines and lines without '=', which hosts skip
// silently.
int cfgu_read_config_file(trace_context *ctx, const char *path, name_value_list *list,
                          const cfgu_observer *obs = nullptr);

// Parses one line (a terminated text of at most 255 characters) into key
// and value (257 bytes each). 1 when it gives an entry.
int cfgu_parse_line(const char *line, char *key, char *value);

void cfgu_fill_name_value_structure(trace_context *ctx, name_value_entry *entry, const char *name,
                                    const char *value);
void cfgu_grow_name_value_list(name_value_list *list, std::uint64_t new_capacity);
// Frees the texts of the first count entries; the caller frees items.
void cfgu_free_name_value_list(name_value_list *list);

// Applies the entries to trace_cfg, logs the report, composes the trace file
// path (cfgu_compose_trace_path). obs (may be null) hears of each warning
// and each field set. Returns 0.
int cfgu_set_trace_cfg_values(trace_context *ctx, const name_value_list *list,
                              const cfgu_observer *obs = nullptr);

// Puts the directory in front of the trace file name. A relative directory
// ("." and its spellings included) is joined to the working directory when
// the path and its archive name fit in 260 characters, else it stays
// relative; a path that does not fit even then is reported ("Suspected file
// name") and the name left empty, which keeps file output off.
void cfgu_compose_trace_path(trace_context *ctx);

int cfgu_is_number(const char *s);
int cfgu_is_true(const char *s);
int cfgu_is_false(const char *s);
int cfgu_is_set(const char *s);

// strtol semantics, saturated at the 32-bit limits.
std::int32_t cfgu_to_int32(const char *s);

// Logs the settings report at level 700.
void cfgu_show_trace_struct(trace_context *ctx);

// Allocation used by the loader (cfgu_allocator, in the process record);
// nullptr restores the standard allocator.
void cfgu_set_allocator(const cfgu_allocator *a);
void *cfgu_alloc(std::size_t n);
void cfgu_release(void *p);

// Ends the process with the out-of-memory status.
[[noreturn]] void cfgu_exit_out_of_memory();

#endif
