// eventlog.cpp - `zbtrace eventlog`: an Event Log source registered or
// removed, never another program's.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd.h"
#include "sysLog.h"
#include "winnames.h"
#include "zbos_syslog.h"
#include "zbos.h"
#include "zbtrace.h"

namespace zbcmd {

// Arguments are judged before the platform, so a usage error reads the same on every system, and
// the refusal check comes before either action changes anything. Returns 0 when done, 1 when the
// source is refused or the action fails, and EXIT_USAGE for bad arguments or a system without an
// Event Log.
int run_eventlog(const options &o) {
    const command &c = *o.self;
    if (o.operands.empty()) return usage_error(&c, "missing action: register or unregister");
    const std::string action = o.operands[0];
    if (action != "register" && action != "unregister")
        return usage_error(&c, "unknown action '" + action + "': expected register or unregister");
    if (o.operands.size() > 2) return usage_error(&c, "unexpected argument '" + o.operands[2] + "'");
    const std::string source = o.operands.size() == 2 ? o.operands[1] : ZBSYS_DEFAULT_SOURCE;
    // The fault text is a clause that completes "it ...", and the default source passes through
    // the same check as a given one.
    if (const char *fault = zbsys_source_fault(source.data(), source.size()))
        return usage_error(&c, "bad source '" + source + "': it " + fault);
    if (!zbos_has_eventlog) {
        std::fprintf(stderr, "zbtrace: the Event Log exists only on Windows\n");
        return EXIT_USAGE;
    }
    // Another program's source is left as it is.
    const std::string refusal = wn_source_refusal(source);
    // This guards both actions, so unregister cannot remove a source that was refused to register.
    if (!refusal.empty()) {
        std::fprintf(stderr, "zbtrace: cannot %s event source %s: %s\n", action.c_str(), source.c_str(), refusal.c_str());
        return 1;
    }
    char why[512];
    if (action == "register") {
        // The message file beside the tool, by the name the system gives
        // its directory (UTF-8, which the registration takes as it is).
        std::vector<char> dir(4 * zbos_cwd_max);
        if (zbos_exe_dir_utf8(dir.data(), dir.size()) != 0) dir[0] = '\0';
        const std::string dll = std::string(dir.data()) + zbos_sep + "zozazoru_msg.dll";
        std::vector<char> narrow(dll.size() + 1);
        int is_dir = 0;
        // The order matters: narrow is read only after the conversion filled it, and is_dir only
        // after the lookup succeeded. The narrow name serves this check alone; the registration
        // below gets the UTF-8 one. A directory of that name counts as no message file.
        if (zbos_name_of_utf8(dll.c_str(), narrow.data(), narrow.size()) != 0 ||
            zbos_kind_of_name(narrow.data(), &is_dir) != 0 || is_dir) {
            // The path is UTF-8, so it goes through say_utf8, which converts it where the output
            // is not.
            say_utf8(stderr, "zbtrace: cannot register event source " + source + ": no message file " + dll);
            return 1;
        }
        if (const int err = zbos_eventlog_register(source.c_str(), dll.c_str())) {
            zbos_eventlog_error_text(err, why, sizeof why);
            std::fprintf(stderr, "zbtrace: cannot register event source %s: %s%s\n", source.c_str(), why,
                         err == EACCES ? " (run as administrator)" : "");
            return 1;
        }
        std::fflush(stderr);
        say_utf8(stdout, "zbtrace: registered event source " + source + " in the Application log, message file " + dll);
        return 0;
    }
    if (const int err = zbos_eventlog_unregister(source.c_str())) {
        zbos_eventlog_error_text(err, why, sizeof why);
        // ENOENT has its own wording and leaves why unused. It still ends in status 1, so a second
        // unregister in a row fails.
        if (err == ENOENT)
            std::fprintf(stderr, "zbtrace: cannot unregister event source %s: it is not registered\n", source.c_str());
        else
            std::fprintf(stderr, "zbtrace: cannot unregister event source %s: %s%s\n", source.c_str(), why,
                         err == EACCES ? " (run as administrator)" : "");
        return 1;
    }
    // A failed write here is caught by main, which turns the status into EXIT_WRITE although the
    // source is already removed.
    std::printf("zbtrace: removed event source %s from the Application log\n", source.c_str());
    return 0;
}

} // namespace zbcmd
