// cfgKeys.cpp - the settings table: every key, the kind and default of its
// field. Applying, the defaults, the report and the tool all read it here.
#include "appConfig.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#define FLAG(key, field, k, n, m) {key, cfgu_kind::k, offsetof(trace_cfg, field), n, nullptr, m}
#define TEXT(key, field, t, m) {key, cfgu_kind::text, offsetof(trace_cfg, field), 0, t, m}

// Every configuration key with the kind and default of its field; defaults,
// parsing, the report's forms and the trace of which line set what all walk
// these rows. To add a key, add a row; nothing else changes (a new field also
// takes its place in the report's order, cfgReport.cpp).
constexpr cfgu_key kKeys[] = {
    FLAG("net.cli.clear.screen", net_cli_clear_screen, sw, 1, "Host: clear the screen."),
    FLAG("net.cli.trace.level", net_cli_trace_level, number, 100, "Highest level that passes the filter."),
    FLAG("net.cli.trace.output.setlevelonly", net_cli_trace_output_setlevelonly, sw, 0, "Only level 0 and exactly the trace level pass."),
    FLAG("net.cli.trace.output.buffered", net_cli_trace_output_buffered, sw, 0, "No flush after each message; errors go to standard output too."),
    FLAG("net.cli.trace.output.console", net_cli_trace_output_console, sw, 1, "With the result console on, every passing level goes to the console."),
    FLAG("net.cli.menu.output.console", net_cli_menu_output_console, sw, 1, "While the host's menu_item is non-zero, every passing message goes to the console."),
    FLAG("net.cli.result.output.console", net_cli_result_output_console, sw, 1, "Info, error and warning messages go to the console."),
    FLAG("net.cli.trace.output.console.datetimeprefix", net_cli_trace_output_console_datetimeprefix, sw, 0, "Stored and reported; console lines carry no timestamp."),
    FLAG("net.cli.trace.output.file", net_cli_trace_output_file, sw, 0, "Write the trace file."),
    FLAG("net.cli.trace.output.file.datetimeprefix", net_cli_trace_output_file_datetimeprefix, sw, 1, "Timestamp before each trace-file line."),
    TEXT("net.cli.trace.output.file.filename", net_cli_trace_output_file_filename, "vandrel.trace.txt", "Trace file name; the directory goes in front unless it is absolute."),
    TEXT("net.cli.trace.output.file.archive.filename.extension", net_cli_trace_output_file_archive_filename_extension, "archive", "Extension of the archive name."),
    FLAG("net.cli.trace.output.file.maxsize", net_cli_trace_output_file_maxsize, number, 0, "Rotation size in bytes; 0 and 2147000000: never. A negative value warns (it is not digits only) and is kept: the file then rotates after every message."),
    TEXT("net.cli.trace.output.file.dir", net_cli_trace_output_file_dir, ".", "Directory of the trace file; empty, \".\", \"\\.\" and \"/.\" mean the working directory."),
    FLAG("net.hmx.trace.level", net_hmx_trace_level, number, 0, "Host: level of the second component."),
    FLAG("net.hmx.trace.output.file", net_hmx_trace_output_file, sw, 0, "Host: its file output."),
    TEXT("net.hmx.trace.output.file.filename", net_hmx_trace_output_file_filename, "hmx", "Host: its file name."),
    TEXT("net.hmx.trace.output.file.filename.extension", net_hmx_trace_output_file_filename_extension, "trace", "Host: its file name extension."),
    TEXT("net.hmx.trace.output.file.archive.filename.extension", net_hmx_trace_output_file_archive_filename_extension, "archive", "Host: its archive extension."),
    FLAG("net.hmx.trace.output.file.maxsize", net_hmx_trace_output_file_maxsize, hmx_max, 0, "Host: its size limit; a configured 0 is stored as 2147000000."),
    TEXT("net.hmx.trace.output.file.dir", net_hmx_trace_output_file_dir, ".", "Host: its directory."),
    FLAG("net.hmx.trace.output.setlevelonly", net_hmx_trace_output_setlevelonly, sw, 0, "Host: its exact-level filter."),
    FLAG("net.hmx.trace.output.buffered", net_hmx_trace_output_buffered, sw, 0, "Host: its buffering."),
    FLAG("net.hmx.trace.output.console", net_hmx_trace_output_console, sw, 0, "Host: its console output."),
    FLAG("net.cli.trace.output.src.line.and.file", net_cli_trace_output_src_line_and_file, sw, 0, "Append the call site, \" (line file fn:function)\", to each message."),
    FLAG("net.cli.trace.output.dump.mem.fw", net_cli_trace_output_dump_mem_fw, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.ddb", net_cli_trace_output_dump_mem_ddb, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.fw.cmp.inst", net_cli_trace_output_dump_mem_fw_cmp_inst, number, 0, "Host: memory dump number."),
    FLAG("net.cli.trace.output.dump.mem.portal", net_cli_trace_output_dump_mem_portal, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.node", net_cli_trace_output_dump_mem_node, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.chip", net_cli_trace_output_dump_mem_chip, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.params", net_cli_trace_output_dump_mem_params, sw, 1, "Host: memory dump switch."),
    FLAG("net.cli.trace.output.dump.mem.portentry", net_cli_trace_output_dump_mem_portentry, sw, 1, "Host: memory dump switch."),
    {"net.cli.trace.output.dump.mem.bootcode", cfgu_kind::check_only, 0, 0, nullptr, "Checked as a switch; nothing is stored."},
    FLAG("net.cli.trace.generic.params.00", net_cli_trace_generic_params_00, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.01", net_cli_trace_generic_params_01, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.02", net_cli_trace_generic_params_02, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.03", net_cli_trace_generic_params_03, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.04", net_cli_trace_generic_params_04, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.05", net_cli_trace_generic_params_05, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.06", net_cli_trace_generic_params_06, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.07", net_cli_trace_generic_params_07, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.08", net_cli_trace_generic_params_08, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.09", net_cli_trace_generic_params_09, sw, 0, "Host: generic switch."),
    FLAG("net.cli.trace.generic.params.10", net_cli_trace_generic_params_10, sw, 0, "Host: generic switch."),
    TEXT("net.cli.trace.generic.params.20", net_cli_trace_generic_params_20, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.21", net_cli_trace_generic_params_21, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.22", net_cli_trace_generic_params_22, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.23", net_cli_trace_generic_params_23, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.24", net_cli_trace_generic_params_24, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.25", net_cli_trace_generic_params_25, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.26", net_cli_trace_generic_params_26, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.27", net_cli_trace_generic_params_27, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.28", net_cli_trace_generic_params_28, "", "Host: generic text."),
    TEXT("net.cli.trace.generic.params.29", net_cli_trace_generic_params_29, "", "Host: generic text."),
    // Fields no key sets: only their defaults live here.
    FLAG(nullptr, net_cli_cfg_active, plain, 0, nullptr),
    TEXT(nullptr, reserved_dir, ".", nullptr),
    FLAG(nullptr, menu_item, plain, 0, nullptr),
};
#undef FLAG
#undef TEXT

constexpr std::size_t count_keys() {
    std::size_t n = 0;
    for (const cfgu_key &row : kKeys) n += row.key != nullptr;
    return n;
}
static_assert(count_keys() == 55, "55 configuration keys");

// The library's own extension keys: the record has no field for them, the
// report no line; each keeps its default unless the value is digits within
// its range.
struct extra_key {
    const char *key;
    std::int32_t cfgu_extras::*field;
    int cfgu_extras::*active;
    std::int32_t number, min, max;
    const char *meaning;
};

constexpr extra_key kExtraKeys[] = {
    {"net.cli.trace.output.file.archive.count", &cfgu_extras::archive_count, &cfgu_extras::archive_count_active, 1, 1,
     100,
     "Library extension: archive generations kept, 1 to 100. With 2 or more the archive is the newest and the "
     "archive name followed by .2 to .N the older ones, which every rotation shifts one place. Every writer of a "
     "file must use the same count. A value that is not digits or lies outside 1 to 100 warns and the count stays 1."},
};

} // namespace

const cfgu_key *cfgu_find_key(const char *name) {
    for (const cfgu_key &row : kKeys)
        if (row.key != nullptr && std::strcmp(row.key, name) == 0) return &row;
    return nullptr;
}

// The bootcode row's offset means nothing: it stores nowhere.
const cfgu_key *cfgu_field_row(std::size_t offset) {
    for (const cfgu_key &row : kKeys)
        if (row.kind != cfgu_kind::check_only && row.offset == offset) return &row;
    return nullptr;
}

int cfgu_key_at(std::size_t i, cfgu_key_info *out) {
    for (const cfgu_key &row : kKeys) {
        if (row.key == nullptr || i-- != 0) continue;
        const bool number = row.kind == cfgu_kind::number || row.kind == cfgu_kind::hmx_max;
        *out = {row.key, number ? "number" : row.kind == cfgu_kind::text ? "text" : "switch",
                row.kind != cfgu_kind::check_only, row.number, row.text, row.meaning};
        return 1;
    }
    return 0;
}

int cfgu_extra_key_at(std::size_t i, cfgu_key_info *out, std::int32_t *min, std::int32_t *max) {
    if (i >= sizeof kExtraKeys / sizeof kExtraKeys[0]) return 0;
    const extra_key &k = kExtraKeys[i];
    *out = {k.key, "number", 1, k.number, nullptr, k.meaning};
    *min = k.min;
    *max = k.max;
    return 1;
}

std::int32_t cfgu_extra_value(const cfgu_extras &x, std::size_t i, int *active) {
    *active = x.*kExtraKeys[i].active;
    return x.*kExtraKeys[i].field;
}

int cfgu_find_extra(const char *name) {
    for (std::size_t i = 0; i < sizeof kExtraKeys / sizeof kExtraKeys[0]; ++i)
        if (std::strcmp(kExtraKeys[i].key, name) == 0) return static_cast<int>(i);
    return -1;
}

void cfgu_set_extra(cfgu_extras *x, std::size_t i, std::int32_t v) {
    x->*kExtraKeys[i].field = v;
    x->*kExtraKeys[i].active = 1;
}

void cfgu_set_defaults(trace_cfg *cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    for (const cfgu_key &row : kKeys) {
        char *at = reinterpret_cast<char *>(cfg) + row.offset;
        switch (row.kind) {
        case cfgu_kind::sw:
        case cfgu_kind::number:
        case cfgu_kind::hmx_max:
            reinterpret_cast<cfg_flag *>(at)->value = row.number;
            break;
        case cfgu_kind::plain:
            std::memcpy(at, &row.number, sizeof row.number);
            break;
        case cfgu_kind::text:
            std::snprintf(reinterpret_cast<cfg_text *>(at)->value, sizeof(cfg_text{}.value), "%s", row.text);
            break;
        case cfgu_kind::check_only:
            break;
        }
    }
}
