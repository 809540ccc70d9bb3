#!/bin/sh
# zbtrace eventlog register and unregister, in a Wine prefix of their own
# made fresh for this run, with the registry read back by reg: an invalid
# source touches no key (the Application log's own included), another
# program's source is neither overwritten nor removed, and the library's
# own source, wherever its message file lies, is.
# Usage: eventlog_registry.sh ZBTRACE_EXE SCRATCH_DIR
set -eu
tool=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/home"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all HOME="$dir/home"
wine cmd /c exit >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

app='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'
fail=0
say_fail() {
  printf 'FAIL: %s\n' "$*"
  fail=1
}

# run STATUS STDERR ARGS...: zbtrace ARGS ends with STATUS, its standard
# error is STDERR.
run() {
  want_status=$1
  want_err=$2
  shift 2
  status=0
  wine "$tool" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  got_err=$(tr -d '\r' <"$dir/err")
  [ "$status" = "$want_status" ] || say_fail "zbtrace $*: status $status, expected $want_status ($got_err)"
  [ -z "$want_err" ] || [ "$got_err" = "$want_err" ] || say_fail "zbtrace $*: said [$got_err], expected [$want_err]"
}

# key_there KEY / key_gone KEY; value_is KEY VALUE TEXT: what reg reads back.
key_there() { wine reg query "$1" >/dev/null 2>&1 || say_fail "$2: key $1 is gone"; }
key_gone() { ! wine reg query "$1" >/dev/null 2>&1 || say_fail "$2: key $1 is still there"; }
value_is() {
  got=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p")
  [ "$got" = "$3" ] || say_fail "$4: $1 $2 is [$got], expected [$3]"
}

# An empty source is a usage error, and the log's own key stays.
run 2 "zbtrace: bad source '': it is empty
Try 'zbtrace eventlog --help' for more information." eventlog unregister ''
key_there "$app" "unregister ''"
run 2 "zbtrace: bad source '': it is empty
Try 'zbtrace eventlog --help' for more information." eventlog register ''
value_is "$app" EventMessageFile "" "register ''"
run 2 "" eventlog register Application
run 2 "" eventlog unregister System
key_there 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\System' "unregister System"

# Another program's source: refused, left as it was.
wine reg add "$app\\Foreign" /v EventMessageFile /t REG_EXPAND_SZ /d 'C:\Other\other_msg.dll' /f >/dev/null 2>&1
run 1 'zbtrace: cannot register event source Foreign: it belongs to another program (message file C:\Other\other_msg.dll)' \
  eventlog register Foreign
value_is "$app\\Foreign" EventMessageFile 'C:\Other\other_msg.dll' "register Foreign"
run 1 'zbtrace: cannot unregister event source Foreign: it belongs to another program (message file C:\Other\other_msg.dll)' \
  eventlog unregister Foreign
key_there "$app\\Foreign" "unregister Foreign"
wine reg add "$app\\Bare" /f >/dev/null 2>&1
run 1 'zbtrace: cannot unregister event source Bare: it belongs to another program (no message file)' \
  eventlog unregister Bare
key_there "$app\\Bare" "unregister Bare"

# The library's own source, its message file anywhere and in any case.
wine reg add "$app\\Moved" /v EventMessageFile /t REG_EXPAND_SZ /d 'D:\Elsewhere\ZOZAZORU_MSG.DLL' /f >/dev/null 2>&1
run 0 "" eventlog unregister Moved
key_gone "$app\\Moved" "unregister Moved"
run 0 "" eventlog register Fresh
run 0 "" eventlog register Fresh
key_there "$app\\Fresh" "register Fresh"
run 0 "" eventlog unregister Fresh
key_gone "$app\\Fresh" "unregister Fresh"
key_there "$app\\Foreign" "the end"

[ "$fail" = 0 ] && echo "event sources: all as expected"
exit "$fail"
