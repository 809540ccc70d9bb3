#!/usr/bin/env bash
# The system-log destinations against real daemons: journald standalone in a
# private mount namespace and rsyslog in the foreground, each started by the
# tests on sockets of their own (the machine's /dev/log and /run/systemd are
# never touched). Installs the daemons when missing, without starting any
# system service. Runs after the linux preset has been built.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/test.d/lib.bash
need=()
command -v rsyslogd >/dev/null 2>&1 || [ -x /usr/sbin/rsyslogd ] || need+=(rsyslog)
[ -x /lib/systemd/systemd-journald ] || need+=(systemd)
command -v unshare >/dev/null 2>&1 || need+=(util-linux)
# No daemon of these packages may start on this machine.
[ ${#need[@]} = 0 ] || install_quietly "${need[@]}"
bin=build/linux/bin/sysdaemon_test
[ -x "$bin" ] || { cmake --preset linux >/dev/null; cmake --build --preset linux --target sysdaemon_test; }
# rsyslog is installed now: its tests must run, not skip. journald's skip
# (no mount namespace on this machine) stays a loud SKIPPED.
ZB_REQUIRE_DAEMONS=1 "$bin"
