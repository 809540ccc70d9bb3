#!/usr/bin/env python3
"""Runs the zbtrace command lines of README.md and checks the options it names.

Every `$ zbtrace ...` line of a console block and every `zbtrace ...` line of a
sh block is run, with its options, in a scratch directory that holds a sample
configuration and trace (and every file a `$ cat FILE` line of the block shows);
it must not end in a usage error, a write error or a crash. A console block
whose comment says `readme-test: exact` must also print what the README shows,
with the scratch directory written as the README's own. Every option the README
names for a command, in a command line, a synopsis (`zbtrace show [-f] ...`) or
a span of its own in that command's section, must appear in `zbtrace COMMAND
--help`.

A block preceded by `<!-- readme-test: needs windows|root|daemon -->` runs only
where that is at hand: windows under `--emulator` (the Windows build), root when
the test runs as root, daemon only with `--daemon`; its options are checked
everywhere.

usage: readme_commands.py --tool ZBTRACE [--emulator WINE] [--readme README.md] [--daemon]
"""
import argparse
import os
import re
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile

COMMANDS = ("check", "log", "show", "dirs", "version", "eventlog")
OPTION = re.compile(r"(?<![\w/])(--?[A-Za-z][A-Za-z0-9+-]*)")
FENCE = re.compile(r"^```(\w*)\s*$")
MARK = re.compile(r"<!--\s*readme-test:\s*([^>]*?)\s*-->")

SAMPLE_CFG = """\
net.cli.trace.output.file=true
net.cli.trace.output.src.line.and.file=true
net.cli.trace.output.file.maxsize=100000
"""


def blocks(text):
    """Yields (kind, marks, lines, section) for every fenced block."""
    lines = text.split("\n")
    section, marks, i = None, set(), 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            section = line.lstrip("#").strip()
        m = MARK.search(line)
        if m:
            marks |= set(m.group(1).replace("needs", " ").split())
        f = FENCE.match(line)
        if f:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            yield f.group(1), marks, lines[i + 1:j], section
            marks, i = set(), j
        i += 1


def spans(text):
    """Yields (section, span) for every inline code span outside fenced blocks."""
    section, fenced = None, False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        if line.startswith("#"):
            section = line.lstrip("#").strip()
        for s in re.findall(r"`([^`]+)`", line):
            yield section, s


def strip_comment(cmd):
    """The command without a trailing shell comment (a '#' after a blank, outside quotes) or the rest of
    its pipeline."""
    out, quote = [], None
    for k, c in enumerate(cmd):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c == "#" and k > 0 and cmd[k - 1] in " \t":
            break
        elif c == "|":  # the zbtrace command of a pipeline
            break
        out.append(c)
    return "".join(out).rstrip()


def command_of(argv):
    return argv[1] if len(argv) > 1 and argv[1] in COMMANDS else None


def options_in(words):
    opts = []
    for w in words:
        w = w.strip("[]()|,.;:")
        for o in OPTION.findall(w):
            o = o.split("=")[0]
            # -10m, and -N or -Nh, are times of --since and --until
            if o.startswith("-") and not re.fullmatch(r"-(\d+|N)[smhd]?", o):
                opts.append(o)
    return opts


class Runner:
    def __init__(self, args):
        self.tool = os.path.abspath(args.tool)
        self.emulator = args.emulator
        self.daemon = args.daemon
        self.root = hasattr(os, "geteuid") and os.geteuid() == 0
        self.failures = []
        self.ran = 0
        self.skipped = []
        self.helps = {}

    def run(self, argv, cwd, stdin=None, timeout=20, follow=False):
        full = ([self.emulator] if self.emulator else []) + [self.tool] + argv[1:]
        env = dict(os.environ, TZ="UTC0", LC_ALL="C.UTF-8", HOME=cwd)
        p = subprocess.Popen(full, cwd=cwd, env=env, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(stdin, timeout=2 if follow else timeout)
        except subprocess.TimeoutExpired:
            if not follow:
                p.kill()
                out, err = p.communicate()
                return None, out, err
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=timeout)
        return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def help_of(self, cmd, cwd):
        if cmd not in self.helps:
            rc, out, err = self.run(["zbtrace", cmd, "--help"] if cmd else ["zbtrace", "--help"], cwd)
            self.helps[cmd] = (out + err) if rc == 0 else ""
            if rc != 0:
                self.failures.append(f"zbtrace {cmd or ''} --help exited with {rc}")
        return self.helps[cmd]

    def check_options(self, cmd, opts, where, cwd):
        text = self.help_of(cmd, cwd)
        for o in opts:
            if o in ("-h", "--help", "--version"):
                continue
            if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", text):
                self.failures.append(f"{where}: the README names {o} for 'zbtrace {cmd}', its --help does not")


