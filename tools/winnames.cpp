// winnames.cpp - names as Windows takes them: the trace file names a
// Windows host cannot open, and the event sources that are this library's.
#include "winnames.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "kit.h"
#include "zbos_syslog.h"
#include "zbtrace.h"

namespace {

// Device names: a file of one of these names, whatever its extension,
// opens the device instead. The superscript digits are UTF-8.
const char *const kDevices[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",   "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",   "LPT6",    "LPT7", "LPT8", "LPT9", "LPT\xC2\xB9",
    "LPT\xC2\xB2", "LPT\xC2\xB3",
};

// The faults of one component of a path, with their texts.
enum class fault { none, device, dot, space, colon };
struct fault_text {
    fault f;
    const char *text;
};
const fault_text kFaultTexts[] = {
    {fault::device, "is a device name on Windows"},
    {fault::dot, "ends in a dot, which Windows drops"},
    {fault::space, "ends in a space, which Windows drops"},
    {fault::colon, "holds a ':' that is not a drive letter's"},
};

// The fields judged, and what a Windows host cannot do when one is at fault.
enum class role { dir, file, ext };
struct role_info {
    role r;
    const char *key;
    std::size_t offset;
    const char *what; // how check names the field
    const char *fails; // what a Windows host then cannot do
};
const role_info kRoles[] = {
    {role::dir, "net.cli.trace.output.file.dir", offsetof(trace_cfg, net_cli_trace_output_file_dir),
     "trace directory", "open the trace file"},
    {role::file, "net.cli.trace.output.file.filename", offsetof(trace_cfg, net_cli_trace_output_file_filename),
     "trace file name", "open the trace file"},
    {role::ext, "net.cli.trace.output.file.archive.filename.extension",
     offsetof(trace_cfg, net_cli_trace_output_file_archive_filename_extension), "archive extension",
     "rotate the trace file"},
};

bool is_cut(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_drive(const std::string &path) { return path.size() >= 2 && is_letter(path[0]) && path[1] == ':'; }

bool is_device(const std::string &c) {
    const std::string stem = c.substr(0, c.find('.'));
    for (const char *d : kDevices)
        if (zbkit::same_ignoring_case(stem, d)) return true;
    return false;
}

// The fault of component c; drive: c starts the path, where "X:" is a drive.
fault fault_of(const std::string &c, bool drive) {
    if (c == "." || c == "..") return fault::none;
    if (is_device(c)) return fault::device;
    if (c.back() == '.') return fault::dot;
    if (c.back() == ' ') return fault::space;
    const std::size_t colon = c.find(':', drive && has_drive(c) ? 2 : 0);
    if (colon != std::string::npos) return fault::colon;
    return fault::none;
}

// The first component of path at fault, into component; drive: path may
// start with a drive letter.
fault first_fault(const std::string &path, std::string *component, bool drive = true) {
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = at;
        while (end < path.size() && !is_cut(path[end])) ++end;
        const std::string c = path.substr(at, end - at);
        if (!c.empty()) {
            const fault f = fault_of(c, drive && at == 0);
            if (f != fault::none) {
                *component = c;
                return f;
            }
        }
        at = end + 1;
    }
    return fault::none;
}

void add(std::vector<wn_finding> &out, role r, const std::string &value, const std::string &component, fault f) {
    const char *text = "";
    for (const fault_text &t : kFaultTexts)
        if (t.f == f) text = t.text;
    for (const role_info &i : kRoles)
        if (i.r == r)
            out.push_back({i.key, i.offset,
                           std::string(i.what) + " " + value + ": \"" + component + "\" " + text +
                               ": Windows hosts cannot " + i.fails});
}

} // namespace

std::vector<wn_finding> wn_trace_findings(const std::string &dir, const std::string &file, const std::string &ext,
                                          bool windows) {
    std::vector<wn_finding> out;
    const bool for_windows = windows || has_drive(dir) || has_drive(file) ||
                             dir.find('\\') != std::string::npos || file.find('\\') != std::string::npos;
    if (!for_windows) return out;
    std::string c;
    fault f = first_fault(dir, &c);
    if (f != fault::none) add(out, role::dir, dir, c, f);
    f = first_fault(file, &c);
    if (f != fault::none) add(out, role::file, file, c, f);
    // The archive is the trace file's name, a dot and the extension. What
    // the extension adds is judged: the end of the name it completes, and
    // the components after a separator in it.
    std::size_t last = file.size();
    while (last > 0 && !is_cut(file[last - 1])) --last;
    const std::size_t cut = ext.find_first_of("\\/");
    const std::string head = ext.substr(0, cut);
    c = file.substr(last) + "." + head;
    f = head.find(':') != std::string::npos ? fault::colon
        : c.back() == '.'                   ? fault::dot
        : c.back() == ' '                   ? fault::space
                                            : fault::none;
    if (f == fault::none && cut != std::string::npos) f = first_fault(ext.substr(cut + 1), &c, false);
    if (f != fault::none) add(out, role::ext, ext, c, f);
    return out;
}

bool wn_our_message_file(const std::string &message_file) {
    if (message_file.find(';') != std::string::npos) return false; // a list of files
    std::size_t last = message_file.size();
    while (last > 0 && !is_cut(message_file[last - 1])) --last;
    return zbkit::same_ignoring_case(message_file.substr(last), "zozazoru_msg.dll");
}

std::string wn_source_refusal(const std::string &source) {
    char file[1024];
    const int err = zbos_eventlog_message_file(source.c_str(), file, sizeof file);
    if (err == ENOENT) return ""; // not registered
    if (err != 0) {
        char why[512];
        zbos_eventlog_error_text(err, why, sizeof why);
        return std::string("its registry entries cannot be read: ") + why;
    }
    if (wn_our_message_file(file)) return "";
    return file[0] != '\0' ? std::string("it belongs to another program (message file ") + file + ")"
                           : std::string("it belongs to another program (no message file)");
}
