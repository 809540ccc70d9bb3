// cfgReport.cpp - the settings report: its table, its lines, and the report
// logged at level 700.
#include "cfgReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../trace/appTrace.h"
#include "appConfig.h"

namespace {

using form = cfgu_form;

// A line names its field; the field's kind in the settings table gives its
// form. A switch may be shown with its number too (the generic switches).
struct report_row {
    const char *name;
    std::size_t offset;
    bool with_number;
};

#define ROW(field) {#field, offsetof(trace_cfg, field), false}
#define ROW_WITH_NUMBER(field) {#field, offsetof(trace_cfg, field), true}

// The report's own order, which is not the record's.
constexpr report_row kReport[] = {
    ROW(net_cli_cfg_active),
    ROW(net_cli_clear_screen),
    ROW(net_cli_trace_level),
    ROW(net_cli_trace_output_setlevelonly),
    ROW(net_cli_trace_output_buffered),
    ROW(net_cli_trace_output_console),
    ROW(net_cli_menu_output_console),
    ROW(net_cli_result_output_console),
    ROW(net_cli_trace_output_console_datetimeprefix),
    ROW(net_cli_trace_output_file),
    ROW(net_cli_trace_output_file_datetimeprefix),
    ROW(net_cli_trace_output_file_filename),
    ROW(net_cli_trace_output_file_dir),
    ROW(net_cli_trace_output_file_archive_filename_extension),
    ROW(net_cli_trace_output_file_maxsize),
    ROW(net_hmx_trace_level),
    ROW(net_hmx_trace_output_file),
    ROW(net_hmx_trace_output_setlevelonly),
    ROW(net_hmx_trace_output_buffered),
    ROW(net_hmx_trace_output_console),
    ROW(net_cli_trace_output_src_line_and_file),
    ROW(net_hmx_trace_output_file_dir),
    ROW(net_hmx_trace_output_file_maxsize),
    ROW(net_hmx_trace_output_file_filename_extension),
    ROW(net_hmx_trace_output_file_filename),
    ROW(net_hmx_trace_output_file_archive_filename_extension),
    ROW(net_cli_trace_output_dump_mem_fw),
    ROW(net_cli_trace_output_dump_mem_ddb),
    ROW(net_cli_trace_output_dump_mem_portal),
    ROW(net_cli_trace_output_dump_mem_node),
    ROW(net_cli_trace_output_dump_mem_chip),
    ROW(net_cli_trace_output_dump_mem_params),
    ROW(net_cli_trace_output_dump_mem_portentry),
    ROW(net_cli_trace_output_dump_mem_fw_cmp_inst),
    ROW(menu_item),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_00),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_01),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_02),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_03),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_04),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_05),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_06),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_07),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_08),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_09),
    ROW_WITH_NUMBER(net_cli_trace_generic_params_10),
    ROW(net_cli_trace_generic_params_20),
    ROW(net_cli_trace_generic_params_21),
    ROW(net_cli_trace_generic_params_22),
    ROW(net_cli_trace_generic_params_23),
    ROW(net_cli_trace_generic_params_24),
    ROW(net_cli_trace_generic_params_25),
    ROW(net_cli_trace_generic_params_26),
    ROW(net_cli_trace_generic_params_27),
    ROW(net_cli_trace_generic_params_28),
    ROW(net_cli_trace_generic_params_29),
};
#undef ROW
#undef ROW_WITH_NUMBER

// Callers index the rows by number, so adding or removing a ROW must go together with a change of
// CFGU_REPORT_LINES.
static_assert(sizeof kReport / sizeof kReport[0] == CFGU_REPORT_LINES, "56 report lines");

// Only 1 and 0 count as switch values; a 2 or a -1 is shown as "out of range" rather than as true.
const char *switch_text(std::int32_t v) { return v == 1 ? "true" : v == 0 ? "false" : "out of range"; }

} // namespace

std::size_t cfgu_report_offset(int i) { return kReport[i].offset; }
const char *cfgu_report_name(int i) { return kReport[i].name; }
cfgu_form cfgu_report_form(int i) {
    const report_row &r = kReport[i];
    const cfgu_key *row = cfgu_field_row(r.offset);
    switch (row != nullptr ? row->kind : cfgu_kind::plain) {
    case cfgu_kind::sw:
        return r.with_number ? form::generic : form::sw;
    case cfgu_kind::number:
    case cfgu_kind::hmx_max:
        return form::number;
    case cfgu_kind::text:
        return form::text;
    case cfgu_kind::check_only:
    case cfgu_kind::plain:
        break;
    }
    return form::plain;
}

int cfgu_report_line(const trace_cfg *cfg, int i, char *buf, std::size_t size) {
    const report_row &r = kReport[i];
    const char *at = reinterpret_cast<const char *>(cfg) + r.offset;
    const cfg_flag *flag = reinterpret_cast<const cfg_flag *>(at);
    const cfg_text *text = reinterpret_cast<const cfg_text *>(at);
    switch (cfgu_report_form(i)) {
    case form::plain:
        return std::snprintf(buf, size, "%s = %d\n", r.name, *reinterpret_cast<const std::int32_t *>(at));
    case form::sw:
        return std::snprintf(buf, size, "%s = %s (active=%d)\n", r.name, switch_text(flag->value), flag->active);
    case form::number:
        return std::snprintf(buf, size, "%s = %d (active=%d)\n", r.name, flag->value, flag->active);
    case form::text:
        return std::snprintf(buf, size, "%s = %.260s (active=%d)\n", r.name, text->value, text->active);
    case form::generic:
        return std::snprintf(buf, size, "%s = %s (int-val=%d) (active=%d)\n", r.name,
                             switch_text(flag->value), flag->value, flag->active);
    }
    return 0;
}

// ---------------------------------------------------------------- the logged report

void cfgu_show_trace_struct(trace_context *ctx) {
    if (zbtrace_filter(ctx, 700) == 0) return; // nothing to render
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&ctx->trace_cfg, i, line, sizeof line);
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_show_trace_struct", 700, "%s", line);
    }
}
