#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks (Debian),
# naming it first; it installs nothing else and removes nothing.
# Usage: scripts/setup.sh [all|run|bench]   (run: only what the main job needs)
set -euo pipefail
want=(cmake ninja-build g++ pkg-config)
if [ "${1:-all}" = all ]; then
  want+=(libgtest-dev googletest clang libclang-rt-14-dev llvm
         g++-mingw-w64-x86-64-posix wine wine64 zip unzip file dpkg-dev
         lintian man-db groff-base lld python3 locales)
fi
if [ "${1:-all}" = bench ]; then
  want+=(libbenchmark-dev libspdlog-dev valgrind gnuplot-nox strace)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  export DEBIAN_FRONTEND=noninteractive
  # Others may be running apt on this machine: wait for its locks.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo_cmd apt-get "${lock[@]}" update -qq
  $sudo_cmd apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
