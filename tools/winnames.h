// winnames.h - names as Windows takes them, for zbtrace: the trace file
// names a Windows host cannot open (check's findings), and whether an event
// source is this library's (eventlog register and unregister).
#ifndef WINNAMES_H
#define WINNAMES_H

#include <cstddef>
#include <string>
#include <vector>

// One finding of check on a name of the trace file: the key that set it,
// the offset of its field in trace_cfg, and the text.
struct wn_finding {
    const char *key;
    std::size_t offset;
    std::string message;
};

// What Windows cannot open as named in the trace directory dir (any
// component), the trace file name file (any component) and the archive
// extension ext, as given in the configuration: a device name (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1..COM9, COM¹..COM³, LPT1..LPT9,
// LPT¹..LPT³, with any extension, in any case), a name that ends in a dot or
// a space, a ':' that is not a drive letter's. Judged when windows is true,
// and otherwise only when dir or file has a drive letter or a backslash (a
// configuration written for Windows).
std::vector<wn_finding> wn_trace_findings(const std::string &dir, const std::string &file, const std::string &ext,
                                          bool windows);

// 1 when message_file, a source's EventMessageFile, is one file named
// zozazoru_msg.dll (in any case) wherever it lies.
bool wn_our_message_file(const std::string &message_file);

// Why zbtrace eventlog must leave the registered source alone: "" when it
// is not registered or is this library's; else "it belongs to another
// program (message file F)" or why its entries could not be read.
std::string wn_source_refusal(const std::string &source);

#endif
