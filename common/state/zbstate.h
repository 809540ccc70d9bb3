// zbstate.h - everything the library keeps per process, in one place
// (internal). Apart from this record the library's state lives in each
// host's trace_context. Every member says how it is initialised (constant:
// fixed before any code runs; once: on first use, under a once flag; per
// call) and what guards it. Loading the library runs no code: the record
// is constant-initialised.
#ifndef ZBSTATE_H
#define ZBSTATE_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "../os/zbos.h"

// The cached text of one second's timestamp.
struct zb_stamp {
    std::time_t second = 0;
    bool valid = false;
    std::size_t len = 0;
    char text[23] = {};
};

// Allocation used by the configuration loader; tests replace it to make an
// allocation fail.
struct cfgu_allocator {
    void *(*alloc)(std::size_t);
    void *(*resize)(void *, std::size_t);
    void (*release)(void *);
};

// Contexts are spread over a fixed number of lock slots by their address.
constexpr unsigned zb_slot_count = 64;

struct zb_slot {
    zbos_mutex lock = ZBOS_MUTEX_INIT; // constant; excludes the logging calls of the contexts in this slot
    zb_stamp stamp;                    // constant (invalid); guarded by lock
};

// One system-log socket of the process (journal: or syslog:), shared by
// every context that sends there. The socket is made once, under
// open_once; the rest is atomic, so that no send waits for another's.
struct zb_sys_channel {
    zbos_once open_once = ZBOS_ONCE_INIT;
    int sock = -1;                           // once; -1 when none could be made
    std::atomic<bool> connected{false};      // per call: the socket reaches a reader
    std::atomic<unsigned> dropped{0};        // per call: records lost since the last sent one
    std::atomic<bool> down_reported{false};  // per call: "no reader" said, until a send succeeds
    std::atomic<bool> stream_reported{false}; // per call: "a stream socket" said (once)
    char path[108] = {};                     // constant (test hook: set before any context opens it)
};

// An event source of the Event Log, opened on first use.
struct zb_event_source {
    char name[65] = {};    // guarded by zb_process::event_lock
    void *handle = nullptr; // guarded by zb_process::event_lock; never closed
};
constexpr unsigned zb_event_source_count = 8;

// The trace stream of one context, as the library opened it. The key is
// claimed by compare and swap, and given back (as zb_stream_free) when the
// context lets go of its stream at a new initialisation; the other members
// belong to the context whose key it holds and are guarded by its slot's
// lock.
struct zb_stream {
    std::atomic<const void *> ctx{nullptr}; // constant (free); once per context
    std::FILE *stream = nullptr;            // the context's open trace stream, or nullptr
    unsigned long pid = 0;                  // of the process that opened it
    std::time_t checked = 0;                // second of the last identity check (no size limit)
    std::time_t retry = 0;                  // second of the last failed rotation or reopen
    bool checked_valid = false, retry_valid = false;
    bool named = false; // opened under the configured name, which it then follows
};

// Streams the library keeps track of; a context beyond them writes
// unthrottled and its stream is left alone by fork and Initialize.
constexpr unsigned zb_stream_count = 1024;

// The key of an entry given back: free to claim, but no end of a search.
extern const char zb_stream_free_key;
inline constexpr const void *zb_stream_free = &zb_stream_free_key;

struct zb_process {
    zb_slot slots[zb_slot_count];

    // Trace streams by context: constant (free), see zb_stream.
    zb_stream streams[zb_stream_count];

    // The fork handlers: registered once, under fork_once, at the first
    // initialisation.
    zbos_once fork_once = ZBOS_ONCE_INIT;

    // Appends made without the append lock because its holder kept it past
    // the wait (Windows); only counted.
    std::atomic<unsigned long> unlocked_appends{0};

    // Test hooks: constant (nullptr: the standard ones); set by tests before
    // any thread logs.
    std::time_t (*clock)(void) = nullptr;  // behind the timestamps
    const cfgu_allocator *alloc = nullptr; // behind the configuration list
    int (*elevated)(void) = nullptr;       // behind the strict handling of the trace file's names

    // The installation directory: once, under install_once; read-only after.
    zbos_once install_once = ZBOS_ONCE_INIT;
    char install_dir[1024] = {};

    // System-log destinations. The socket paths are the system's unless a
    // test hook set them; the identifier is the program's name.
    zb_sys_channel journal;
    zb_sys_channel syslog;
    int sys_send_buffer = 0;                // constant (test hook: SO_SNDBUF of new sockets; 0 system's)
    zbos_once ident_once = ZBOS_ONCE_INIT;
    char ident[33] = {};                    // once, under ident_once; read-only after
    zbos_mutex event_lock = ZBOS_MUTEX_INIT; // guards the event sources
    zb_event_source event_sources[zb_event_source_count];
    std::atomic<unsigned> event_dropped{0}; // per call: events lost since the last reported one
    std::atomic<bool> event_down_reported{false}; // per call: a source that cannot be opened was said

    // The text zbtrace_get_wip returns: per call, unguarded (the host's
    // pointer to it is process-wide by contract). The configuration step
    // reads the working directory into a buffer of its own instead.
    char wip[261] = {};

    // Numbers the names that deleted files are moved aside to, where an
    // open file keeps its name: constant (0); atomic.
    std::atomic<unsigned long> aside_count{0};
};

extern zb_process zb_proc;

// The slot of a context (or of any object that stands for one).
zb_slot &zb_slot_of(const void *ctx);

// The stream entry of a context: found, or claimed when claim is true;
// nullptr when there is none (the table is full).
zb_stream *zb_stream_of(const void *ctx, bool claim);

// Gives an entry back once its context has let go of its stream.
void zb_stream_give_back(zb_stream *e);

#endif
