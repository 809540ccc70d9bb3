#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks (Debian).
# Usage: scripts/setup.sh [all|run|bench]   (run: only what the main job needs)
set -euo pipefail
want=(cmake ninja-build g++ pkg-config)
if [ "${1:-all}" = all ]; then
  want+=(libgtest-dev googletest clang libclang-rt-14-dev llvm
         g++-mingw-w64-x86-64-posix wine wine64 zip unzip file dpkg-dev
         lintian groff-base lld)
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
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
