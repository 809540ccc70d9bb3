/*
 * zbtrace.h - the public interface of the zozazoru tracing library.
 *
 * What is not in this header is not API. The host owns a trace_context,
 * fills its header, calls zbtrace_Initialize, logs through
 * zbtrace_LogMessage / zbtrace_LogMessage0 and calls zbtrace_Free at the end.
 * The record's layout is part of the boundary: host and library are compiled
 * against this declaration with natural alignment.
 *
 * Compiles as C99 or later and as C++.
 */
#ifndef ZBTRACE_H
#define ZBTRACE_H

#include <stdio.h>  /* FILE, for the open trace file held in the record */
#include <stdint.h> /* fixed-width fields of the record */

#define ZBTRACE_VERSION "00.00.03"

/* Export block: the DLL's exports are listed in its .def file; hosts import. */
#if defined(_WIN32)
#if defined(ZBTRACE_BUILDING) || defined(ZBTRACE_STATIC)
#define ZBTRACE_API
#else
#define ZBTRACE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZBTRACE_API __attribute__((visibility("default")))
#else
#define ZBTRACE_API
#endif

/* printf format checking of the logging functions. */
#if defined(__MINGW32__) && defined(__MINGW_PRINTF_FORMAT)
#define ZBTRACE_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define ZBTRACE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZBTRACE_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Message levels. Any other value is labelled "Unknown:". */
#define ZBTRACE_INFO 0
#define ZBTRACE_ERROR 50
#define ZBTRACE_WARNING 100
#define ZBTRACE_DEBUG_200 200
#define ZBTRACE_DEBUG_300 300
#define ZBTRACE_DEBUG_400 400
#define ZBTRACE_DEBUG_500 500
#define ZBTRACE_DEBUG_600 600
#define ZBTRACE_DEBUG_700 700
#define ZBTRACE_DEBUG_900 900
#define ZBTRACE_DEBUG_1000 1000
#define ZBTRACE_DEBUG_PLUS 1001

/* A size limit of this value, like 0, means the trace file never rotates. */
#define ARCHIVE_SIZE_UNLIMITED 2147000000

/* A switch (value 0 or 1) or a number; active is 1 once a key has set it. */
typedef struct cfg_flag {
    int32_t value;
    int32_t active;
} cfg_flag;

/* A text of at most 260 characters, always terminated. */
typedef struct cfg_text {
    char value[261];
    int32_t active;
} cfg_text;

/* The configuration block: defaults, then the configuration file. Fields the
 * library does not act on are stored for the host. */
