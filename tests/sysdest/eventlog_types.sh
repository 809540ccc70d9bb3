#!/bin/sh
# Each record reaches ReportEventW once, with the type of its level. Wine
# shows the insertion string of every event on its eventlog debug channel in
# the class of the event's type: err for errors, warn for warnings, trace for
# information. Usage: eventlog_types.sh ZBTRACE_EXE SCRATCH_DIR
set -eu
tool=$1
dir=$2
mkdir -p "$dir"
cd "$dir"
printf 'net.cli.trace.output.file=1\nnet.cli.trace.level=1001\nnet.cli.trace.output.file.filename=eventlog:\n' >e.cfg
fail=0
for case in "error|err|Error: boom" "warning|warn|Warning: boom" "info|trace|Info: boom" "debug|trace|Debug: boom" \
            "1001|trace|Debug+: boom"; do
  level=${case%%|*}
  rest=${case#*|}
  class=${rest%%|*}
  text=${rest#*|}
  got=$(WINEDEBUG=-all,err+eventlog,warn+eventlog,trace+eventlog wine "$tool" log -c e.cfg -l "$level" boom 2>&1 |
        grep ':eventlog:ReportEventW' | sed 's/^[0-9a-f]*://' || true)
  want="$class:eventlog:ReportEventW L\"$text\""
  if [ "$got" != "$want" ]; then
    echo "level $level: expected [$want], got [$got]"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "event types: all as expected"
exit "$fail"
