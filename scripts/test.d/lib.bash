# lib.bash - what the stages of scripts/test.d share: their messages, work
# at exit, the package system's locks, installing packages without starting
# their daemons, and the daemons and writers a stage starts itself.
# Sourced, never run (scripts/test.sh runs the *.sh files only).

zb_sudo=""
[ "$(id -u)" -eq 0 ] || zb_sudo=sudo

# fail WHY: ends the stage with its failure; step WHAT: says what it does.
# Both under the stage's name, its script's without ".sh".
zb_stage=$(basename "$0" .sh)
fail() { echo "$zb_stage: FAIL: $*" >&2; exit 1; }
step() { echo "$zb_stage: $*"; }

# on_exit FUNCTION: FUNCTION runs when the stage ends, however it ends
# (an interruption too), after those registered before it.
zb_exit_hooks=()
on_exit() {
  zb_exit_hooks+=("$1")
  trap zb_run_exit_hooks EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
zb_run_exit_hooks() {
  local hook
  for hook in "${zb_exit_hooks[@]}"; do "$hook" || true; done
}

# apt_get ARGS...: apt-get, waiting up to 15 minutes for the dpkg lock.
apt_get() {
  DEBIAN_FRONTEND=noninteractive $zb_sudo apt-get -o DPkg::Lock::Timeout=900 -y -qq "$@"
}

# dpkg_waiting ARGS...: dpkg, waiting up to 15 minutes, as apt_get does, for
# the frontend lock that apt and dpkg take; dpkg itself would fail at once.
dpkg_waiting() {
  $zb_sudo python3 - "$@" <<'EOF'
import fcntl, os, subprocess, sys, time
lock = os.open("/var/lib/dpkg/lock-frontend", os.O_RDWR | os.O_CREAT, 0o640)
deadline = time.monotonic() + 900
while True:
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("dpkg: the dpkg frontend lock was held by another process for 900 s")
        time.sleep(1)
env = dict(os.environ, DPKG_FRONTEND_LOCKED="1")
sys.exit(subprocess.call(["dpkg"] + sys.argv[1:], env=env))
EOF
}

# forbid_daemon_starts: until allow_daemon_starts (or the stage's end), no
# package installed may start its daemon, through a policy that refuses every
# start. A policy of the machine's own is left as it is.
zb_policy=/usr/sbin/policy-rc.d
zb_policy_ours=0
forbid_daemon_starts() {
  [ ! -e "$zb_policy" ] || return 0
  zb_policy_ours=1
  on_exit allow_daemon_starts
  printf '#!/bin/sh\nexit 101\n' | $zb_sudo tee "$zb_policy" >/dev/null
  $zb_sudo chmod 755 "$zb_policy"
}
allow_daemon_starts() {
  [ "$zb_policy_ours" = 1 ] || return 0
  $zb_sudo rm -f "$zb_policy"
  zb_policy_ours=0
}

# install_quietly PACKAGE...: installs the packages, without recommends and
# without starting any daemon of theirs; fails the stage when apt-get
# cannot install them (a failed update only leaves the lists as they were).
install_quietly() {
  step "installing $*"
  forbid_daemon_starts
  apt_get update || true
  local status=0
  apt_get install --no-install-recommends "$@" >/dev/null || status=$?
  allow_daemon_starts
  [ "$status" = 0 ] || fail "apt-get install $*"
}

# ---- processes the stage starts

# started PID: PID, a process the stage started in the background (a daemon,
# a writer), is killed and waited for when the stage ends, if it still runs.
zb_started=()
started() {
  [ ${#zb_started[@]} -gt 0 ] || on_exit zb_end_started
  zb_started+=("$1")
}
zb_end_started() {
  local p
  for p in "${zb_started[@]}"; do kill "$p" 2>/dev/null || true; done
  # Quiet also about one that ended before: bash would name it at exit.
  for p in "${zb_started[@]}"; do wait "$p" || true; done 2>/dev/null
}

# stop PID NAME: ends a daemon this stage started and waits for it; fails
# the stage when it has not ended 10 s after SIGTERM.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  local i
  for i in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && { kill -KILL "$1"; fail "$2 did not stop within 10 s"; }
  wait "$1" 2>/dev/null || true
}

# free_port: a loopback TCP port nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_port PORT [PID NAME LOG]: until something accepts connections on
# loopback PORT, at most 10 s. With PID, the daemon NAME that is to listen
# there: the stage fails, showing LOG, as soon as it has ended.
wait_port() {
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    if [ $# -gt 1 ] && ! kill -0 "$2" 2>/dev/null; then
      cat "$4"
      fail "$3 ended"
    fi
    sleep 0.1
  done
  fail "nothing listens on port $1 after 10 s"
}