typedef struct trace_cfg {
    int32_t net_cli_cfg_active; /* 1 once a configuration file was applied */
    cfg_flag net_cli_clear_screen;
    cfg_flag net_cli_trace_level; /* highest level that passes the filter */
    cfg_flag net_cli_trace_output_setlevelonly; /* only level 0 and exactly the trace level pass */
    cfg_flag net_cli_trace_output_buffered;     /* no flush after each message */
    cfg_flag net_cli_trace_output_console;      /* every passing level to the console */
    cfg_flag net_cli_menu_output_console;       /* with menu_item, everything to the console */
    cfg_flag net_cli_result_output_console;     /* info, error and warning to the console */
    cfg_flag net_cli_trace_output_console_datetimeprefix;
    cfg_flag net_cli_trace_output_file; /* write the trace file */
    cfg_flag net_cli_trace_output_file_datetimeprefix;
    /* With its directory once loaded: the working directory in the narrow
     * text (Windows: the ANSI code page; none when it cannot hold it), then
     * the name's bytes as the file gave them. For a configuration file with
     * a byte-order mark (UTF-8 or UTF-16) those are UTF-8, so the text is in
     * no one encoding; the library opens the file by the path it composed
     * in UTF-16, not by these bytes. */
    cfg_text net_cli_trace_output_file_filename;
    cfg_text net_cli_trace_output_file_archive_filename_extension;
    cfg_flag net_cli_trace_output_file_maxsize; /* bytes; 0 or ARCHIVE_SIZE_UNLIMITED: no rotation */
    cfg_text net_cli_trace_output_file_dir;
    cfg_flag net_hmx_trace_level;
    cfg_flag net_hmx_trace_output_file;
    cfg_text net_hmx_trace_output_file_filename;
    cfg_text net_hmx_trace_output_file_filename_extension;
    cfg_text net_hmx_trace_output_file_archive_filename_extension;
    cfg_flag net_hmx_trace_output_file_maxsize;
    cfg_text net_hmx_trace_output_file_dir;
    cfg_flag net_hmx_trace_output_setlevelonly;
    cfg_flag net_hmx_trace_output_buffered;
    cfg_flag net_hmx_trace_output_console;
    cfg_flag net_cli_trace_output_src_line_and_file; /* append "(line file fn:name)" */
    cfg_flag net_cli_trace_output_dump_mem_fw;
    cfg_flag net_cli_trace_output_dump_mem_ddb;
    cfg_flag net_cli_trace_output_dump_mem_fw_cmp_inst;
    cfg_flag net_cli_trace_output_dump_mem_portal;
    cfg_flag net_cli_trace_output_dump_mem_node;
    cfg_flag net_cli_trace_output_dump_mem_chip;
    cfg_flag net_cli_trace_output_dump_mem_params;
    cfg_flag net_cli_trace_output_dump_mem_portentry;
    cfg_text reserved_dir; /* no key sets it */
    cfg_flag net_cli_trace_generic_params_00;
    cfg_flag net_cli_trace_generic_params_01;
    cfg_flag net_cli_trace_generic_params_02;
    cfg_flag net_cli_trace_generic_params_03;
    cfg_flag net_cli_trace_generic_params_04;
    cfg_flag net_cli_trace_generic_params_05;
    cfg_flag net_cli_trace_generic_params_06;
    cfg_flag net_cli_trace_generic_params_07;
    cfg_flag net_cli_trace_generic_params_08;
    cfg_flag net_cli_trace_generic_params_09;
    cfg_flag net_cli_trace_generic_params_10;
    cfg_text net_cli_trace_generic_params_20;
    cfg_text net_cli_trace_generic_params_21;
    cfg_text net_cli_trace_generic_params_22;
    cfg_text net_cli_trace_generic_params_23;
    cfg_text net_cli_trace_generic_params_24;
    cfg_text net_cli_trace_generic_params_25;
    cfg_text net_cli_trace_generic_params_26;
    cfg_text net_cli_trace_generic_params_27;
    cfg_text net_cli_trace_generic_params_28;
    cfg_text net_cli_trace_generic_params_29;
    int32_t menu_item; /* host: non-zero with the menu console sends everything to the console */
} trace_cfg;

/* The record shared by host and library. Zero-fill it before the host fills
 * the header (= {0}, {}, calloc, or static storage); the runtime section
 * (trace_file .. capture_pos) is zeroed by every zbtrace_Initialize, so set
 * info_as_debug, suspended and the capture fields after it. A trace_file
 * that the library did not open is never touched. The stream the library
 * opened is its own: never close it; initialising the record again (also
 * after zero-filling it, or with a new record at the same address) closes
 * it. */
typedef struct trace_context {
    /* header, filled by the host */
    char cfg_file_name[64];   /* configuration file name, terminated */
    const void *host_ptr;     /* must be non-null; only tested */
    unsigned char host_area[64]; /* never touched by the library */
    /* runtime section */
    FILE *trace_file;         /* library-owned open trace file, or NULL; each record
                                 goes out in one system call, or waits whole in
                                 the stream's buffer (buffered, no size limit).
                                 For a system-log destination (journal:,
                                 syslog:, eventlog:) a stream never written
                                 through */
    int32_t archive_busy;     /* library: bit 0 while a report of the trace
                                 file itself is being written, bit 1 during
                                 the configuration step of an initialisation,
                                 else 0. The rest of
                                 a context's state (faults reported once, the
                                 system-log destination) the library keeps on
                                 its own, by the record's address */
    char archive_path[261];   /* library: the name the trace file is rotated to */
    int32_t raw_output;       /* no label, timestamp or suffix */
    int32_t info_as_debug;    /* host: level 0 is handled as level 400 */
    int32_t suspended;        /* host: every message is dropped */
    int32_t capture_enabled;  /* host: console text goes to capture_buf instead */
    char *capture_buf;        /* host-owned; its last byte is never written */
    uint64_t capture_size;    /* bytes in capture_buf */
    uint64_t capture_pos;     /* where the next text goes; the host resets it */
    struct trace_cfg trace_cfg; /* configuration block (the tag keeps C++
                                   from reading the member as its type) */
    int32_t config_notice_off; /* host: no "Using config file" notice */
} trace_context;

