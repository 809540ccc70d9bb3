// show.cpp - `zbtrace show`: the archive, then the live trace file, read as
// one stream in file order, parsed record by record, filtered, and printed as
// written, as JSON or as bare messages; followed through rotations.
//
// Memory stays bounded whatever the files hold: lines are handed out of one
// read buffer, -n keeps only the records it will print, and the call-site
// table of --stats has a fixed number of rows.
#include "show.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "appConfig.h"
#include "show_parts.h"
#include "sysLog.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

namespace zbshow {

namespace {

std::atomic<int> g_stop{0};
extern "C" void on_signal(int) { g_stop.store(1); }

// The signals that end a run at the next line: interrupt and terminate,
// and with a cursor to keep also a hang-up; a reader that goes away is
// then met as a failed write, so that the cursor is saved on that way out
// too.
void install_handlers(bool cursor) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (!cursor) return;
#ifdef SIGHUP
    std::signal(SIGHUP, on_signal);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The trace file, its archive and the call-site switch, as the library
// finds them for the configuration.
struct where {
    std::string live, archive;
    int suffix = SUFFIX_OFF;
    int count = 1; // archive generations
};

// A configuration whose trace file is a system-log destination: where its
// records went instead, said, and ST_FILE; -1 for a file.
int destination(const std::string &config, const char *name) {
    zbsys_dest d;
    if (!zbsys_parse(name, &d)) return -1;
    std::string where;
    switch (d.kind) {
    case zbsys_kind::journal: where = "the journal: read them with journalctl -t IDENT"; break;
    case zbsys_kind::syslog:
        where = std::string("syslog facility ") + (name[7] != '\0' ? name + 7 : "user") + ": see the daemon's files";
        break;
    case zbsys_kind::eventlog:
        where = "the Event Log, source " + std::string(d.source, d.source_len) + ": see the Event Viewer";
        break;
    case zbsys_kind::none: return -1;
    }
    complain("records of " + config + " go to " + where);
    return ST_FILE;
}

int locate(const opts &o, where *w) {
    char found[261] = {}; // the library's path limit and its terminator
    if (o.config_given) {
        struct probe {
            int reason = ENOENT;
        } p;
        const cfgu_observer obs = {&p,
                                   [](void *u, const char *, int reason) {
                                       probe *q = static_cast<probe *>(u);
                                       if (reason != ENOENT && q->reason == ENOENT) q->reason = reason;
                                   },
                                   nullptr, nullptr, nullptr};
        if (cfgu_locate(o.config.c_str(), found, &obs) != 0) {
            complain(o.config + ": " + zbos_reason_text(p.reason));
            return ST_FILE;
        }
    }
    // The configuration step alone, suspended: nothing is written anywhere.
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.suspended = 1;
    zbtrace_set_defaults(&ctx);
    cfgu_extras extras;
    const bool configured = cfgu_configure(&ctx, o.config.c_str(), nullptr, &extras) == 0;
    w->count = extras.archive_count;
    const trace_cfg &c = ctx.trace_cfg;
    if (!o.file_given) {
        if (found[0] == '\0') cfgu_locate(o.config.c_str(), found, nullptr);
        const int dest = destination(found[0] != '\0' ? found : o.config, c.net_cli_trace_output_file_filename.value);
        if (dest >= 0) return dest;
    }
    w->live = o.file_given ? o.file : std::string(c.net_cli_trace_output_file_filename.value);
    w->archive = o.archive_given ? o.archive
                                 : w->live + "." + c.net_cli_trace_output_file_archive_filename_extension.value;
    w->suffix = o.suffix >= 0          ? o.suffix
                : !configured           ? SUFFIX_DETECT
                : c.net_cli_trace_output_src_line_and_file.value != 0 ? SUFFIX_ON
                                                                    : SUFFIX_OFF;
    return -1;
}

} // namespace

int run(int argc, char **argv) {
    opts o;
    const int parsed = parse_args(argc, argv, o);
    if (parsed >= 0) return parsed;
    if (o.has_tz) {
        std::string tz;
        if (zone_setting(o.tz, &tz) != 0 || os_set_zone(tz.c_str()) != 0)
            return usage("unknown time zone '" + o.tz + "'");
    }
    where w;
    const int located = locate(o, &w);
    if (located >= 0) return located;

    engine e(o, w.suffix, !o.raw_bytes && !o.stats && o.out != out_mode::json && os_stdout_is_terminal());
    const int prepared = e.prepare(std::time(nullptr));
    if (prepared >= 0) return prepared;

    stream s(e, w.live, w.archive);
    s.keep_generations(w.count);
    std::uint64_t arch_size = 0, live_size = 0;
    const int opened = s.open(&arch_size, &live_size);
    if (!o.follow && s.special()) return ST_FILE;
    if (opened != 0 && !o.follow) {
        complain(w.live + ": " + std::strerror(opened));
        return ST_FILE;
    }
    generations older(e);
    older.open(w.archive, w.count);

    std::unique_ptr<cursor_keeper> keeper;
    std::uint64_t arch_at = 0, live_at = 0;
    bool at_cursor = false;
    if (o.has_cursor) {
        cursor_mark m;
        const int rc = read_cursor(o.cursor, &m);
        if (rc == CURSOR_SPECIAL || rc == CURSOR_BAD) {
            complain(o.cursor + (rc == CURSOR_SPECIAL ? ": not a regular file" : ": not a cursor file"));
            return ST_FILE;
        }
        keeper = std::make_unique<cursor_keeper>(o.cursor, s);
        if (const int err = keeper->probe(rc == CURSOR_READ ? &m : nullptr)) {
            complain(o.cursor + ": " + (err == OS_NOT_REGULAR ? "not a regular file" : std::strerror(err)));
            return ST_FILE;
        }
        if (rc == CURSOR_READ) {
            at_cursor = true;
            const bool in_stream = cursor_start(s, m, arch_size, live_size, &arch_at, &live_at);
            if (!older.start_at(m, in_stream) && !in_stream)
                complain("the file of cursor " + o.cursor + " is gone: records may be missing");
        }
        install_handlers(true);
        e.on_failed([&](int err) {
            const int saved = keeper->finish();
            if (saved != 0) complain(o.cursor + ": " + std::strerror(saved));
            if (err == EPIPE || err == EINVAL) std::_Exit(saved != 0 ? ST_FILE : ST_SHOWN);
            complain(std::string("write error on standard output: ") + std::strerror(err));
            std::_Exit(ST_WRITE);
        });
        e.on_written([&] { keeper->written(); });
        s.stop_on(&g_stop);
    } else if (o.follow) {
        install_handlers(false);
    }

    // How many records the run starts with, counted back from the end; -1
    // for a start at the cursor or at the first record.
    const long long back = at_cursor ? -1 : o.last >= 0 ? o.last : o.follow && !o.has_cursor && !o.last_all ? 10 : -1;
    if (back >= 0 || o.reverse) {
        // Following on from -n, and a cursor, starts after the last whole
        // line; without -f the lines shown may go further.
        std::uint64_t arch_end = arch_size, live_end = live_size;
        if (o.follow || o.has_cursor) {
            if (s.archive().open()) arch_end = whole_lines_end(s.archive().f, arch_size);
            if (s.live().open()) live_end = whole_lines_end(s.live().f, live_size);
        }
        if (o.follow) arch_size = arch_end, live_size = live_end;
        opts from_end = o;
        from_end.last = back;
        read_backward(e, from_end, s, arch_size, live_size, &older);
        arch_at = arch_end;
        live_at = live_end;
    }
    s.start_at(arch_at, live_at);
    // The older generations come first. The cursor is armed after them: a
    // run stopped while reading them leaves it where it was.
    if (back < 0 && !o.reverse) older.read_all(true);
    if (keeper) keeper->arm();

    if (!o.follow) {
        // A file that grows without end is read only as far as it reached
        // when it was opened, so that the run ends.
        if (back < 0 && !o.reverse) s.read_all(true, arch_size, live_size);
        e.flush();
        if (keeper) keeper->written();
        if (o.stats) e.print_stats();
    } else {
        if (back < 0) s.read_all(false);
        e.flush();
        std::fflush(stdout);
        if (keeper) keeper->written();
        while (!g_stop.load()) {
            if (s.poll()) {
                e.flush();
                std::fflush(stdout);
                if (keeper) keeper->written();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        e.flush();
        if (keeper) keeper->written();
    }

    if (keeper) {
        if (const int err = keeper->finish()) {
            complain(o.cursor + ": " + (err == OS_NOT_REGULAR ? "not a regular file" : std::strerror(err)));
            return ST_FILE;
        }
        return ST_SHOWN;
    }
    if (e.unjudged()) return ST_FILE;
    if (o.follow) return ST_SHOWN;
    return e.shown() > 0 ? ST_SHOWN : ST_NONE;
}

} // namespace zbshow
