// check.cpp - `zbtrace check`: the library's own configuration step run with
// an observer, so that it sees every candidate of the search, every finding
// with its line and the line that set each field, whatever the file sets,
// and never opens the trace file; then the findings as text or one JSON
// object. JSON texts are valid UTF-8 whatever bytes they hold.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appConfig.h"
#include "cfgReport.h"
#include "check_findings.h"
#include "cmd.h"
#include "kit.h"
#include "show_os.h"
#include "sysLog.h"
#include "winnames.h"
#include "zbos.h"
#include "zbtrace_internal.h"

namespace zbcmd {

namespace {

// The most of a configuration file a host reads.
const std::size_t kReadBound = 1048576;

// ---------------------------------------------------------------- check: gather

struct place {
    std::string path;
    int reason; // 0 used, else a zbos reason code
};

struct finding {
    std::uint64_t line; // 0: the finding has no line
    bool has_key;
    std::string key;
    std::string message;
};

// What check found: the places searched (each once), the findings in file
// order, the settings and the line that set each field.
struct check_result {
    std::vector<place> places;
    std::vector<finding> findings;
    std::map<std::size_t, std::uint64_t> set_by; // field offset -> line
    std::vector<std::pair<std::size_t, std::uint64_t>> applied_lines; // every (field offset, line), in file order
    std::vector<finding> notes;                  // said, but no findings: the exit status stays
    trace_cfg settings;                          // as the library leaves them, the trace path composed
    trace_cfg reported;                          // as the report shows them
    cfgu_extras extras;                          // the library's extension keys
    bool have_report = false;
    bool applied = false;
    std::string used; // the file used, when applied
};

void on_place(void *user, const char *path, int reason) {
    static_cast<check_result *>(user)->places.push_back({path, reason});
}

void on_finding(void *user, const cfgu_finding *f) {
    // The library's text stays as it is; which mistake it is follows it.
    std::string message = f->message;
    if (f->key != nullptr && f->value != nullptr) message += suspected_detail(f->key, f->value);
    static_cast<check_result *>(user)->findings.push_back({f->line, f->key != nullptr, f->key ? f->key : "", message});
}

void on_setting(void *user, std::size_t offset, std::uint64_t line) {
    check_result *r = static_cast<check_result *>(user);
    r->set_by[offset] = line;
    r->applied_lines.push_back({offset, line});
}

// check's own findings beyond the library's: keys given twice, values in
// quotes; and the notes. (An archive name too long to rotate to has its own
// function below.)
void add_own_findings(check_result &r, const char *given) {
    if (!r.applied) return;
    std::vector<added_finding> own = repeated_keys(r.applied_lines);
    if (r.have_report)
        for (added_finding &f : quoted_values(r.reported, r.set_by)) own.push_back(std::move(f));
    for (added_finding &f : own) r.findings.push_back({f.line, !f.key.empty(), f.key, f.message});
    const std::string note = missing_socket_note(given);
    if (!note.empty())
        r.notes.push_back({r.set_by[offsetof(trace_cfg, net_cli_trace_output_file_filename)], true,
                           "net.cli.trace.output.file.filename", note});
}

void on_report(void *user, const trace_cfg *cfg) {
    check_result *r = static_cast<check_result *>(user);
    r->reported = *cfg;
    r->have_report = true;
}

// The place a candidate names, for telling two spellings of one apart: a
// relative path joined to the working directory, "." parts dropped.
std::string place_of(const std::string &path) {
    const std::string whole = zbos_is_full_path(path.c_str()) ? path : std::string(zbos_wip()) + zbos_sep + path;
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < whole.size() && whole[end] != zbos_sep && whole[end] != zbos_foreign_sep) ++end;
        const std::string part = whole.substr(at, end - at);
        if (part != "." || at == 0) out += (at == 0 ? "" : std::string(1, zbos_sep)) + part;
        if (end == whole.size()) break;
        at = end + 1;
    }
    return out;
}

