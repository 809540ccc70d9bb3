#!/usr/bin/env bash
# Packaging: the install tree, the Debian package and the Windows ZIP, each
# checked by building and running the example host against it. Run by
# scripts/test.sh after the linux and windows presets are built.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
src=$PWD
linux=$src/${ZB_BUILD_LINUX:-build/linux}
windows=$src/${ZB_BUILD_WINDOWS:-build/windows}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package: FAIL: $*" >&2; exit 1; }
step() { echo "package: $*"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $linux/CMakeCache.txt"
exports="zbtrace_Free zbtrace_GetVersion zbtrace_Initialize zbtrace_LogMessage zbtrace_LogMessage0 zbtrace_get_install_dir zbtrace_get_wip"

# run_host EXE: the example host in a directory without a configuration
# file (defaults: info to stdout, errors to stderr), then beside the sample
# configuration, which turns the trace file on.
run_host() {
  local exe=$1 cfg=$2 dir
  dir=$(mktemp -d -p "$scratch")
  (cd "$dir" && "$exe" >out 2>err) || fail "$exe exited with $?"
  [ "$(cat "$dir/out")" = "$(printf 'host ready, library 00.00.03\nraw: 100%%')" ] || fail "$exe stdout: $(cat "$dir/out")"
  [ "$(cat "$dir/err")" = "Error: Port 3 not found" ] || fail "$exe stderr: $(cat "$dir/err")"
  cp "$cfg" "$dir/vandrel.cfg"
  (cd "$dir" && "$exe" >out 2>err) || fail "$exe with vandrel.cfg exited with $?"
  grep -qx "Using config file: $dir/vandrel.cfg" "$dir/out" || fail "$exe did not load $dir/vandrel.cfg"
  grep -q "> Error: Port 3 not found$" "$dir/vandrel.trace.txt" || fail "$exe wrote no trace file line"
}

# build_host PREFIX OUT: examples/ against an installed prefix, by find_package.
build_host() {
  cmake -S "$src/examples" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$1" >/dev/null
  cmake --build "$2" >/dev/null
}

step "README shows examples/host.c as it is"
sed -n '/^```c$/,/^```$/p' "$src/README.md" | sed '1d;$d' | cmp -s - "$src/examples/host.c" ||
  fail "the host example in README.md differs from examples/host.c"

step "install tree, example host by find_package and by pkg-config"
prefix=$scratch/prefix
cmake --install "$linux" --prefix "$prefix" >/dev/null
build_host "$prefix" "$scratch/host-cmake"
run_host "$scratch/host-cmake/host" "$prefix/share/zozazoru/vandrel.cfg"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion zozazoru)" = "$version" ] || fail "pkg-config version"
# The header is C11 with every warning: the host is built that way.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror "$src/examples/host.c" -o "$scratch/host-pc" \
  $(pkg-config --define-prefix --cflags --libs zozazoru) -Wl,-rpath,"$prefix/lib"
run_host "$scratch/host-pc" "$prefix/share/zozazoru/vandrel.cfg"
unset PKG_CONFIG_PATH

step "shared library: soname and exactly the seven exports"
lib=$prefix/lib/libzozazoru.so.$version
objdump -p "$lib" | grep -q "SONAME *libzozazoru.so.${version%%.*}$" || fail "soname of $lib"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | xargs)
[ "$got" = "$exports" ] || fail "exports of $lib: $got"

step "Debian package: contents, version, dpkg -x root with the example host"
(cd "$linux" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack DEB"; }
deb=$linux/packages/zozazoru_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in bin/zbtrace include/zbtrace.h "lib/libzozazoru.so.$version" lib/libzozazoru.so.0 lib/libzozazoru.so \
         lib/cmake/zozazoru/zozazoruConfig.cmake lib/cmake/zozazoru/zozazoruConfigVersion.cmake \
         lib/cmake/zozazoru/zozazoruTargets.cmake lib/pkgconfig/zozazoru.pc share/zozazoru/vandrel.cfg; do
  grep -q "^\./usr/local/$f$" <<<"$listing" || fail "$f missing from $deb"
done
root=$scratch/root
dpkg -x "$deb" "$root"
[ "$("$root/usr/local/bin/zbtrace" version | head -1)" = "zbtrace $version" ] || fail "installed zbtrace version"
build_host "$root/usr/local" "$scratch/host-deb"
run_host "$scratch/host-deb/host" "$root/usr/local/share/zozazoru/vandrel.cfg"

step "Windows ZIP: contents and exactly the seven DLL exports"
(cd "$windows" && cpack -G ZIP >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack ZIP"; }
zip=$windows/packages/zozazoru-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(unzip -l "$zip" | awk '{print $4}')
for f in bin/zozazoru.dll bin/zbtrace.exe lib/zozazoru.lib lib/zozazoru.def include/zbtrace.h \
         share/zozazoru/vandrel.cfg; do
  grep -q "^zozazoru-$version-win64/$f$" <<<"$listing" || fail "$f missing from $zip"
done
got=$(x86_64-w64-mingw32-objdump -p "$windows/bin/zozazoru.dll" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[ *[0-9]+\]/{print $NF}' | sort | xargs)
[ "$got" = "$exports" ] || fail "exports of zozazoru.dll: $got"

step "passed"