/* Sharing. Several processes may append to one trace file and rotate it:
 * each record is handed to the system in one append, so records never
 * interleave; the file is rotated once per generation, under a lock that is
 * only tried, so no writer waits for another process. The file's size is
 * taken before each write: a process whose file was rotated away by another,
 * or deleted, moves to the file under the name first (a record lands in an
 * archive only when a rotation falls between that call and the write).
 * Without a size limit the name is compared with the open file once a
 * second, so a file deleted or moved away is followed within a second.
 *
 * All sharing processes are expected to use the same name, size limit and
 * archive extension.
 *
 * Threads. One context may be used from several threads at once: the
 * logging functions of one context exclude each other, so every record is
 * whole on the console, in the capture buffer and in the trace file, and
 * capture_pos never passes capture_size. While another thread may be logging
 * through a context, a host must not initialise it again, change trace_cfg,
 * suspended, info_as_debug, raw_output or the capture fields (they are read
 * without the lock), or free its capture buffer. fork() waits for the log
 * calls in progress; a child process made by fork must initialise its
 * contexts again before it logs (the parent's streams are then dropped
 * unwritten). The logging functions are not async-signal-safe: a signal
 * handler that logs can hang the process.
 *
 * Records. The longest record is a 16384-character message with its
 * timestamp, label and call site, whose base name and function name are each
 * cut to 255 bytes (a cut name ends in '~'); it always goes out in one
 * write. Stack: a logging call holds about 34 KB (about 50 KB on Windows,
 * where each line feed may become two bytes), a little more while it reports
 * a rotation failure. */

/* Dropped and misplaced records: the trace file. Every record that passes
 * the filter for the file is written there whole, once, except in these
 * cases, each of which is said unless this says otherwise:
 * - A write that fails or is cut short: said once on the console alone (the
 *   file cannot take it), again only after a write succeeded; the records
 *   meanwhile are lost.
 * - A fault that leaves the file taking records (the archive cannot be
 *   deleted, as a read-only archive on Windows, or the file not renamed;
 *   the lock fails; the size cannot be measured; the name cannot be opened
 *   again): no record is lost; it is said once per episode, at level 50, on
 *   the console and in the trace file, whatever the console switches say,
 *   and again only after the operation succeeded.
 * - The file was deleted, or moved elsewhere than the archive (its directory
 *   removed and made again included): once the name is open again, the new
 *   file starts with "Trace file NAME was moved or deleted: records written
 *   meanwhile are not in it", at level 50. Without a size limit the name is
 *   compared once a second: up to a second's records go into the old file.
 *   With a size limit no record is written into a file its size call finds
 *   gone: while the name cannot be opened, records are dropped, the name is
 *   tried at every record, and that report covers them. A file renamed to
 *   the archive by a rotation is neither.
 * - Sharing: when another process renames the file to the archive between
 *   this process's size call and its write, the record goes into that
 *   archive, one generation early, not said (this writer's next record is
 *   in the live file); so does a record that finds the file full while
 *   another process is renaming it. Should the archive be replaced as well
 *   within that window, the record is appended to a deleted file and lost
 *   without a word; by then at least the size limit of newer bytes has
 *   been written after its log call began, so with the single archive
 *   sharing never takes a record away sooner.
 * - Rotation: a record written into a new file, after the one before it was
 *   rotated or followed, rotates nothing after its write even when it
 *   reaches the limit alone; the next record rotates it first.
 * - A new initialisation: while the configuration is applied, its messages
 *   go to the console and into the stream the earlier initialisation
 *   opened; no file is opened or made by a half-applied name.
 * - Buffered output: records wait in the stream's buffer until it is full,
 *   a new initialisation, fork() or exit(); a process that ends otherwise
 *   (killed, _exit, abort) loses them without a word.
 * - fork: a child that logs without initialising its context again writes
 *   through the parent's stream, which the library holds as the parent's;
 *   it does not detect this, and such records may be lost or misplaced
 *   without a word. */