// Each place once: the search tries the working directory as itself and as
// "." (and the installation directory may be either).
void name_places_once(std::vector<place> &places) {
    std::vector<place> once;
    std::vector<std::string> seen;
    for (const place &p : places) {
        const std::string where = place_of(p.path);
        const auto it = std::find(seen.begin(), seen.end(), where);
        if (it == seen.end()) {
            once.push_back(p);
            seen.push_back(where);
        } else if (p.reason == 0) {
            once[static_cast<std::size_t>(it - seen.begin())].reason = 0;
        }
    }
    places.swap(once);
}

// A key whose value the library reads as a number.
bool is_number_key(const char *key) {
    const cfgu_key *k = cfgu_find_key(key);
    return k != nullptr && (k->kind == cfgu_kind::number || k->kind == cfgu_kind::hmx_max);
}

// A number the library clamps to 32 bits: the text's leading decimal value
// lies outside them.
bool out_of_range(const char *value) {
    errno = 0;
    const long long v = std::strtoll(value, nullptr, 10);
    return errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
}

// What a host meets in the bytes of the file, which the library's reader
// passes over in silence: NUL and Ctrl-Z bytes,
// numbers out of range and the end of what a host reads. Lines are counted
// as the library counts them. Returns the line the reading bound falls in,
// or 0.
std::uint64_t scan_bytes(const std::string &path, std::vector<finding> &out) {
    // Opened again by name, after the library judged it: what is there now
    // is read only if it is a regular file, and never waited on.
    std::FILE *f = nullptr;
    if (zbshow::os_open_shared(path.c_str(), &f) != 0) return 0;
    std::string data;
    char chunk[16384];
    for (std::size_t n = 0; data.size() <= kReadBound && zbshow::os_read(f, chunk, sizeof chunk, &n) == 0 && n > 0;)
        data.append(chunk, n);
    std::fclose(f);
    const bool beyond = data.size() > kReadBound;
    if (beyond) data.resize(kReadBound);

    // The library reads a UTF-16 file itself: its bytes are not judged here.
    const bool utf16 = data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                                            (data[0] == '\xFE' && data[1] == '\xFF'));
    bool ctrl_z = false;
    std::uint64_t line = 0;
    std::size_t at = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < data.size()) {
        ++line;
        const std::size_t nl = data.find('\n', at);
        if (nl == std::string::npos && beyond) break; // the line the bound cuts
        const std::size_t end = nl == std::string::npos ? data.size() : nl;
        const std::string text = data.substr(at, end - at);
        at = end + 1;
        if (!ctrl_z && text.find('\x1A') != std::string::npos) {
            ctrl_z = true;
            out.push_back({line, false, "", "Ctrl-Z byte: Windows hosts stop reading the file here"});
        }
        if (utf16) continue;
        const std::string read = text.substr(0, 255); // what the reader keeps of a line
        if (read.find('\0') != std::string::npos)
            out.push_back({line, false, "", "NUL byte in this line: the rest of it is ignored"});
        char key[257];
        char value[257];
        if (cfgu_parse_line(read.c_str(), key, value) && is_number_key(key) && out_of_range(value)) {
            char message[400];
            std::snprintf(message, sizeof message, "value of \"%s\" out of range; taken as %ld", key,
                          static_cast<long>(cfgu_to_int32(value)));
            out.push_back({line, true, key, message});
        }
    }
    if (!beyond) return 0;
    out.push_back({line, false, "", "reading stopped at 1048576 bytes: the rest of the file is ignored"});
    return line;
}

// The archive name of a trace file whose own name fits while the archive
// name does not: hosts refuse it at the first size check and never rotate.
// Only where a size limit asks for rotation.
void archive_name_finding(const check_result &r, const trace_cfg &cfg, std::vector<finding> &out) {
    const int limit = cfg.net_cli_trace_output_file_maxsize.value;
    if (limit == 0 || limit == ARCHIVE_SIZE_UNLIMITED) return;
    const char *trace = cfg.net_cli_trace_output_file_filename.value;
    const char *ext = cfg.net_cli_trace_output_file_archive_filename_extension.value;
    if (trace[0] == '\0' || std::strlen(trace) + 1 + std::strlen(ext) <= sizeof(trace_context{}.archive_path) - 1)
        return;
    const auto line = [&r](std::size_t offset) {
        const auto it = r.set_by.find(offset);
        return it == r.set_by.end() ? std::uint64_t{0} : it->second;
    };
    const std::uint64_t ext_line = line(offsetof(trace_cfg, net_cli_trace_output_file_archive_filename_extension));
    const bool by_ext = ext_line != 0;
    out.push_back({by_ext ? ext_line : line(offsetof(trace_cfg, net_cli_trace_output_file_filename)), true,
                   by_ext ? "net.cli.trace.output.file.archive.filename.extension" : "net.cli.trace.output.file.filename",
                   std::string("archive name ") + trace + "." + ext +
                       " does not fit in 260 characters: hosts never rotate the trace file"});
}

