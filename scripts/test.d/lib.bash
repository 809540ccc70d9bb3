# lib.bash - what the stages of scripts/test.d share: work at exit, the
# package system's locks, and installing packages without starting their
# daemons. Sourced, never run (scripts/test.sh runs the *.sh files only).

zb_sudo=""
[ "$(id -u)" -eq 0 ] || zb_sudo=sudo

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
