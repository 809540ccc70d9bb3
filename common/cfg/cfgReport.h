// cfgReport.h - the settings report: its 56 lines, their order and forms.
// Compiled into the library and into the zbtrace tool, which shows the
// same lines whatever the trace level.
#ifndef CFGREPORT_H
#define CFGREPORT_H

#include <cstddef>

#include "zbtrace.h"

constexpr int CFGU_REPORT_LINES = 56;

// How a report line shows its field.
enum class cfgu_form : unsigned char {
    plain,   // a bare 32-bit int
    sw,      // a switch and its active mark
    number,  // a number and its active mark
    text,    // a text and its active mark
    generic, // a generic switch: its text and its number
};

// Name and form of report line i (0 to 55). The form follows from the kind
// of the line's field in the settings table (cfgu_field_row).
const char *cfgu_report_name(int i);
cfgu_form cfgu_report_form(int i);

// Renders report line i (0 to 55) of cfg into buf, a line feed included.
// Returns what snprintf returns; 512 bytes always hold a whole line.
int cfgu_report_line(const trace_cfg *cfg, int i, char *buf, std::size_t size);

// Offset in trace_cfg of the field that report line i shows.
std::size_t cfgu_report_offset(int i);

#endif