check_result gather_check(const options &o) {
    // Suspended: the library's notices, warnings and report are dropped, and
    // the trace file is never opened, since only the configuration step runs.
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.suspended = 1;
    zbtrace_set_defaults(&ctx);
    check_result r;
    const cfgu_observer obs = {&r, on_place, on_finding, on_setting, on_report};
    r.applied = cfgu_configure(&ctx, o.config.c_str(), &obs, &r.extras) == 0;
    for (const place &p : r.places)
        if (p.reason == 0) r.used = p.path;
    name_places_once(r.places);
    r.settings = ctx.trace_cfg;

    const trace_cfg &cfg = ctx.trace_cfg;
    // The trace file name as the file gave it, before the directory was put
    // in front: a system-log destination, one of another platform, or a name
    // that looks like one and is not.
    const char *given = (r.have_report ? r.reported : cfg).net_cli_trace_output_file_filename.value;
    const bool destination = r.applied && zbsys_parse(given, nullptr);
    char problem[512];
    if (r.applied && zbsys_problem(given, problem, sizeof problem) != nullptr)
        r.findings.push_back({r.set_by[offsetof(trace_cfg, net_cli_trace_output_file_filename)], true,
                              "net.cli.trace.output.file.filename", problem});
    if (r.applied && cfg.net_cli_trace_output_file.value && !destination) {
        const char *trace = cfg.net_cli_trace_output_file_filename.value;
        const std::uint64_t switch_line = r.set_by[offsetof(trace_cfg, net_cli_trace_output_file)];
        if (trace[0] == '\0') {
            // The library refused a path too long to use whole.
            const std::string path = std::string(r.reported.net_cli_trace_output_file_dir.value) + zbos_sep +
                                     r.reported.net_cli_trace_output_file_filename.value;
            r.findings.push_back({switch_line, true, "net.cli.trace.output.file",
                                  "trace file path " + path +
                                      " does not fit in 260 characters: hosts write no trace file"});
        } else if (const int reason = zbos_probe_append(trace)) {
            r.findings.push_back({switch_line, true, "net.cli.trace.output.file",
                                  std::string("trace file ") + trace + " cannot be written: " +
                                      zbos_reason_text(reason)});
        }
        archive_name_finding(r, cfg, r.findings);
    }
    if (r.applied && cfg.net_cli_trace_output_file.value && !destination) {
        const trace_cfg &as_given = r.have_report ? r.reported : cfg;
        for (const wn_finding &f : wn_trace_findings(as_given.net_cli_trace_output_file_dir.value, given,
                                                     as_given.net_cli_trace_output_file_archive_filename_extension.value,
                                                     zbos_sep == '\\'))
            r.findings.push_back({r.set_by[f.offset], true, f.key, f.message});
    }
    add_own_findings(r, given);
    if (r.applied && r.extras.archive_count > 1 && cfg.net_cli_trace_output_file.value && !destination) {
        const std::int32_t limit = cfg.net_cli_trace_output_file_maxsize.value;
        if (limit == 0 || limit == ARCHIVE_SIZE_UNLIMITED)
            r.findings.push_back({r.set_by[cfgu_extra_offset(0)], true, "net.cli.trace.output.file.archive.count",
                                  "archive count " + std::to_string(r.extras.archive_count) +
                                      " has no effect: the trace file has no size limit"});
    }
    if (r.applied) {
        if (const char *why = cfgu_root_refusal(r.used.c_str()))
            r.findings.push_back({0, false, "", std::string("a host running as root would skip this file: ") + why});
    }
    {
        std::vector<char> wd(zbos_cwd_max);
        if (const int reason = zbos_cwd(wd.data(), wd.size()))
            r.findings.push_back({0, false, "",
                                  std::string("working directory unusable (") + zbos_reason_text(reason) +
                                      "): hosts search \".\" instead and keep trace paths relative"});
    }
    if (r.applied) {
        std::vector<finding> bytes;
        const std::uint64_t bound = scan_bytes(r.used, bytes);
        if (bound != 0) {
            // A host reads nothing from the line the bound cuts on.
            const auto past = [bound](const finding &f) {
                return f.line >= bound || f.message.find("reading stopped") != std::string::npos;
            };
            r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(), past), r.findings.end());
        }
        r.findings.insert(r.findings.begin(), bytes.begin(), bytes.end()); // explanations first
    }
    if (o.config.size() >= sizeof ctx.cfg_file_name)
        r.findings.push_back({0, false, "", "name longer than 63 characters: no host can name this file"});
    // The reader's findings come before the table's: put them in file order.
    std::stable_sort(r.findings.begin(), r.findings.end(),
                     [](const finding &a, const finding &b) { return a.line < b.line; });
    return r;
}

