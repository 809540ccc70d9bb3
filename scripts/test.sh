#!/usr/bin/env bash
# Builds from nothing and runs every test suite: the README's first command
# (scripts/run.sh), Linux, sanitizers, threads, Windows under Wine, then the
# stages of scripts/test.d (fuzzing, packages).
#
# What it does to the machine: scripts/setup.sh installs, with apt-get, the
# Debian packages it lists that are missing, and names them first. Nothing
# else is installed, and nothing is removed but the packages the package
# stage itself installs for its check (CI=true, or none of them installed).
# Everything else it writes is under build/ and out/: the Wine prefix is
# build/wine, and tools that want a home get build/home; the Wine server it
# starts is stopped when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
mkdir -p build/home
export HOME=$PWD/build/home WINEPREFIX=$PWD/build/wine WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# Wine spells file names in the codeset of the Unix locale: without one set
# (a bare CI shell) it cannot write the names in other scripts the Windows
# tests create. C.UTF-8 is built into the C library.
[ -n "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ] || export LANG=C.UTF-8
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# Wine's first start in a new prefix creates it; do that once, up front.
wine cmd /c exit >/dev/null 2>&1 || true

stage() { echo; echo "=== $* ==="; }
stage "run: scripts/run.sh, the README's first command"
SECONDS=0
scripts/run.sh >build/run.log 2>&1 || { cat build/run.log; echo "scripts/run.sh failed"; exit 1; }
grep -q '^trace file: ' build/run.log && grep -q '> Error: run\[[0-9]*\]: port 3 not found$' build/run.log ||
  { cat build/run.log; echo "scripts/run.sh wrote no trace file"; exit 1; }
echo "run: passed in ${SECONDS}s"
for preset in linux sanitize tsan windows; do
  stage "$preset: configure, build, test"
  SECONDS=0
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = linux ]; then
    # No object of the library or the tool uses one that uses it back.
    python3 scripts/objcycles.py $(find build/linux/common build/linux/tools -name '*.a') \
      build/linux/tools/CMakeFiles/zbtrace.dir
  fi
  echo "$preset: passed in ${SECONDS}s"
done
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra"
done
echo; echo "all test suites passed"
