#!/usr/bin/env bash
# Packaging: the install tree, the Debian packages and the Windows ZIP, each
# checked by building and running the example host against it. Run by
# scripts/test.sh after the linux and windows presets are built; the Debian
# packages are built here, from a tree configured with cmake/debian.cmake.
# Installing them with dpkg needs root (CI runs as root), and runs only when
# CI=true or when none of the three packages is installed: it purges what it
# installed, and nothing else is purged on a machine that is not CI's.
set -euo pipefail
export LC_ALL=C WINEDEBUG=-all
cd "$(dirname "$0")/../.."
. scripts/test.d/lib.bash
src=$PWD
linux=$src/${ZB_BUILD_LINUX:-build/linux}
windows=$src/${ZB_BUILD_WINDOWS:-build/windows}
debbuild=$src/${ZB_BUILD_DEB:-build/deb}
scratch=$(mktemp -d)
debs=(libzozazoru0 libzozazoru-dev zbtrace)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then dpkg_waiting --purge "${debs[@]}" >/dev/null 2>&1 || true; fi
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
on_exit cleanup
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $linux/CMakeCache.txt"
soversion=${version%%.*}
exports="zbtrace_Free zbtrace_GetVersion zbtrace_Initialize zbtrace_LogMessage zbtrace_LogMessage0 zbtrace_get_install_dir zbtrace_get_wip"

# run_host CFG CMD...: the example host in a directory without a configuration
# file (defaults: info to stdout, errors to stderr), then beside the sample
# configuration CFG, which turns the trace file on. Carriage returns, which a
# Windows host writes, are dropped before comparing.
run_host() {
  local cfg=$1 dir
  shift
  dir=$(mktemp -d -p "$scratch")
  (cd "$dir" && "$@" >out 2>err) || fail "$* exited with $?"
  [ "$(tr -d '\r' <"$dir/out")" = "$(printf 'host ready, library 00.00.03\nraw: 100%%')" ] || fail "$* stdout: $(cat "$dir/out")"
  [ "$(tr -d '\r' <"$dir/err")" = "Error: Port 3 not found" ] || fail "$* stderr: $(cat "$dir/err")"
  cp "$cfg" "$dir/vandrel.cfg"
  (cd "$dir" && "$@" >out 2>err) || fail "$* with vandrel.cfg exited with $?"
  tr -d '\r' <"$dir/out" | grep -Eq "^Using config file: .*$(basename "$dir")[/\\]vandrel\.cfg$" ||
    fail "$* did not load $dir/vandrel.cfg: $(cat "$dir/out")"
  tr -d '\r' <"$dir/vandrel.trace.txt" | grep -q "> Error: Port 3 not found$" || fail "$* wrote no trace file line"
}

# build_hosts PREFIX PCDIR OUT [RPATH]: examples/ against an installed prefix,
# by find_package (OUT/cmake/host) and by pkg-config (OUT/host-pc).
build_hosts() {
  local prefix=$1 pcdir=$2 out=$3 rpath=${4:-}
  cmake -S "$src/examples" -B "$out/cmake" -G Ninja ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} >/dev/null ||
    fail "find_package(zozazoru) with CMAKE_PREFIX_PATH='$prefix'"
  cmake --build "$out/cmake" >/dev/null || fail "example host by find_package"
  local flags
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zozazoru) || fail "pkg-config zozazoru in '$pcdir'"
  # The header is C11 with every warning: the host is built that way.
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Wextra -pedantic -Werror "$src/examples/host.c" -o "$out/host-pc" $flags \
    ${rpath:+-Wl,-rpath,"$rpath"} || fail "example host by pkg-config ($flags)"
}

# files_of DEB: the regular files and links a package installs, sorted.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort; }

step "README shows examples/host.c as it is"
sed -n '/^```c$/,/^```$/p' "$src/README.md" | sed '1d;$d' | cmp -s - "$src/examples/host.c" ||
  fail "the host example in README.md differs from examples/host.c"

# ---------------------------------------------------------------- install tree