// ---------------------------------------------------------------- check: print

// The library's texts in UTF-8 (the ANSI code page's on Windows), then as
// JSON.
std::string json_text(const std::string &s) { return zbkit::json(utf8_of_library(s)); }

std::string json_line(const std::map<std::size_t, std::uint64_t> &set_by, std::size_t offset) {
    const auto it = set_by.find(offset);
    return it == set_by.end() ? "null" : std::to_string(it->second);
}

// The library's extension keys, after the report's lines: named as the
// report names its fields (the key with underscores for its dots).
std::size_t extra_count() {
    cfgu_key_info k;
    std::int32_t min = 0, max = 0;
    std::size_t n = 0;
    while (cfgu_extra_key_at(n, &k, &min, &max)) ++n;
    return n;
}

std::string extra_name(std::size_t i) {
    cfgu_key_info k;
    std::int32_t min = 0, max = 0;
    cfgu_extra_key_at(i, &k, &min, &max);
    std::string name = k.key;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The settings array: one object per report line, then one per extension
// key.
std::string json_settings(const check_result &r) {
    std::string out = "[";
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        const std::size_t offset = cfgu_report_offset(i);
        const char *at = reinterpret_cast<const char *>(&r.settings) + offset;
        std::string value;
        int active = 0;
        switch (cfgu_report_form(i)) {
        case cfgu_form::plain:
            value = std::to_string(*reinterpret_cast<const std::int32_t *>(at));
            break;
        case cfgu_form::text: {
            const cfg_text *t = reinterpret_cast<const cfg_text *>(at);
            value = json_text(std::string(t->value, strnlen(t->value, sizeof t->value)));
            active = t->active;
            break;
        }
        default: {
            const cfg_flag *f = reinterpret_cast<const cfg_flag *>(at);
            value = std::to_string(f->value);
            active = f->active;
            break;
        }
        }
        out += std::string(i ? ",\n    " : "\n    ") + "{\"name\": " + json_text(cfgu_report_name(i)) +
               ", \"value\": " + value + ", \"active\": " + std::to_string(active ? 1 : 0) +
               ", \"line\": " + json_line(r.set_by, offset) + "}";
    }
    for (std::size_t i = 0; i < extra_count(); ++i) {
        int active = 0;
        const std::int32_t value = cfgu_extra_value(r.extras, i, &active);
        out += ",\n    {\"name\": " + json_text(extra_name(i)) + ", \"value\": " + std::to_string(value) +
               ", \"active\": " + std::to_string(active) + ", \"line\": " +
               json_line(r.set_by, cfgu_extra_offset(i)) + "}";
    }
    return out + "\n  ]";
}

