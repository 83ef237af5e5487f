#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures the project with BINDIR, LIBDIR and INCLUDEDIR given as absolute
# paths, as a packager may, and checks what the configuration derives from
# them: the .pc files' directories, written by the script the install runs,
# and where zqmail looks for the library; and the library directory of a
# plain configure.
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
  # The .pc files as the install writes them, staged under DESTDIR.
  local full_libdir=$libdir full_includedir=$includedir/zqemail
  [[ $full_libdir == /* ]] || full_libdir=$prefix/$libdir
  [[ $full_includedir == /* ]] || full_includedir=$prefix/$full_includedir
  full_libdir=$(realpath -m "$full_libdir") full_includedir=$(realpath -m "$full_includedir")
  DESTDIR=$work/stage cmake -DCMAKE_INSTALL_PREFIX="$prefix" \
    -P "$work/install-files/install-pkgconfig.cmake" >/dev/null
  local name pc_libdir pc_includedir
  for name in ZQEmail zqemail; do
    [[ -f $work/stage$full_libdir/pkgconfig/$name.pc ]] || fail "$libdir: no $name.pc in LIBDIR/pkgconfig"
    pc_libdir=$(PKG_CONFIG_PATH=$work/stage$full_libdir/pkgconfig pkg-config --variable=libdir "$name")
    pc_includedir=$(PKG_CONFIG_PATH=$work/stage$full_libdir/pkgconfig pkg-config --variable=includedir "$name")
    [[ $pc_libdir == "$full_libdir" ]] || fail "$libdir: $name.pc libdir is $pc_libdir"
    [[ $pc_includedir == "$full_includedir" ]] || fail "$includedir: $name.pc includedir is $pc_includedir"
  done
  # zqmail's relative path from its directory to the library's.
  local flags
  flags=$(cat "$work"/tools/CMakeFiles/zqmail.dir/flags.make)
  grep -qF "ZQMAIL_INSTALLED_LIBDIR=\\\"$wanted\\\"" <<<"$flags" ||
    fail "$bindir, $libdir: zqmail looks in $(grep -o 'ZQMAIL_INSTALLED_LIBDIR=[^ ]*' <<<"$flags")"
}

check /usr bin lib/x86_64-linux-gnu include ../lib/x86_64-linux-gnu
check /opt/zq bin /opt/zq/lib64 include ../lib64
check /opt/zq sbin /srv/zq/lib /srv/zq/include ../../../srv/zq/lib
check /opt/zq/ bin lib/../lib64 ./include ../lib64

# A plain configure (no prefix, no directories given) on Debian keeps the
# library and its .pc files in the multiarch directory whatever the prefix:
# the packages cpack makes from it install under /usr, where lintian wants
# them there.
if [[ -f /etc/debian_version ]] && triplet=$(gcc -print-multiarch 2>/dev/null) && [[ -n $triplet ]]; then
  rm -rf "$work"
  cmake -S "$source_dir" -B "$work" -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF >/dev/null
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/CMakeCache.txt")
  [[ $libdir == "lib/$triplet" ]] || fail "a plain configure installs the library in $libdir"
fi
rm -rf "$work"
echo "absolute install directories: all good"
