#!/usr/bin/env bash
# Builds from nothing and runs every test suite: Linux, sanitizers, Windows
# under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
export WINEDEBUG=-all
# Wine's first start in a new prefix creates it; do that once, up front.
wine cmd /c exit >/dev/null 2>&1 || true

stage() { echo; echo "=== $* ==="; }
for preset in linux sanitize tsan windows; do
  stage "$preset: configure, build, test"
  SECONDS=0
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  echo "$preset: passed in ${SECONDS}s"
done
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra"
done
echo; echo "all test suites passed"