std::string json_check(const check_result &r) {
    std::string out = "{\n  \"file\": " + (r.applied ? json_text(r.used) : std::string("null")) + ",\n  \"searched\": [";
    for (std::size_t i = 0; i < r.places.size(); ++i) {
        const place &p = r.places[i];
        const char *result = p.reason == 0 ? "used" : p.reason == ENOENT ? "absent" : "skipped";
        out += std::string(i ? ",\n    " : "\n    ") + "{\"path\": " + json_text(p.path) + ", \"result\": \"" +
               result + "\", \"reason\": " +
               (p.reason == 0 ? std::string("null") : json_text(zbos_reason_text(p.reason))) + "}";
    }
    out += r.places.empty() ? "],\n  \"findings\": [" : "\n  ],\n  \"findings\": [";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        const finding &f = r.findings[i];
        out += std::string(i ? ",\n    " : "\n    ") + "{\"line\": " +
               (f.line != 0 ? std::to_string(f.line) : std::string("null")) +
               ", \"key\": " + (f.has_key ? json_text(f.key) : std::string("null")) +
               ", \"message\": " + json_text(f.message) + "}";
    }
    out += r.findings.empty() ? "],\n" : "\n  ],\n";
    out += "  \"notes\": [";
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const finding &f = r.notes[i];
        out += std::string(i ? ",\n    " : "\n    ") + "{\"line\": " +
               (f.line != 0 ? std::to_string(f.line) : std::string("null")) +
               ", \"key\": " + (f.has_key ? json_text(f.key) : std::string("null")) +
               ", \"message\": " + json_text(f.message) + "}";
    }
    out += r.notes.empty() ? "],\n" : "\n  ],\n";
    return out + "  \"settings\": " + json_settings(r) + "\n}\n";
}

void print_check_text(const check_result &r, const options &o) {
    if (o.flags & OPT_SETTINGS) {
        const trace_cfg &shown = r.have_report ? r.reported : r.settings;
        std::string lines;
        for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
            char line[512];
            cfgu_report_line(&shown, i, line, sizeof line);
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines += visible(text) + "\n";
        }
        for (std::size_t i = 0; i < extra_count(); ++i) {
            int active = 0;
            const std::int32_t value = cfgu_extra_value(r.extras, i, &active);
            lines += extra_name(i) + " = " + std::to_string(value) + " (active=" + std::to_string(active) + ")\n";
        }
        put(stdout, lines);
    }
    std::fflush(stdout);
    const std::string file = r.applied ? r.used : o.config;
    for (const place &p : r.places)
        if (p.reason != 0 && p.reason != ENOENT)
            say(stderr, "zbtrace: " + p.path + ": " + zbos_reason_text(p.reason) + " (skipped)");
    for (const finding &f : r.findings)
        say(stderr, file + (f.line != 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message);
    for (const finding &f : r.notes)
        say(stderr, file + (f.line != 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message);
    std::string searched;
    for (const place &p : r.places) searched += (searched.empty() ? "" : ", ") + p.path;
    const std::size_t n = r.findings.size();
    if (!r.applied)
        say(stderr, "zbtrace: no usable configuration file " + o.config + " (searched: " + searched + ")");
    else if (n == 0)
        say(stderr, "zbtrace: no findings in " + r.used + " (searched: " + searched + ")");
    else
        say(stderr, "zbtrace: " + std::to_string(n) + " finding" + (n == 1 ? "" : "s") + " in " + r.used +
                        " (searched: " + searched + ")");
}

} // namespace

int run_check(const options &o) {
    const check_result r = gather_check(o);
    if (o.flags & OPT_JSON)
        put(stdout, json_check(r));
    else
        print_check_text(r, o);
    return !r.applied ? EXIT_NO_FILE : r.findings.empty() ? EXIT_CLEAN : EXIT_FINDINGS;
}

int config_unusable(const std::string &name) {
    check_result r;
    const cfgu_observer obs = {&r, on_place, nullptr, nullptr, nullptr};
    char found[261] = {};
    if (cfgu_locate(name.c_str(), found, &obs) == 0) return 0;
    for (const place &p : r.places)
        if (p.reason != ENOENT) return p.reason;
    return ENOENT;
}

} // namespace zbcmd