/* Dropped records: system-log destinations (journal:, syslog:, eventlog:).
 * A record the destination does not take (no daemon reads its socket, its
 * queue stays full, the Event Log refuses it) is dropped and counted, never
 * lost in silence. The count reaches the destination itself as one record,
 * "Unable to write to PLACE: N records dropped", at level 50 with the
 * library's own call site, right after the next record that goes through,
 * whatever the console switches and the level filter say (the console is
 * told too). A new initialisation of a context that used the destination,
 * and the end of the process (exit() or the library unloaded), make one
 * last attempt: on Linux at most 100 ms of waiting in all; on Windows no
 * Event Log call is made while the library is unloaded. A count that cannot
 * be sent goes to standard error, in one write. A record that finds the
 * queue full waits at most 10 ms; after the first one of such an episode the
 * next records are tried without waiting, until one goes through. A child
 * made by fork starts with no count: each drop is reported by the process
 * that dropped it. Outside the count: records a daemon already accepted
 * into its socket's queue and then lost when it was killed (up to
 * net.unix.max_dgram_qlen of them per socket). A journal entry's call-site
 * names are cut to 255 bytes ending in '~'; a message that still does not
 * fit ends in "[cut]", as a syslog line over 8 KiB does. */

/* Defaults, then the configuration file named in cfg_file_name (searched in
 * the working directory, the installation directory and "."), then a zeroed
 * runtime section (an open trace file the library opened is flushed and
 * closed, or dropped unwritten in a fork's child), then the trace
 * file when file output is on. Returns 0 when ready, 1 for a null ctx, a null
 * host_ptr, a trace file path over 260 characters (file output then stays
 * off) or a trace file that cannot be opened. Out of memory while loading
 * ends the process (status 1024 on Windows).
 *
 * Elevated hosts. On Linux, a process running as root (or set-id, or with
 * capabilities) passes over a configuration file that is not a regular file,
 * is owned by neither root nor its effective user, or is writable by group or
 * others. On Windows no access list is checked: an Administrator must run
 * the host from a working directory that only Administrators can write, since
 * the first configuration file found there is trusted, and keep the
 * installation and trace directories the same way. */
ZBTRACE_API int zbtrace_Initialize(trace_context *ctx);

/* Does nothing and returns 0; ctx may be NULL and is not read. The trace file
 * stays open until the process ends. */
ZBTRACE_API int zbtrace_Free(trace_context *ctx);

/* The library's version, "00.00.03"; a static text. */
ZBTRACE_API const char *zbtrace_GetVersion(void);

/* Formats the message (at most 16384 characters, longer text is cut) and
 * routes it by level to the console or capture buffer and the trace file.
 * Always returns 0; a null ctx or fmt writes nothing, and a format with a %n
 * conversion is dropped. */
ZBTRACE_API int zbtrace_LogMessage(trace_context *ctx, int line, const char *file, const char *fn,
                                   int level, const char *fmt, ...) ZBTRACE_PRINTF(6, 7);

/* As zbtrace_LogMessage, written raw: no label, timestamp or source suffix. */
ZBTRACE_API int zbtrace_LogMessage0(trace_context *ctx, int line, const char *file, const char *fn,
                                    int level, const char *fmt, ...) ZBTRACE_PRINTF(6, 7);

