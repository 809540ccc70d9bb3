// zbstate.h - everything the library keeps per process, in one place
// (internal), with the private state of each context, found by its address.
// Apart from these the library's state lives in each host's trace_context;
// the platform seam keeps its own (the directory texts) to itself. Every
// member says how it is initialised (constant: fixed before any code runs;
// once: on first use, under a once flag; per call) and what guards it.
// Loading the library runs no code: the record is constant-initialised.
#ifndef ZBSTATE_H
#define ZBSTATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    // Records of this slot's contexts being written after lock was let go
    // (no size limit, nothing else left to do under it). Raised under lock,
    // lowered after the write. Whoever closes or swaps such a context's
    // stream, or forks, waits under lock until it is 0; no new write can
    // start meanwhile.
    std::atomic<unsigned> writing{0};
};

// One system-log socket of the process (journal: or syslog:), shared by
// every context that sends there. The socket is made once, under
// open_once; the rest is atomic, so that no send waits for another's.
struct zb_sys_channel {
    zbos_once open_once = ZBOS_ONCE_INIT;
    int sock = -1;                           // once; -1 when none could be made
    std::atomic<bool> connected{false};      // per call: the socket reaches a reader
    std::atomic<unsigned> dropped{0};        // per call: records lost since the last count was sent
    std::atomic<bool> down_reported{false};  // per call: "no reader" said, until a send succeeds
    std::atomic<bool> stream_reported{false}; // per call: "a stream socket" said (once)
    std::atomic<bool> full{false};           // per call: a record found the queue full; no wait until one is sent
    std::atomic<unsigned long> waits{0};     // per call: sends that waited for room and found none
    // Per call: the form of the record that carries the count, as the
    // context that dropped last sends its records (facility, suffix).
    std::atomic<int> facility{1};
    std::atomic<bool> suffix{false};
    char path[108] = {};                     // constant (test hook: set before any context opens it)
};

// An event source of the Event Log, shared by the contexts initialised
// with it; made at the first such initialisation, its handle opened at the
// first record and closed with the entry once no initialised context uses
// it. Entries are chained from zb_process::event_sources.
struct zb_event_source {
    char name[65] = {};                 // constant once made
    void *handle = nullptr;             // guarded by zb_process::event_lock
    unsigned users = 0;                 // guarded by zb_process::event_lock
    std::atomic<unsigned> dropped{0};   // per call: events lost since the last count was sent
    std::atomic<bool> down_reported{false}; // per call: a failure was said, until an event goes
    zb_event_source *next = nullptr;    // guarded by zb_process::event_lock
};

// The private state of one context: everything the library keeps about a
// context beyond its public record, which gives archive_busy only the
// meanings "a report of the trace file is being written" and "the
// configuration step is running". Found by the
// context's address (zb_state_of). The key is set by a claim, under
// zb_process::table_lock, cleared by a give-back, under the context's slot
// lock, and read atomically; every other member belongs to the context
// whose key it holds and is guarded by that context's slot lock.
struct zb_ctx_members {
    // The trace stream as the library opened it, or nullptr.
    std::FILE *stream = nullptr;
    unsigned long pid = 0;                  // of the process that opened it
    std::time_t checked = 0;                // second of the last identity check (no size limit)
    std::time_t retry = 0;                  // second of the last failed rotation or reopen
    bool checked_valid = false, retry_valid = false;
    bool named = false; // opened under the configured name, which it then follows
    std::uint32_t streams = 0; // streams adopted so far: a change says the name was followed or rotated

    std::uint32_t faults = 0; // the trace file's faults, each reported once (tf_fault_* bits)

    // Archive generations kept (the configuration's extension key): 1, the
    // archive alone, up to 100.
    std::int32_t archive_count = 1;

    // The system-log destination that takes the file records: a zbsys_kind
    // (0, none) and the syslog facility.
    int dest = 0;
    int facility = 0;
    zb_event_source *source = nullptr; // eventlog: the source it holds a use of
    unsigned long dest_lost = 0;       // records of this context the destination did not take
};
struct zb_ctx_state : zb_ctx_members {
    std::atomic<const void *> ctx{nullptr}; // the context; nullptr once given back
    zb_ctx_state *next_freed = nullptr;     // a rebuild's records to free (under table_lock)
};

// The table of context states: open addressing over record pointers, at
// most half full. A cell, once filled, keeps its record until the table is
// rebuilt; a record given back keeps its cell with a null key, and is taken
// again by a context whose search passes it.
//
// Locking. The table changes only while contexts are initialised: claims
// run under table_lock, and so does every allocation; the logging calls
// only search. A search runs under the searching context's slot lock and
// reads the table pointer, the cells and the keys atomically, so a claim
// may fill cells, and a give-back (under the context's slot lock) clear a
// key, while other contexts search. A rebuild moves the live records to a
// new table and publishes it; the old table and the records given back are
// freed only after each slot lock has been taken and let go once, one at a
// time and with table_lock already let go: by then no search that could
// have started in the old table is still running, and no thread holds one
// of those records (a record pointer is held only within a call made under
// its context's slot lock). table_lock is never held while a slot lock is
// taken, except by the fork handlers, which take it first.
struct zb_state_table {
    std::size_t mask;                     // cells - 1; cells is a power of two
    std::size_t filled;                   // cells holding a record (under table_lock)
    std::atomic<zb_ctx_state *> *cells;   // in the same allocation, after the header
};

struct zb_process {
    zb_slot slots[zb_slot_count];

    // The context states: constant (none) until the first claim; see
    // zb_state_table for what guards what.
    zbos_mutex table_lock = ZBOS_MUTEX_INIT;
    std::atomic<zb_state_table *> states{nullptr};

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
    void (*shift_step)(int step) = nullptr; // called before each rename of a rotation, from 0 up

    // System-log destinations. The socket paths are the system's unless a
    // test hook set them; the identifier is the program's name.
    zb_sys_channel journal;
    zb_sys_channel syslog;
    int sys_send_buffer = 0;                // constant (test hook: SO_SNDBUF of new sockets; 0 system's)
    zbos_once ident_once = ZBOS_ONCE_INIT;
    char ident[256] = {};                   // the program's name; once, under ident_once; read-only after
    // The identity a program that logs for another names (zbtrace log -t,
    // -i); set before any context opens a destination, read-only after.
    char tag[256] = {};                     // "": the program's name
    int tag_pid = -1;                       // -1: as for a host; 0 no process id, 1 with it
    zbos_mutex event_lock = ZBOS_MUTEX_INIT; // guards the event sources
    zb_event_source *event_sources = nullptr; // the sources in use (under event_lock)
    zbos_once sys_fork_once = ZBOS_ONCE_INIT; // the destinations' fork handler, registered once
};

extern zb_process zb_proc;

// The slot of a context (or of any object that stands for one).
zb_slot &zb_slot_of(const void *ctx);

// The state of a context, nullptr when it has none. Called with the
// context's slot lock held (or table_lock).
zb_ctx_state *zb_state_of(const void *ctx);

// The state of a context: found, or claimed with every member cleared. Takes
// table_lock (and, after a rebuild, each slot lock in turn): called with no
// lock held, during initialisation only. Out of memory ends the process.
zb_ctx_state *zb_state_claim(const void *ctx);

// Gives a state back, with the context's slot lock held, once the context
// let go of its stream.
void zb_state_give_back(zb_ctx_state *s);

// Calls fn for each state that is claimed, with table_lock and every slot
// lock held.
void zb_state_each(void (*fn)(zb_ctx_state &s));

#endif
