// cfgReport.cpp - the settings report table.
#include "cfgReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

using form = cfgu_form;

// One line of the report: the label, how to print it, and where its value sits inside trace_cfg.
// The form must agree with the type of the field, because cfgu_report_line picks its cast from the
// form alone and the compiler cannot check the pair.
struct report_row {
    const char *name;
    form f;
    // Bytes from the start of trace_cfg, so one table serves whichever record the caller passes
    // in.
    std::size_t offset;
};

// The label is the field's own spelling, so renaming a trace_cfg member also changes the report
// text. A misspelt field fails to compile in offsetof.
#define ROW(field, f) {#field, form::f, offsetof(trace_cfg, field)}

// The report's own order, which is not the record's.
constexpr report_row kReport[] = {
    ROW(net_cli_cfg_active, plain),
    ROW(net_cli_clear_screen, sw),
    ROW(net_cli_trace_level, number),
    ROW(net_cli_trace_output_setlevelonly, sw),
    ROW(net_cli_trace_output_buffered, sw),
    ROW(net_cli_trace_output_console, sw),
    ROW(net_cli_menu_output_console, sw),
    ROW(net_cli_result_output_console, sw),
    ROW(net_cli_trace_output_console_datetimeprefix, sw),
    ROW(net_cli_trace_output_file, sw),
    ROW(net_cli_trace_output_file_datetimeprefix, sw),
    ROW(net_cli_trace_output_file_filename, text),
    ROW(net_cli_trace_output_file_dir, text),
    ROW(net_cli_trace_output_file_archive_filename_extension, text),
    ROW(net_cli_trace_output_file_maxsize, number),
    ROW(net_hmx_trace_level, number),
    ROW(net_hmx_trace_output_file, sw),
    ROW(net_hmx_trace_output_setlevelonly, sw),
    ROW(net_hmx_trace_output_buffered, sw),
    ROW(net_hmx_trace_output_console, sw),
    ROW(net_cli_trace_output_src_line_and_file, sw),
    ROW(net_hmx_trace_output_file_dir, text),
    ROW(net_hmx_trace_output_file_maxsize, number),
    ROW(net_hmx_trace_output_file_filename_extension, text),
    ROW(net_hmx_trace_output_file_filename, text),
    ROW(net_hmx_trace_output_file_archive_filename_extension, text),
    ROW(net_cli_trace_output_dump_mem_fw, sw),
    ROW(net_cli_trace_output_dump_mem_ddb, sw),
    ROW(net_cli_trace_output_dump_mem_portal, sw),
    ROW(net_cli_trace_output_dump_mem_node, sw),
    ROW(net_cli_trace_output_dump_mem_chip, sw),
    ROW(net_cli_trace_output_dump_mem_params, sw),
    ROW(net_cli_trace_output_dump_mem_portentry, sw),
    ROW(net_cli_trace_output_dump_mem_fw_cmp_inst, number),
    ROW(menu_item, plain),
    ROW(net_cli_trace_generic_params_00, generic),
    ROW(net_cli_trace_generic_params_01, generic),
    ROW(net_cli_trace_generic_params_02, generic),
    ROW(net_cli_trace_generic_params_03, generic),
    ROW(net_cli_trace_generic_params_04, generic),
    ROW(net_cli_trace_generic_params_05, generic),
    ROW(net_cli_trace_generic_params_06, generic),
    ROW(net_cli_trace_generic_params_07, generic),
    ROW(net_cli_trace_generic_params_08, generic),
    ROW(net_cli_trace_generic_params_09, generic),
    ROW(net_cli_trace_generic_params_10, generic),
    ROW(net_cli_trace_generic_params_20, text),
    ROW(net_cli_trace_generic_params_21, text),
    ROW(net_cli_trace_generic_params_22, text),
    ROW(net_cli_trace_generic_params_23, text),
    ROW(net_cli_trace_generic_params_24, text),
    ROW(net_cli_trace_generic_params_25, text),
    ROW(net_cli_trace_generic_params_26, text),
    ROW(net_cli_trace_generic_params_27, text),
    ROW(net_cli_trace_generic_params_28, text),
    ROW(net_cli_trace_generic_params_29, text),
};
#undef ROW

// Callers index the rows by number, so adding or removing a ROW must go together with a change of
// CFGU_REPORT_LINES.
static_assert(sizeof kReport / sizeof kReport[0] == CFGU_REPORT_LINES, "56 report lines");

// Only 1 and 0 count as switch values; a 2 or a -1 is shown as "out of range" rather than as true.
const char *switch_text(std::int32_t v) { return v == 1 ? "true" : v == 0 ? "false" : "out of range"; }

} // namespace

// The three accessors index the table without a check, so i must lie between 0 and
// CFGU_REPORT_LINES - 1.
std::size_t cfgu_report_offset(int i) { return kReport[i].offset; }
const char *cfgu_report_name(int i) { return kReport[i].name; }
cfgu_form cfgu_report_form(int i) { return kReport[i].f; }

// Formats row i of cfg into buf, line feed included, and returns snprintf's result: the length the
// whole line needs, which is size or more when the text was cut. The same range of i applies as
// for the accessors.
int cfgu_report_line(const trace_cfg *cfg, int i, char *buf, std::size_t size) {
    const report_row &r = kReport[i];
    const char *at = reinterpret_cast<const char *>(cfg) + r.offset;
    // Both views of the address are formed up front, but only the one that fits the row's form is
    // read below.
    const cfg_flag *flag = reinterpret_cast<const cfg_flag *>(at);
    const cfg_text *text = reinterpret_cast<const cfg_text *>(at);
    switch (r.f) {
    case form::plain:
        return std::snprintf(buf, size, "%s = %d\n", r.name, *reinterpret_cast<const std::int32_t *>(at));
    case form::sw:
        return std::snprintf(buf, size, "%s = %s (active=%d)\n", r.name, switch_text(flag->value), flag->active);
    case form::number:
        // A level of 700 with active 1 under net_cli_trace_level gives "net_cli_trace_level = 700
        // (active=1)".
        return std::snprintf(buf, size, "%s = %d (active=%d)\n", r.name, flag->value, flag->active);
    case form::text:
        // The precision stops the copy after 260 characters even if no terminator has been met by
        // then.
        return std::snprintf(buf, size, "%s = %.260s (active=%d)\n", r.name, text->value, text->active);
    case form::generic:
        // The number is printed beside the switch word because these fields may hold more than 0
        // or 1: a 5 reads "out of range (int-val=5)".
        return std::snprintf(buf, size, "%s = %s (int-val=%d) (active=%d)\n", r.name,
                             switch_text(flag->value), flag->value, flag->active);
    }
    // Reached only if a row carries a form without a case above; buf is then left untouched.
    return 0;
}
