// sysLog.h - the system's own log as the trace file's destination
// (internal): which names choose it, what each record becomes there, and
// what is said, once, when records are lost.
//
// A trace file name of exactly one of these forms is a destination, not a
// file:
//   journal:                 the native journal protocol (Linux)
//   syslog:  syslog:FACILITY the local syslog socket, RFC 3164 (Linux);
//                            FACILITY user (default), daemon, local0..local7
//   eventlog:  eventlog:SOURCE  the Event Log (Windows); SOURCE as
//                            zbsys_source_fault allows, blanks around it
//                            dropped, default zozazoru
// Every other name, colons included, is a file.
#ifndef SYSLOG_H
#define SYSLOG_H

#include <cstddef>

#include "record.h"
#include "zbtrace.h"

enum class zbsys_kind { none = 0, journal = 1, syslog = 2, eventlog = 3 };

struct zbsys_dest {
    zbsys_kind kind;
    int facility;       // syslog: the facility's code (1 user, 3 daemon, 16..23 local0..7)
    const char *source; // eventlog: points into the name, or the default; else nullptr
    std::size_t source_len;
};

// Facility and source when none is given.
constexpr int ZBSYS_FACILITY_USER = 1;
#define ZBSYS_DEFAULT_SOURCE "zozazoru"

// Longest syslog datagram; a longer record is cut and ends in ZBSYS_CUT_MARK.
constexpr std::size_t ZBSYS_SYSLOG_MAX = 8192;
#define ZBSYS_CUT_MARK "[cut]"

// Longest wait for room in a full socket queue, in milliseconds.
constexpr int ZBSYS_WAIT_MS = 10;

// 1 when name is one of the destination forms above (whatever the platform),
// with its parts in *out when out is not nullptr; else 0.
int zbsys_parse(const char *name, zbsys_dest *out);

// Why source (n bytes) cannot name an event source, or nullptr when it can:
// 1 to 64 bytes, no blank or dot at either end ("." and ".." included),
// none of \ / : * ? " < > | or a control character (C0, DEL, C1), not a
// log's own name (Application, Security, System, in any case). The text
// follows "its source" or "the source": "is empty", "holds ...". Both
// the library's names and zbtrace eventlog judge sources with it.
const char *zbsys_source_fault(const char *source, std::size_t n);

// 1 when the destination exists on this platform.
int zbsys_available(const zbsys_dest &d);

// Why a name cannot be used as check reports it: nullptr when it is a file
// name or a destination of this platform; else the text of the finding (a
// destination of another platform, an event source with blanks around it,
// or a name that looks like a destination but is none and would be a
// file).
const char *zbsys_problem(const char *name, char *buf, std::size_t size);

// At initialisation, for a trace file name that is a destination: makes
// ctx send its file records there, with trace_file a stream that stands for
// it; the context's state was claimed before, and its lock is held. Returns
// 0, also when no daemon reads the socket yet (records are then dropped and
// that is reported once); 1, reported through report as a file that cannot
// be opened, on the wrong platform or when no socket can be made.
int zbsys_open(trace_context *ctx, const char *name, utrace_report report);

// 1 when ctx sends its file records to a destination.
int zbsys_in_use(const trace_context *ctx);

// The destinations' sink: one record of ctx as a journal entry, a syslog
// line or an event, assembled in scratch (cap bytes), without the line feed
// at the end of its text. Never blocks for more than ZBSYS_WAIT_MS, and not
// at all while the queue is known to be full (from the first record that
// found it full to the next one that goes through).
//
// Lost records. Every record the destination does not take is counted, per
// destination of the process. The count goes to the destination as one
// record, "Unable to write to %s: %u records dropped\n" at level 50 from the
// trace output module (zbsys_send), right after the next record that goes
// through, whatever the console switches and the level filter say; the
// console is told as well. At a new initialisation of a context that used
// the destination, and at the end of the process (exit, or the library
// unloaded: read from the library's own state alone, with at most 100 ms of
// waiting in all; the Event Log is never called then), one last attempt is
// made; what cannot be sent goes to standard error as one write. A child
// made by fork starts with no count. The reasons (no daemon, a stream
// socket, a source that cannot be opened) go to the console, once.
void zbsys_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, utrace_report report);

// At a new initialisation, before the context's state is given back (its
// lock held): one last attempt to send the count of the destination it
// used, and the use of its event source let go (the source's handle is
// closed once no initialised context uses it).
void zbsys_release(trace_context *ctx);

// Records of ctx its destination did not take, since it was initialised.
// Takes the context's lock.
unsigned long zbsys_lost(const trace_context *ctx);

// Test hooks, set before any context opens a destination: the paths of the
// journal's and the syslog socket (nullptr keeps the system's), and the send
// buffer of the sockets, those made already included (0 leaves new sockets
// at the system's size).
void zbsys_set_socket_paths(const char *journal, const char *syslog);

// The socket a journal: or syslog: destination sends to (a test hook's
// path when one is set).
const char *zbsys_socket_path(zbsys_kind k);

// For a program that logs on behalf of another (zbtrace log -t TAG, -i): the
// identifier the destinations give its records instead of the program's
// name (tag nullptr or "": the name), and whether they carry the process id
// where the daemon expects it (with_pid 1: the syslog header's TAG[PID],
// the journal's SYSLOG_PID; 0: neither; -1: as for any host, the syslog
// header's alone). The tag is cut to 255 bytes. Set before any context
// opens a destination.
void zbsys_set_identity(const char *tag, int with_pid);

// The identifiers of the program's records: the journal's, the tag or the
// program's name as it is; the syslog header's, the same cut to 32 bytes
// (never inside a UTF-8 sequence) with each character that would end the
// tag or break the program name a reader takes from it (a blank, ':', '[',
// '/', a control character) made '_'. The syslog form goes into buf (at
// least 33 bytes).
const char *zbsys_journal_ident();
const char *zbsys_syslog_ident(char *buf, std::size_t size);
void zbsys_set_send_buffer(int bytes);

// Test hook: sends that waited for room in a full queue and found none.
unsigned long zbsys_waited_sends();

#endif