step "install tree, moved after installing: example host by find_package and by pkg-config"
cmake --install "$linux" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
prefix=$scratch/moved
grep -qxF 'prefix=${pcfiledir}/../..' "$prefix/lib/pkgconfig/zozazoru.pc" || fail "zozazoru.pc is not relocatable"
build_hosts "$prefix" "$prefix/lib/pkgconfig" "$scratch/tree" "$prefix/lib"
cfg=$prefix/share/doc/zbtrace/examples/vandrel.cfg
run_host "$cfg" "$scratch/tree/cmake/host"
run_host "$cfg" "$scratch/tree/host-pc"
[ "$("$prefix/bin/zbtrace" version | head -1)" = "zbtrace $version" ] || fail "zbtrace of the moved tree"
cmp -s "$prefix/share/doc/zozazoru/LICENSE" "$src/LICENSE" || fail "LICENSE not installed"

step "shared library: soname and exactly the seven exports"
lib=$prefix/lib/libzozazoru.so.$version
objdump -p "$lib" | grep -q "SONAME *libzozazoru.so.$soversion$" || fail "soname of $lib"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | xargs)
[ "$got" = "$exports" ] || fail "exports of $lib: $got"

# ---------------------------------------------------------------- Debian packages

step "Debian packages: build (cmake/debian.cmake, cpack)"
cmake -C "$src/cmake/debian.cmake" -S "$src" -B "$debbuild" -G Ninja >"$scratch/deb.log" 2>&1 ||
  { cat "$scratch/deb.log"; fail "configure $debbuild"; }
cmake --build "$debbuild" >"$scratch/deb.log" 2>&1 || { cat "$scratch/deb.log"; fail "build $debbuild"; }
rm -f "$debbuild"/packages/*.deb
(cd "$debbuild" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack DEB"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
libdir=/usr/lib/$multiarch
declare -A deb
for p in "${debs[@]}"; do
  deb[$p]=$debbuild/packages/${p}_${version}_$arch.deb
  [ -f "${deb[$p]}" ] || fail "no ${deb[$p]}"
  [ "$(dpkg-deb -f "${deb[$p]}" Version)" = "$version" ] || fail "$p: version"
  dpkg-deb -f "${deb[$p]}" Description | sed -n 2p | grep -q . || fail "$p: no extended description"
done
dpkg-deb -f "${deb[zbtrace]}" Description | grep -q 'zbtrace show' || fail "zbtrace: the description does not name show"

step "Debian packages: contents"
doc() { printf '/usr/share/doc/%s/changelog.gz\n/usr/share/doc/%s/copyright\n' "$1" "$1"; }
declare -A expect
expect[libzozazoru0]=$(printf '%s\n' "$libdir/libzozazoru.so.$version" "$libdir/libzozazoru.so.$soversion"; doc libzozazoru0)
expect[libzozazoru-dev]=$(printf '%s\n' /usr/include/zbtrace.h /usr/share/man/man3/zbtrace.h.3.gz "$libdir/libzozazoru.so" "$libdir/pkgconfig/zozazoru.pc" \
  "$libdir"/cmake/zozazoru/zozazoru{Config,ConfigVersion,Targets,Targets-relwithdebinfo}.cmake; doc libzozazoru-dev)
expect[zbtrace]=$(printf '%s\n' /usr/bin/zbtrace /usr/share/man/man1/zbtrace.1.gz /usr/share/man/man5/zozazoru.cfg.5.gz \
  /usr/share/doc/zbtrace/examples/vandrel.cfg; doc zbtrace
  for f in "$src"/examples/collectors/*; do echo "/usr/share/doc/zbtrace/examples/collectors/${f##*/}"; done)
for p in "${debs[@]}"; do
  diff <(printf '%s\n' "${expect[$p]}" | sort) <(files_of "${deb[$p]}") >"$scratch/diff" ||
    { cat "$scratch/diff"; fail "$p: files (< expected, > packaged)"; }
done
grep -qxF 'prefix=${pcfiledir}/../../..' <(dpkg-deb --fsys-tarfile "${deb[libzozazoru-dev]}" |
  tar -xOf - ".$libdir/pkgconfig/zozazoru.pc") || fail "zozazoru.pc of libzozazoru-dev is not relocatable"

step "Debian packages: control files, dependencies, stripped binaries, compressed manual page"
ctl=$scratch/ctl
dpkg-deb -e "${deb[libzozazoru0]}" "$ctl"
[ "$(cat "$ctl/triggers")" = "activate-noawait ldconfig" ] || fail "libzozazoru0: triggers: $(cat "$ctl/triggers")"
[ ! -e "$ctl/postinst" ] && [ ! -e "$ctl/postrm" ] || fail "libzozazoru0 has maintainer scripts"
[ "$(cat "$ctl/shlibs")" = "libzozazoru $soversion libzozazoru$soversion (>= $version)" ] ||
  fail "libzozazoru0: shlibs: $(cat "$ctl/shlibs")"
