// check_findings.h - what `zbtrace check` says beyond the library's own
// findings: which mistake a "Suspected value for tag" warning stands for,
// keys given twice, values in quotes, and the notes that do not make a
// finding (a socket this machine lacks).
#ifndef ZBTRACE_CHECK_FINDINGS_H
#define ZBTRACE_CHECK_FINDINGS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zbtrace.h"

namespace zbcmd {

// A finding of check's own: its line (0: none), key and message.
struct added_finding {
    std::uint64_t line;
    std::string key;
    std::string message;
};

// Which mistake the library's warning about key with value is, as the text
// that follows the warning: ": unknown key" (with "; did you mean ...?" when
// a known key is near), ": not a switch: ...", ": not a number: ...",
// ": empty value". "" when the key's value is one the library takes.
std::string suspected_detail(const char *key, const char *value);

// The known key nearest to key: the same but for case, else one edit away (a
// character added, dropped or changed, or two neighbours swapped); "" when
// there is none.
std::string nearest_key(const std::string &key);

// Fields set by more than one line, from every (field offset, line) the
// settings table applied in file order: on each later line, a finding that
// names it and the line before.
std::vector<added_finding> repeated_keys(const std::vector<std::pair<std::size_t, std::uint64_t>> &applied);

// Text values that start and end in a quote, which hosts take with their
// quotes, on the line that set each (as the report has the values).
std::vector<added_finding> quoted_values(const trace_cfg &reported, const std::map<std::size_t, std::uint64_t> &set_by);

// For a trace file name that is a journal: or syslog: destination whose
// socket does not exist on this machine: the note (check often runs on a
// build machine, so it is no finding). "" otherwise.
std::string missing_socket_note(const char *name);

} // namespace zbcmd

#endif
