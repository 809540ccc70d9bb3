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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "appConfig.h"
#include "show_parts.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

namespace zbshow {

namespace {

std::atomic<int> g_stop{0};
extern "C" void on_signal(int) { g_stop.store(1); }

// The trace file, its archive and the call-site switch, as the library
// finds them for the configuration.
struct where {
    std::string live, archive;
    int suffix = SUFFIX_OFF;
};

int locate(const opts &o, where *w) {
    if (o.config_given) {
        char found[261] = {}; // the library's path limit and its terminator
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
    const bool configured = cfgu_configure(&ctx, o.config.c_str(), nullptr) == 0;
    const trace_cfg &c = ctx.trace_cfg;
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
    std::uint64_t arch_size = 0, live_size = 0;
    const int opened = s.open(&arch_size, &live_size);
    if (!o.follow && s.special()) return ST_FILE;
    if (opened != 0 && !o.follow) {
        complain(w.live + ": " + std::strerror(opened));
        return ST_FILE;
    }

    std::uint64_t arch_at = 0, live_at = 0;
    if (o.has_cursor) {
        cursor_mark m;
        const int rc = read_cursor(o.cursor, &m);
        if (rc == CURSOR_SPECIAL || rc == CURSOR_BAD) {
            complain(o.cursor + (rc == CURSOR_SPECIAL ? ": not a regular file" : ": not a cursor file"));
            return ST_FILE;
        }
        if (rc == CURSOR_READ) {
            tracked &live = s.live(), &arch = s.archive();
            if (live.open() && same_file(m.id, live.id) && m.offset <= live_size && starts_line(live.f, m.offset)) {
                arch_at = arch_size;
                live_at = m.offset;
            } else if (arch.open() && same_file(m.id, arch.id) && m.offset <= arch_size &&
                       starts_line(arch.f, m.offset)) {
                arch_at = m.offset;
            } else {
                complain("the file of cursor " + o.cursor + " is gone: records may be missing");
            }
        }
    }

    if (o.last >= 0 || o.reverse) {
        // Following on from -n starts after the last whole line.
        if (o.follow) {
            if (s.archive().open()) arch_size = whole_lines_end(s.archive().f, arch_size);
            if (s.live().open()) live_size = whole_lines_end(s.live().f, live_size);
        }
        read_backward(e, o, s, arch_size, live_size);
        arch_at = arch_size;
        live_at = live_size;
    }
    s.start_at(arch_at, live_at);

    if (!o.follow) {
        // A file that grows without end is read only as far as it reached
        // when it was opened, so that the run ends.
        if (o.last < 0 && !o.reverse) s.read_all(true, arch_size, live_size);
        e.flush();
        if (o.stats) e.print_stats();
    } else {
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        if (o.last < 0) s.read_all(false);
        e.flush();
        std::fflush(stdout);
        while (!g_stop.load()) {
            if (s.poll()) {
                e.flush();
                std::fflush(stdout);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        e.flush();
    }

    if (o.has_cursor) {
        cursor_mark m;
        if (s.mark(&m)) {
            if (const int err = write_cursor(o.cursor, m)) {
                complain(o.cursor + ": " + (err == OS_NOT_REGULAR ? "not a regular file" : std::strerror(err)));
                return ST_FILE;
            }
        }
    }
    if (e.unjudged()) return ST_FILE;
    if (o.follow) return ST_SHOWN;
    return e.shown() > 0 ? ST_SHOWN : ST_NONE;
}

} // namespace zbshow
