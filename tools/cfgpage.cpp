// cfgpage - writes the manual page zozazoru.cfg(5) from the library's key
// table, so that the page lists every key with its kind, default and meaning
// and cannot drift from what the library reads. Run by the build.
#include <cstdio>
#include <string>

#include "appConfig.h"

namespace {

// Text as roff prints it: backslashes and hyphens escaped, and a line that
// would start with a control character guarded.
std::string roff(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

const char kHead[] = R"(.TH ZOZAZORU.CFG 5 2026-12-25 "zozazoru" "File Formats"
.SH NAME
zozazoru.cfg \- configuration file of the zozazoru tracing library
.SH DESCRIPTION
A host program of the zozazoru library names its configuration file in the
.B cfg_file_name
field of its trace context (by convention
.BR vandrel.cfg ).
.B zbtrace_Initialize
looks for it in the host's working directory, then in the directory of the
host's executable, then in
.BR . ;
a full path
.RB ( /... ;
on Windows
.BR X:\e... ,
.B X:/...
and
.BR \e\eserver\e... )
is opened as it stands.
A directory, a file that cannot be read and anything else that is not a
regular file is passed over.
No system directory, environment variable or registry is read.
The library first sets every field to its default, then applies the file's
lines in order; a key given twice takes its last value.
.B zbtrace check
judges a file line by line as the library reads it.
.SH FORMAT
One
.IB key = value
per line.
Keys are case-sensitive; blanks around key and value are dropped;
.B #
starts a comment anywhere, also inside a value; with several
.B =
the value is what follows the last one.
A line without
.B =
is ignored, and so is the part of a line beyond 255 characters.
A UTF\-8 byte-order mark at the start of the file is skipped; a file that
starts with a UTF\-16 byte-order mark (little or big endian) is read as
UTF\-16. In a file with a mark, the trace file's directory, name and archive
extension may be in any script; other values of a UTF\-16 file are converted
to the ANSI code page on Windows (UTF\-8 elsewhere). A file without a mark is
read as bytes of the ANSI code page.
.PP
A
.I switch
is on for
.B 1
or
.B true
and off for
.B 0
or
.B false
(any case).
A
.I number
is decimal digits; a value beyond 32 bits is taken as the nearest 32-bit
number.
A
.I text
holds at most 260 characters.
Any other switch or number, an empty text and an unknown key each give the
warning
.BR "Warning: Suspected value for tag: \(dqKEY\(dq" ;
the field is still set (a bad switch to off, a bad number to its leading
decimal value or 0).
Keys marked
.I Host
are only stored and reported by the library, for the host to act on.
.SH KEYS
)";

const char kTail[] = R"(.SH EXAMPLE
.nf
.RS
# trace file in /var/log/vandrel, rotated at 1 MB
net.cli.trace.level=400
net.cli.trace.output.file=true
net.cli.trace.output.file.dir=/var/log/vandrel
net.cli.trace.output.file.maxsize=1000000
.RE
.fi
.SH FILES
.TP
.I /usr/share/doc/zbtrace/examples/vandrel.cfg
A sample that lists every key with its default and turns the trace file on.
.SH SEE ALSO
.BR zbtrace (1),
.BR zbtrace.h (3)
)";

} // namespace

int main() {
    std::string page = kHead;
    cfgu_key_info k;
    for (std::size_t i = 0; cfgu_key_at(i, &k); ++i) {
        std::string fallback;
        if (!k.stored)
            fallback = "none, nothing is stored";
        else if (std::string(k.kind) == "text")
            fallback = *k.text != '\0' ? "\\fB" + roff(k.text) + "\\fR" : "empty";
        else if (std::string(k.kind) == "switch")
            fallback = k.number != 0 ? "\\fBtrue\\fR" : "\\fBfalse\\fR";
        else
            fallback = "\\fB" + std::to_string(k.number) + "\\fR";
        page += ".TP\n.B " + roff(k.key) + "\n" + "(" + k.kind + "; default " + fallback + ")\n" + roff(k.meaning) +
                "\n";
    }
    page += kTail;
    return std::fputs(page.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
