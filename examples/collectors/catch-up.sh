#!/bin/sh
# catch-up.sh - restart an edge collector (rsyslog-edge.conf, syslog-ng.conf)
# across a rotation without losing the rest of the file it was reading.
#
# A collector keeps its position for the file it follows, known by inode.
# Stopped while the trace file rotates, it finds a new file at the live name
# when it starts again and reads that from its start; the file it had been
# reading is the archive now, and its records after the stop would never be
# read. Run this around the stop:
#
#   catch-up.sh stopped LIVE STATE
#       right after the collector has stopped: notes in STATE which file
#       LIVE is now;
#   catch-up.sh starting LIVE STATE [PERSIST]
#       right before it starts again: when LIVE has rotated once since,
#       links the archive (LIVE.archive) to LIVE.gap, which both
#       configurations follow, so the collector reads on in it from where it
#       stopped. rsyslog finds its position by the inode; for syslog-ng, give
#       its persist file (/var/lib/syslog-ng/syslog-ng.persist), whose entry
#       for LIVE is copied to LIVE.gap (with persist-tool, or $PERSIST_TOOL).
#
# LIVE.gap is never renamed, so nothing in it is read twice; it holds the
# old file's space until the next run of "starting" replaces or removes it.
# After two or more rotations the file that was read is gone: "starting"
# says so and exits 1 (keep more generations, or stop for shorter).
# Exit status: 0 done (linked or nothing to do), 1 records lost, 2 usage.
set -eu

usage() { echo "usage: catch-up.sh stopped|starting LIVE STATE [PERSIST]" >&2; exit 2; }
[ $# -ge 3 ] || usage
mode=$1 live=$2 state=$3 persist=${4:-}
gap=$live.gap
inode() { stat -c %i "$1" 2>/dev/null || true; }

case $mode in
stopped)
    held=$(inode "$live")
    [ -n "$held" ] || { echo "catch-up.sh: $live: no such file: nothing to note" >&2; rm -f "$state"; exit 0; }
    echo "$held" >"$state.tmp"
    mv "$state.tmp" "$state"
    ;;
starting)
    rm -f "$gap"
    [ -s "$state" ] || exit 0
    held=$(cat "$state")
    rm -f "$state"
    [ "$(inode "$live")" != "$held" ] || exit 0 # no rotation: the collector reads on by itself
    if [ "$(inode "$live.archive")" != "$held" ]; then
        echo "catch-up.sh: $live rotated twice or more while the collector was stopped: the rest of the file it read is gone" >&2
        exit 1
    fi
    ln "$live.archive" "$gap"
    if [ -n "$persist" ] && [ -e "$persist" ]; then
        tool=${PERSIST_TOOL:-persist-tool}
        entry=$(mktemp)
        trap 'rm -f "$entry"' EXIT
        "$tool" dump "$persist" |
            awk -v from="affile_sd_curpos($live) = " -v to="affile_sd_curpos($gap) = " \
                'index($0, from) == 1 { print to substr($0, length(from) + 1) }' >"$entry"
        [ -s "$entry" ] || { echo "catch-up.sh: $persist holds no position for $live" >&2; exit 1; }
        said=$("$tool" add -o "$(dirname "$persist")" -p "$(basename "$persist")" "$entry" 2>&1) ||
            { echo "catch-up.sh: $tool add: $said" >&2; exit 1; }
    fi
    ;;
*) usage ;;
esac
