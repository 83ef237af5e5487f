#!/usr/bin/env bash
# Configures the project with BINDIR, LIBDIR and INCLUDEDIR given as absolute
# paths, as a packager may, and checks what the configuration derives from
# them: the .pc file's directories and where zqmail looks for the library.
#   absolute-dirs.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

check() {  # check PREFIX BINDIR LIBDIR INCLUDEDIR WANTED_TOOL_LIBDIR
  local prefix=$1 bindir=$2 libdir=$3 includedir=$4 wanted=$5
  rm -rf "$work"
  cmake -S "$source_dir" -B "$work" -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_BINDIR="$bindir" \
    -DCMAKE_INSTALL_LIBDIR="$libdir" -DCMAKE_INSTALL_INCLUDEDIR="$includedir" >/dev/null
  # The .pc file, resolved from where it will be installed.
  local pc_dir=$libdir/pkgconfig
  [[ $pc_dir == /* ]] || pc_dir=$prefix/$pc_dir
  local pc_prefix pc_libdir pc_includedir
  pc_prefix=$(sed -n 's|^prefix=${pcfiledir}/||p' "$work/ZQEmail.pc")
  pc_libdir=$(sed -n 's|^libdir=${prefix}/||p' "$work/ZQEmail.pc")
  pc_includedir=$(sed -n 's|^includedir=${prefix}/||p' "$work/ZQEmail.pc")
  local full_libdir=$libdir full_includedir=$includedir
  [[ $full_libdir == /* ]] || full_libdir=$prefix/$libdir
  [[ $full_includedir == /* ]] || full_includedir=$prefix/$includedir
  [[ $(realpath -m "$pc_dir/$pc_prefix/$pc_libdir") == "$full_libdir" ]] ||
    fail "$libdir: the .pc libdir is ${pc_prefix}/${pc_libdir}"
  [[ $(realpath -m "$pc_dir/$pc_prefix/$pc_includedir") == "$full_includedir" ]] ||
    fail "$includedir: the .pc includedir is ${pc_prefix}/${pc_includedir}"
  # zqmail's relative path from its directory to the library's.
  local flags
  flags=$(cat "$work"/tools/CMakeFiles/zqmail.dir/flags.make)
  grep -qF "ZQMAIL_INSTALLED_LIBDIR=\\\"$wanted\\\"" <<<"$flags" ||
    fail "$bindir, $libdir: zqmail looks in $(grep -o 'ZQMAIL_INSTALLED_LIBDIR=[^ ]*' <<<"$flags")"
}

check /usr bin lib/x86_64-linux-gnu include ../lib/x86_64-linux-gnu
check /opt/zq bin /opt/zq/lib64 include ../lib64
check /opt/zq sbin /srv/zq/lib /srv/zq/include ../../../srv/zq/lib
rm -rf "$work"
echo "absolute install directories: all good"
