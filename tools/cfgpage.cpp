// cfgpage - writes the manual page zozazoru.cfg(5) from the library's key
// table, so that the page lists every key with its kind, default and meaning
// and cannot drift from what the library reads. Run by the build.
#include <cstdio>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "appConfig.h"
#include "record.h"

namespace {

// Text as roff prints it: backslashes and hyphens escaped, and a line that
// would start with a control character guarded.
std::string roff(const std::string &s) {
    // Built in one pass over the input, so the backslash that an escape brings in is never escaped
    // again: a-b\c comes out as a\-b\ec. Two replacement passes would have to treat the backslash
    // first.
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // This has to come after the loop, which would otherwise escape the backslash of \& as well.
    // The sequence prints nothing but keeps roff from taking the line as a request, so ".x"
    // becomes "\&.x". Only the first character of the text is looked at, not what follows a line
    // break inside it. Empty text stays empty.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

const char kHead[] = R"('\" t
.TH ZOZAZORU.CFG 5 2026-12-25 "zozazoru" "File Formats"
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
is ignored, and so is the part of a line beyond 255 characters: a line is
read up to 255 characters, key and
.B =
included, while a text value holds up to 260, so a value longer than what
its line leaves after the key is cut where the line is.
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
The
\fBnet.hmx.*\fR
keys are such keys: they configure the host's second component, which keeps
a trace of its own (its level, file, name, extension, archive extension,
size limit, directory and switches); the library writes nothing by them, and
its own output follows the
\fBnet.cli.*\fR
keys alone.
.SH LEVELS
Every message has a level, a number; its label is written before the text
and the system-log destinations give it a priority (that of
.BR syslog (3),
which
.B journalctl \-p
and
.B zbtrace show \-p
select by):
.TS
l l l.
Level	Label	Priority
@LEVELS@.TE
.PP
A message passes when its level is at most
\fBnet.cli.trace.level\fR
(with
\fBnet.cli.trace.output.setlevelonly\fR
on: when it is 0 or exactly that level).
On the console level 0 has no label.
.SH TRACE FILE
Each record is one line:
.PP
.RS
.RI [ MM / DD / YYYY \- HH : MM : SS "\fB> \fP]" LABEL " " TEXT [ " \fB(\fP" LINE " " BASE [ " \fBfn:\fP" FUNCTION ] \fB)\fP ]
.RE
.PP
the local time with
\fBnet.cli.trace.output.file.datetimeprefix\fR
on (for example
.BR "07/29/2016\-18:45:16> " ),
the label, the message, and with
\fBnet.cli.trace.output.src.line.and.file\fR
on the call site: the source line, the base name of the source file and the
function.
A record written raw (a host's
.BR zbtrace_LogMessage0 )
is the text alone.
.PP
The trace file is
.BR net.cli.trace.output.file.dir /\: net.cli.trace.output.file.filename ,
a relative directory joined to the working directory.
When it reaches
\fBnet.cli.trace.output.file.maxsize\fR
bytes it is renamed to its archive name, the trace file's path, a dot and
\fBnet.cli.trace.output.file.archive.filename.extension\fR
(by default
.IR vandrel.trace.txt.archive ),
replacing the archive before it, and a new trace file is started.
A path over 260 characters is refused: no trace file is written; an archive
name over 260 characters is refused too, and the trace file is then never
rotated
.RB ( "zbtrace check"
says so).
.SH DESTINATIONS
A trace file name of exactly one of these forms sends the records to the
system's log instead of a file:
.TP
.B journal:
the journal's native protocol (Linux): the message, its priority, the level
.RB ( ZBTRACE_LEVEL ),
the call site and the program's name as it is
.RB ( SYSLOG_IDENTIFIER ).
.TP
.BR syslog: " or " syslog: \fIFACILITY\fR
the local syslog socket,
.I /dev/log
(Linux), as RFC 3164 lines
.BI < PRI > "TIME PROGRAM" [ PID "]: " LABEL " " TEXT\fR;
.I FACILITY
is
.B user
(the default),
.B daemon
or
.B local0
to
.BR local7 ;
in the program's name a blank,
.BR : ,
.BR [ ,
.B /
and control characters are written as
.BR _ .
.TP
.BR eventlog: " or " eventlog: \fISOURCE\fR
the Event Log (Windows), in the Application log, from the source
.I SOURCE
(default
.BR zozazoru ;
.B zbtrace eventlog register
makes the Event Viewer show its text).
.PP
Any other name, colons included, is a file.
.SH KEYS
)";

// Goes between the two key lists. Its .SH ends the last tagged entry of the KEYS section, and its
// final newline lets the next .TP start a line, where roff recognises requests.
const char kExtensions[] = R"(.SH EXTENSIONS
The library's own keys, beyond the settings of the trace context: the
context has no field for them and the settings report no line, while
.B zbtrace check \-\-settings
and
.B \-\-json
show them after the report's lines.
Unlike a number of the table above, a value that is not decimal digits or
lies outside its range gives the warning and leaves the default.
)";

// The .nf and .fi pair turns line filling off for the sample, without which its settings would run
// together into one paragraph.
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

// The rows of the level table, from the library's own classes: the levels
// of each (those the library names lie in 0 to 1001), its label and its
// priority with the name syslog gives it.
std::string level_rows() {
    // Indexed by syslog priority, so the order is fixed: 0 is emerg, 3 is err and 7 is debug.
    static const char *const kPriorityNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    std::string rows;
    for (int c = 0; c < utrace_level_class_count; ++c) {
        std::string levels;
        // Asks the library for the class of each number rather than keeping a second list here.
        // Matches are joined with commas, so a class holding 3 and 4 would read "3, 4".
        for (int l = 0; l <= 1001; ++l)
            if (utrace_level_class_index(l) == c) levels += (levels.empty() ? "" : ", ") + std::to_string(l);
        // The class that -1 falls into is taken as the one for unnamed levels. The loop may have
        // gathered a long list of numbers for it, so this must run afterwards to overwrite that
        // list.
        if (c == utrace_level_class_index(-1)) levels = "any other";
        const utrace_level_class &k = utrace_level_classes[c];
        // Tabs separate the three columns that tbl expects from the "l l l." format in the head.
        // Masking with 7 keeps the index inside the eight names, while the number printed is the
        // unmasked one; priority 6 gives "6 info".
        rows += levels + "\t" + k.label + "\t" + std::to_string(k.priority) + " " + kPriorityNames[k.priority & 7] + "\n";
    }
    return rows;
}

} // namespace

// The page is put together in memory in the order of its sections and written in one go at the
// end.
int main() {
#ifdef _WIN32
    // The page's lines end as on the build machine: a cross build runs this
    // under an emulator and reads its output as a Linux build does.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string page = kHead;
    // The mark must stay in the head text: without it find returns npos, and replace then throws
    // std::out_of_range.
    const std::size_t at = page.find("@LEVELS@");
    // The 8 is the length of @LEVELS@ and has to change along with the mark.
    page.replace(at, 8, level_rows());
    cfgu_key_info k;
    // Runs until the library reports no entry at the index, so a key added to its table reaches
    // the page with no change here, in table order.
    for (std::size_t i = 0; cfgu_key_at(i, &k); ++i) {
        // The default as the page shows it. A key that is not stored is settled first, whatever
        // its kind; then k.text is read only for the kind "text", and k.number serves the rest,
        // with a switch shown as true or false instead of 1 or 0.
        std::string fallback;
        if (!k.stored)
            fallback = "none, nothing is stored";
        else if (std::string(k.kind) == "text")
            fallback = *k.text != '\0' ? "\\fB" + roff(k.text) + "\\fR" : "empty";
        else if (std::string(k.kind) == "switch")
            fallback = k.number != 0 ? "\\fBtrue\\fR" : "\\fBfalse\\fR";
        else
            fallback = "\\fB" + std::to_string(k.number) + "\\fR";
        // With .TP the next line becomes the tag and the lines after it the indented body. The
        // meaning starts a line of its own, which is where the check roff makes on the first
        // character matters.
        page += ".TP\n.B " + roff(k.key) + "\n" + "(" + k.kind + "; default " + fallback + ")\n" + roff(k.meaning) +
                "\n";
    }
    page += kExtensions;
    std::int32_t min = 0, max = 0;
    // The extension keys come from a separate table that also gives a range. The default is
    // printed from k.number whatever the kind, so this loop suits numeric keys only; a range of 0
    // to 5 with default 1 reads "0 to 5; default 1", the 1 in bold.
    for (std::size_t i = 0; cfgu_extra_key_at(i, &k, &min, &max); ++i)
        page += ".TP\n.B " + roff(k.key) + "\n" + "(" + k.kind + ", " + std::to_string(min) + " to " +
                std::to_string(max) + "; default \\fB" + std::to_string(k.number) + "\\fR)\n" + roff(k.meaning) +
                "\n";
    page += kTail;
    // Output is buffered, so a failed write, such as on a full disk, may show only at the flush;
    // both results are tested, and either failure gives exit status 1 for the build to see.
    return std::fputs(page.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