/* Directory of the running executable, computed once; "" when unknown or
 * when the narrow text cannot represent it (Windows: the ANSI code page). A
 * static text that lives as long as the process. */
ZBTRACE_API const char *zbtrace_get_install_dir(void);

/* Current working directory, read again at every call into one static buffer
 * (an earlier result's text changes with it); "" when it is 260 characters or
 * longer, cannot be read or cannot be represented. Initialisation reads the
 * directory on its own and never touches this buffer. */
ZBTRACE_API const char *zbtrace_get_wip(void);

#if defined(_MSC_VER) && !defined(__cplusplus)
#define ZBTRACE_INLINE static __inline
#else
#define ZBTRACE_INLINE static inline
#endif

/* The filter every message passes first, read from the record alone: 0 when
 * a message of this level is dropped, else ZBTRACE_PASSES, with
 * ZBTRACE_TO_CONSOLE added when it goes to the console (or capture buffer).
 * The library filters with this very function, so a call site that tests it
 * first never disagrees with the library. */
#if defined(__GNUC__)
#define ZBTRACE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZBTRACE_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define ZBTRACE_UNLIKELY(x) (x)
#define ZBTRACE_LIKELY(x) (x)
#endif
#define ZBTRACE_PASSES 1
#define ZBTRACE_TO_CONSOLE 2

/* The level a message is filtered and labelled at: with info_as_debug set,
 * info (0) counts as debug (400). ctx is not null. */
ZBTRACE_INLINE int zbtrace_effective_level(const trace_context *ctx, int level) {
    return (ctx->info_as_debug && level == 0) ? 400 : level;
}
ZBTRACE_INLINE int zbtrace_filter(const trace_context *ctx, int level) {
    const trace_cfg *c;
    int console, limit, exact;
    if (ctx == 0) return 0;
    c = &ctx->trace_cfg;
    level = zbtrace_effective_level(ctx, level);
    /* The level first: it drops most messages, in two reads of the record.
     * A dropped message is the case to make cheap (a message that passes
     * costs a formatted write), so the drop is the path laid out straight
     * through and the rest of the test goes out of the way. */
    limit = c->net_cli_trace_level.value;
    exact = c->net_cli_trace_output_setlevelonly.value;
    /* Exact-level mode passes 0 and the level itself; otherwise every level
     * up to the limit passes. */
    if (ZBTRACE_UNLIKELY(exact)) {
        if (level != 0 && level != limit) return 0;
    } else if (ZBTRACE_LIKELY(level > limit)) {
        return 0;
    }
    if (ctx->suspended) return 0;
    console = (c->menu_item != 0 && c->net_cli_menu_output_console.value) ||
              (c->net_cli_result_output_console.value &&
               (c->net_cli_trace_output_console.value || level == 0 || level == 50 || level == 100));
    if (console) return ZBTRACE_PASSES | ZBTRACE_TO_CONSOLE;
    return c->net_cli_trace_output_file.value ? ZBTRACE_PASSES : 0;
}

/* Log with the caller's own line, file and function. The filter runs at the
 * call site: a dropped message costs no call, and its format arguments are
 * not evaluated. The value is the call's result, 0 when dropped. ctx and
 * level are evaluated twice when the message passes; the other arguments
 * once, or not at all. */
#define ZBTRACE_LOG(ctx, level, ...)                                                         \
    (zbtrace_filter((ctx), (level))                                                          \
         ? zbtrace_LogMessage((ctx), __LINE__, __FILE__, __func__, (level), __VA_ARGS__) \
         : 0)

/* The same, written raw (zbtrace_LogMessage0). */
#define ZBTRACE_LOG0(ctx, level, ...)                                                         \
    (zbtrace_filter((ctx), (level))                                                           \
         ? zbtrace_LogMessage0((ctx), __LINE__, __FILE__, __func__, (level), __VA_ARGS__) \
         : 0)

#ifdef __cplusplus
}
#endif

#endif /* ZBTRACE_H */