got=$(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$ctl/symbols" | sort | xargs)
[ "$got" = "$exports" ] || fail "libzozazoru0: symbols: $got"
[[ "$(dpkg-deb -f "${deb[libzozazoru0]}" Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  fail "libzozazoru0: Depends: $(dpkg-deb -f "${deb[libzozazoru0]}" Depends)"
dpkg-deb -f "${deb[libzozazoru-dev]}" Depends | grep -q "libzozazoru0 (= $version)" || fail "libzozazoru-dev does not depend on libzozazoru0 (= $version)"
root=$scratch/root
for p in "${debs[@]}"; do dpkg -x "${deb[$p]}" "$root"; done
for f in "$root/usr/bin/zbtrace" "$root$libdir/libzozazoru.so.$version"; do
  file -b "$f" | grep -q ', stripped' || fail "not stripped: $f"
  ! readelf -d "$f" | grep -Eq 'RPATH|RUNPATH' || fail "RPATH in $f"
done
# zbtrace depends on the library package exactly when it links the library.
tool_deps=$(dpkg-deb -f "${deb[zbtrace]}" Depends)
if readelf -d "$root/usr/bin/zbtrace" | grep -q "NEEDED.*libzozazoru.so.$soversion"; then
  grep -q "libzozazoru0 (= $version)" <<<"$tool_deps" || fail "zbtrace links libzozazoru.so.$soversion, Depends: $tool_deps"
else
  ! grep -q libzozazoru0 <<<"$tool_deps" || fail "zbtrace links no libzozazoru, Depends: $tool_deps"
fi
for man in "$root"/usr/share/man/man1/zbtrace.1.gz "$root"/usr/share/man/man5/zozazoru.cfg.5.gz \
           "$root"/usr/share/man/man3/zbtrace.h.3.gz; do
  gzip -t "$man" || fail "$man"
  # gzip -n: no file name (flag byte 0) and no time stamp.
  [ "$(od -An -tx1 -j3 -N5 "$man" | xargs)" = "00 00 00 00 00" ] || fail "$man keeps a name or a time stamp"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null) ||
    fail "man $man"
  [ -z "$warnings" ] || fail "$man: $warnings"
done
# Every key of the library's table, which the tool reads, is in the page:
# the 55 of the record and the library's own extension.
zcat "$root/usr/share/man/man5/zozazoru.cfg.5.gz" | grep -c '^\.B net\.' | grep -qx 56 || fail "zozazoru.cfg(5) lacks keys"

step "Debian packages: lintian (errors fail; all tags listed)"
lintian --pedantic -I -E --fail-on error "${deb[@]}" 2>&1 | grep -v 'running with root privileges' | sed 's/^/  /' ||
  true
lintian --pedantic --fail-on error "${deb[@]}" >/dev/null 2>&1 || fail "lintian reports errors"

step "Debian packages unpacked elsewhere (dpkg -x): example host by find_package and by pkg-config"
build_hosts "$root/usr" "$root$libdir/pkgconfig" "$scratch/unpacked" "$root$libdir"
run_host "$root/usr/share/doc/zbtrace/examples/vandrel.cfg" "$scratch/unpacked/cmake/host"
run_host "$root/usr/share/doc/zbtrace/examples/vandrel.cfg" "$scratch/unpacked/host-pc"

present=$( (dpkg-query -W -f='${Package} ${Status}\n' "${debs[@]}" 2>/dev/null || true) | awk '/ installed$/{print $1}' | xargs)
if [ "$(id -u)" -ne 0 ]; then
  step "Debian packages: dpkg -i and purge SKIPPED (needs root; CI runs as root)"
elif [ -n "$present" ] && [ "${CI:-}" != true ]; then
  step "Debian packages: dpkg -i and purge SKIPPED (installed here already: $present; runs with CI=true or when none is)"
else
  step "Debian packages: dpkg -i, hosts built against the system, purge leaves nothing behind"
  if [ -n "$present" ]; then
    step "Debian packages: CI=true: purging the installed $present first"
    dpkg_waiting --purge "${debs[@]}" >/dev/null 2>&1 || true
  fi
  snapshot() { find /usr /etc /opt /var/lib/dpkg/info -xdev -print 2>/dev/null | sort; }
  snapshot >"$scratch/before"
  installed_here=1
  dpkg_waiting -i "${deb[@]}" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
  ldconfig -p | grep -q "libzozazoru.so.$soversion " || fail "the ldconfig trigger did not run"
  [ "$(zbtrace version | head -1)" = "zbtrace $version" ] || fail "installed zbtrace version"
  build_hosts "" "" "$scratch/system"
  run_host /usr/share/doc/zbtrace/examples/vandrel.cfg "$scratch/system/cmake/host"
  run_host /usr/share/doc/zbtrace/examples/vandrel.cfg "$scratch/system/host-pc"
  dpkg_waiting --purge "${debs[@]}" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg --purge"; }
  installed_here=0
  snapshot >"$scratch/after"
  diff "$scratch/before" "$scratch/after" >"$scratch/diff" || { cat "$scratch/diff"; fail "purge left a trace"; }
  ! ldconfig -p | grep -q libzozazoru || fail "libzozazoru still in the ld.so cache after purge"
  ! dpkg-query -W "${debs[@]}" >/dev/null 2>&1 || fail "packages still known to dpkg after purge"
fi

# ---------------------------------------------------------------- Windows ZIP

step "Windows ZIP: contents"
rm -f "$windows"/packages/*.zip
(cd "$windows" && cpack -G ZIP >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack ZIP"; }
zip=$windows/packages/zozazoru-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(unzip -Z1 "$zip")
for f in bin/zozazoru.dll bin/zbtrace.exe bin/zozazoru_msg.dll include/zbtrace.h lib/zozazoru.def lib/libzozazoru.dll.a lib/zozazoru.lib \
         lib/cmake/zozazoru/zozazoruConfig.cmake lib/pkgconfig/zozazoru.pc share/zozazoru/vandrel.cfg \
         $(cd "$src/examples" && printf 'share/zozazoru/%s ' collectors/*) share/zozazoru/host.c \
         README.txt LICENSE.txt zbtrace.txt zozazoru.cfg.txt zbtrace.h.txt; do
  grep -qx "zozazoru-$version-win64/$f" <<<"$listing" || fail "$f missing from $zip"
done
unzipped=$scratch/zip
mkdir "$unzipped"
unzip -q "$zip" -d "$unzipped"
z=$unzipped/zozazoru-$version-win64
grep -q '^ *zbtrace check' "$z/zbtrace.txt" && ! grep -q $'\b' "$z/zbtrace.txt" || fail "zbtrace.txt is not the plain manual page"
grep -q '^ *zbtrace eventlog register|unregister' "$z/zbtrace.txt" || fail "zbtrace.txt: no eventlog in the synopsis"
grep -qF 'share\zozazoru\vandrel.cfg' "$z/zbtrace.txt" || fail "zbtrace.txt: no Windows paths in FILES"
for page in zozazoru.cfg:net.cli.trace.output.file.maxsize zbtrace.h:zbtrace_Initialize; do
  f=$z/${page%%:*}.txt
  grep -q "${page#*:}" "$f" && ! grep -q $'\b' "$f" && ! grep -q '^\.' "$f" || fail "${f##*/} is not the plain manual page"
done
tr -d '\r' <"$z/share/zozazoru/host.c" | cmp -s - "$src/examples/host.c" || fail "share/zozazoru/host.c is not examples/host.c"

step "Windows ZIP: README.txt lists every file; text files have CR LF line ends"
files=$(sed -n "s|^zozazoru-$version-win64/||p" <<<"$listing" | grep -v '/$' | sort)
named=$(tr -d '\r' <"$z/README.txt" | awk '/^What is in this folder/{on=1; next} on && /^Both /{exit} on && NF {print $1}' |
        grep -v '^-' | tr '\\' / | sort)
diff <(printf '%s\n' "$files") <(printf '%s\n' "$named") >"$scratch/diff" ||
  { cat "$scratch/diff"; fail "README.txt and the ZIP differ (< in the ZIP, > in README.txt)"; }
for f in README.txt LICENSE.txt zbtrace.txt zozazoru.cfg.txt zbtrace.h.txt share/zozazoru/vandrel.cfg share/zozazoru/host.c \
         $(cd "$z" && ls share/zozazoru/collectors/*); do
  [ "$(tr -cd '\n' <"$z/$f" | wc -c)" = "$(grep -c $'\r$' "$z/$f")" ] && [ -s "$z/$f" ] || fail "$f: not CR LF throughout"
done

step "Windows ZIP: exports, and imports of system DLLs only"
got=$(x86_64-w64-mingw32-objdump -p "$z/bin/zozazoru.dll" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[ *[0-9]+\]/{print $NF}' | sort | xargs)
[ "$got" = "$exports" ] || fail "exports of zozazoru.dll: $got"
system_dlls='^(kernel32|msvcrt|ntdll|advapi32|user32|shell32|ole32|ws2_32|bcrypt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
# check_imports FILE [ALSO]: every DLL FILE imports is a system DLL (or ALSO).
check_imports() {
  local d
  for d in $(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/{print $3}'); do
    [ "$d" = "${2:-}" ] && continue
    grep -Eqi "$system_dlls" <<<"$d" || fail "$(basename "$1") imports $d, which a clean Windows lacks"
  done
}
check_imports "$z/bin/zozazoru.dll"
check_imports "$z/bin/zbtrace.exe" zozazoru.dll

step "Windows ZIP: README.txt names the DLLs zozazoru.dll and zbtrace.exe import, each of them"
said=$(tr -d '\r' <"$z/README.txt" | awk '/^Both zozazoru.dll and zbtrace.exe import/{on=1} on{print} on && /\.$/{exit}' |
       grep -oE '[A-Za-z0-9_]+\.dll' | grep -vx 'zozazoru.dll' | sort -u | xargs)
[ -n "$said" ] || fail "README.txt does not say what the DLL imports"
for f in zozazoru.dll zbtrace.exe; do
  got=$(x86_64-w64-mingw32-objdump -p "$z/bin/$f" | awk '/DLL Name:/{print $3}' | grep -vx 'zozazoru.dll' | sort -u | xargs)
  [ "$got" = "$said" ] || fail "$f imports $got; README.txt says $said"
done

step "Windows ZIP: zozazoru.lib is an MSVC short import library of the seven exports"
lib=$z/lib/zozazoru.lib
[ "$(llvm-readobj "$lib" | grep -c '^Format: COFF-import-file$')" = 7 ] || fail "$lib: not 7 short import members"
got=$(llvm-readobj "$lib" | sed -n 's/^Symbol: \(zbtrace_[A-Za-z0-9_]*\)$/\1/p' | sort | xargs)
[ "$got" = "$exports" ] || fail "$lib: symbols $got"
! llvm-readobj "$lib" | grep '^File:' | grep -Eqv 'zozazoru\.dll\)?$' || fail "$lib: members not all of zozazoru.dll"

step "Windows ZIP: the CMake package gives an MSVC host zozazoru.lib in every configuration"
probe=$scratch/msvcconfig
mkdir -p "$probe"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(probe NONE)'
  echo 'set(MSVC 1) # what an MSVC build sets; the package reads nothing else of it'
  echo 'find_package(zozazoru CONFIG REQUIRED)'
  echo 'file(GENERATE OUTPUT implib-$<CONFIG>.txt CONTENT "$<TARGET_LINKER_FILE:zozazoru::zozazoru>")'
} >"$probe/CMakeLists.txt"
cmake -S "$probe" -B "$probe/build" -G "Ninja Multi-Config" -DCMAKE_CONFIGURATION_TYPES="Debug;Release;MinSizeRel;RelWithDebInfo" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$z" >"$scratch/probe.log" 2>&1 || { cat "$scratch/probe.log"; fail "find_package(zozazoru) as MSVC"; }
for c in Debug Release MinSizeRel RelWithDebInfo; do
  [ "$(cat "$probe/build/implib-$c.txt")" = "$z/lib/zozazoru.lib" ] || fail "MSVC $c links $(cat "$probe/build/implib-$c.txt")"
done

step "Windows ZIP: hosts built against the unzipped files"
hosts=$scratch/winhosts
mkdir -p "$hosts/mingw" "$hosts/msvc"
# The project's toolchain file with CMAKE_PREFIX_PATH alone.
cmake -S "$src/examples" -B "$hosts/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_PREFIX_PATH="$z" >"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "cross find_package(zozazoru)"; }
cmake --build "$hosts/cmake" >"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "cross build of the host"; }
# MinGW by hand, as README shows it: host.c beside the unzipped folder.
cp "$src/examples/host.c" "$unzipped/"
(cd "$unzipped" && x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -pedantic -Werror host.c \
   -Izozazoru-$version-win64/include -Lzozazoru-$version-win64/lib -lzozazoru -o "$hosts/mingw/host.exe") ||
  fail "MinGW command-line host"
# An MSVC-style linker (lld-link) with zozazoru.lib and no C runtime.
printf 'LIBRARY KERNEL32.dll\nEXPORTS\n    GetStdHandle\n    WriteFile\n    ExitProcess\n' >"$hosts/msvc/kernel32.def"
llvm-dlltool -m i386:x86-64 -d "$hosts/msvc/kernel32.def" -l "$hosts/msvc/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -O2 -ffreestanding -fno-stack-protector -c "$src/scripts/test.d/msvc_probe.c" \
  -o "$hosts/msvc/probe.obj" || fail "compiling msvc_probe.c"
lld-link /nologo /entry:probe_start /subsystem:console /nodefaultlib "$hosts/msvc/probe.obj" "$lib" \
  "$hosts/msvc/kernel32.lib" /out:"$hosts/msvc/probe.exe" || fail "lld-link against zozazoru.lib"
for exe in "$hosts/cmake/host.exe" "$hosts/mingw/host.exe" "$hosts/msvc/probe.exe"; do
  check_imports "$exe" zozazoru.dll
done

step "Windows ZIP: README.md's CMake recipe for a MinGW host, run as written from the checkout"
recipe=$(sed -n '/^<!-- recipe: windows-cmake-host -->$/,/^```$/p' "$src/README.md" | sed '1,2d;$d')
[ -n "$recipe" ] || fail "no windows-cmake-host recipe in README.md"
rm -rf "$src/build/winhost"
mkdir -p "$scratch/home"
(cd "$src" && HOME=$scratch/home bash -euo pipefail -c "$recipe") >"$scratch/recipe.log" 2>&1 ||
  { cat "$scratch/recipe.log"; fail "the README's recipe: $recipe"; }
check_imports "$src/build/winhost/host.exe" zozazoru.dll

step "Windows ZIP: under Wine in a fresh prefix, nothing but the unzipped files"
export WINEPREFIX=$scratch/wineprefix WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wineboot -i >/dev/null 2>&1 || fail "wineboot in $WINEPREFIX"
# Without the DLL beside it a host does not start: nothing else provides it.
(cd "$scratch" && wine "$hosts/cmake/host.exe" >/dev/null 2>&1) && fail "host.exe started without zozazoru.dll"
work=$scratch/wincheck
mkdir "$work"
cp "$z/share/zozazoru/vandrel.cfg" "$work/"
(cd "$work" && wine "$z/bin/zbtrace.exe" check >out 2>err) || fail "zbtrace.exe check exited with $?: $(cat "$work/err")"
tr -d '\r' <"$work/err" | grep -q '^zbtrace: no findings in .*vandrel.cfg ' || fail "zbtrace.exe check: $(cat "$work/err")"
for d in cmake mingw msvc; do cp "$z/bin/zozazoru.dll" "$hosts/$d/"; done
run_host "$z/share/zozazoru/vandrel.cfg" wine "$hosts/cmake/host.exe"
run_host "$z/share/zozazoru/vandrel.cfg" wine "$hosts/mingw/host.exe"
run_host "$z/share/zozazoru/vandrel.cfg" wine "$src/build/winhost/host.exe"
[ "$(cd "$hosts/msvc" && wine ./probe.exe)" = "00.00.03" ] || fail "probe.exe linked by lld-link"

step "Windows ZIP: version resources read back"
reader=$windows/bin/version_resource.exe
[ -f "$reader" ] || fail "no $reader (the windows preset builds it)"
text=$(sed -n 's/^#define ZBTRACE_VERSION "\(.*\)"$/\1/p' "$src/common/trace/zbtrace.h")
for f in zozazoru.dll zbtrace.exe; do
  (cd "$z/bin" && wine "$reader" "$f" "fixed.file=$version.0" "fixed.product=$version.0" "FileVersion=$version.0" \
     "ProductVersion=$text" ProductName=zozazoru "OriginalFilename=$f" FileDescription LegalCopyright \
     >"$scratch/ver" 2>&1) || { cat "$scratch/ver"; fail "version resource of $f"; }
done

step "passed"