SCRATCH = []


def scratch_dir():
    d = tempfile.mkdtemp(prefix="readme-")
    SCRATCH.append(d)
    with open(os.path.join(d, "vandrel.cfg"), "w") as f:
        f.write(SAMPLE_CFG)
    return d


def seed_trace(runner, d):
    """A few records of every label, through the tool itself."""
    for level, msg in (("info", "started"), ("error", "Port 3 not found"), ("warning", "link slow"),
                       ("debug", "scan done")):
        runner.run(["zbtrace", "log", "-l", level, msg], d)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator")
    ap.add_argument("--readme", default=os.path.join(os.path.dirname(__file__), "..", "..", "README.md"))
    ap.add_argument("--daemon", action="store_true")
    args = ap.parse_args()
    runner = Runner(args)
    text = open(args.readme, encoding="utf-8").read()
    base = scratch_dir()
    seed_trace(runner, base)

    # Options named in the text of each command's section, and in synopses anywhere.
    for section, s in spans(text):
        words = s.split()
        if words and words[0] == "zbtrace":
            cmd = command_of(words)
            runner.check_options(cmd, options_in(words[2 if cmd else 1:]), f"`{s}`", base)
        elif section in COMMANDS and re.fullmatch(r"--?[A-Za-z][\w+-]*(?:[ =][^` ]+)?", s):
            runner.check_options(section, options_in(words[:1]), f"`{s}` in section {section}", base)

    for kind, marks, lines, section in blocks(text):
        console = kind == "" and any(l.startswith("$ ") for l in lines)
        if not (console or kind == "sh"):
            continue
        needs = marks & {"windows", "root", "daemon"}
        runnable = not needs or ("windows" in needs and args.emulator) or \
            ("root" in needs and runner.root and not args.emulator) or ("daemon" in needs and args.daemon)
        if args.emulator and "windows" not in needs:
            runnable = False
        d = scratch_dir()
        seed_trace(runner, d)
        k = 0
        while k < len(lines):
            line = lines[k]
            shown = None
            if console:
                if not line.startswith("$ "):
                    k += 1
                    continue
                cmdline = line[2:]
                j = k + 1
                while j < len(lines) and not lines[j].startswith("$ "):
                    j += 1
                shown = lines[k + 1:j]
                k = j
            else:
                cmdline = line
                k += 1
            cmdline = strip_comment(cmdline)
            try:
                words = shlex.split(cmdline)
            except ValueError:
                continue
            if words[:1] == ["cat"] and len(words) == 2 and shown is not None:
                with open(os.path.join(d, words[1]), "w") as f:
                    f.write("\n".join(shown) + "\n")
                continue
            if words[:1] != ["zbtrace"]:
                continue
            cmd = command_of(words)
            runner.check_options(cmd, options_in(words[2 if cmd else 1:]), f"`{cmdline}`", d)
            if not runnable:
                why = f"needs {', '.join(sorted(needs))}" if needs else "not a Windows example"
                runner.skipped.append(f"{cmdline} ({why})")
                continue
            argv = [os.path.join(d, w[2:]) if w.startswith("~/") else w for w in words]
            rc, out, err = runner.run(argv, d, follow="-f" in argv[2:] or "--follow" in argv[2:])
            runner.ran += 1
            where = f"`{cmdline}` (section {section})"
            if rc is None:
                runner.failures.append(f"{where}: did not end")
            elif rc not in (0, 1) or "unknown option" in err or "Try 'zbtrace" in err:
                runner.failures.append(f"{where}: exit {rc}: {err.strip()[:300]}")
            elif "exact" in marks and shown is not None:
                shown_dir = next((m.group(1) for l in shown for m in [re.search(r"(/\S+?)/vandrel\.cfg", l)] if m), None)
                got = (err + out).replace(os.path.realpath(d), shown_dir or d).replace(d, shown_dir or d)
                want = [l for l in shown if not l.startswith("$ echo")]
                if got.rstrip("\n").split("\n") != want:
                    runner.failures.append(f"{where}: prints\n" + got + "the README shows\n" + "\n".join(want))

    for s in runner.skipped:
        print(f"skipped: {s}")
    for f in runner.failures:
        print(f"FAIL: {f}")
    print(f"readme_commands: {runner.ran} command lines run, {len(runner.skipped)} skipped, "
          f"{len(runner.failures)} failures")
    # Each build runs something: the Windows build its marked examples.
    return 1 if runner.failures or runner.ran == 0 else 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        for d in SCRATCH:
            shutil.rmtree(d, ignore_errors=True)
    sys.exit(status)
