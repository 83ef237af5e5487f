#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch tree and uses it as a newcomer would:
# a host built with find_package(ZQEmail) and one built with pkg-config each
# send a mail, the installed zqmail finds the installed library by itself,
# and the library its modules in their own directory; cpack -G DEB makes the
# three packages, which work unpacked and which lintian (when installed)
# passes without an error or a warning.
#   run.sh SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR BINDIR MODULEDIR
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 libdir=$4 bindir=$5 moduledir=$6

rm -rf "$work"
mkdir -p "$work"
source "$source_dir/scripts/lib/smtp-server.sh"
trap zq_server_stop EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root/usr
cmake --install "$build_dir" --prefix "$root" >/dev/null

for file in "$libdir/libZQEmail.so.1.0.0" "$moduledir/ZQCodeLog.so" "$moduledir/ZQOptions.so" \
            include/zqemail/ZQEmail.h include/zqemail/ZQSiblings.h "$bindir/zqmail" \
            share/man/man1/zqmail.1.gz "$libdir/cmake/ZQEmail/ZQEmailConfig.cmake" \
            "$libdir/pkgconfig/ZQEmail.pc" "$libdir/pkgconfig/zqemail.pc" \
            share/doc/libzqemail1/copyright share/doc/zqemail-tools/copyright \
            share/doc/libzqemail-dev/copyright share/doc/libzqemail-dev/host-api.md; do
  [[ -f $root/$file ]] || fail "not installed: $file"
done
[[ ! -e $root/$libdir/ZQCodeLog.so ]] || fail "a sibling module lies in the public library directory"
[[ $(readlink "$root/$libdir/libZQEmail.so.1") == libZQEmail.so.1.0.0 ]] || fail "libZQEmail.so.1"
[[ $(readlink "$root/$libdir/libZQEmail.so") == libZQEmail.so.1 ]] || fail "libZQEmail.so"
# Outputs are read whole before grep -q, which would stop the writer with
# SIGPIPE under pipefail.
headers=$(objdump -p "$root/$libdir/libZQEmail.so.1.0.0")
grep -q "SONAME *libZQEmail.so.1$" <<<"$headers" || fail "SONAME is not libZQEmail.so.1"

zq_server_start "$work/mail" --mechanisms ""
export ZQ_LOG_FILE=$work/library.log

# find_package(ZQEmail) gives ZQEmail::ZQEmail.
cmake -S "$source_dir/tests/install/consumer" -B "$work/consumer" \
  -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$root/$libdir "$work/consumer/host" "$ZQ_SERVER_PORT" find_package

# pkg-config, under both names, with absolute normalized directories of the
# prefix this install used.
for name in ZQEmail zqemail; do
  cflags=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags "$name")
  libs=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --libs "$name")
  cflags=${cflags%% } libs=${libs%% }  # pkg-config ends its output with a blank
  [[ $cflags == "-I$root/include/zqemail" ]] || fail "$name.pc: cflags $cflags"
  [[ $libs == "-L$root/$libdir -lZQEmail" ]] || fail "$name.pc: libs $libs"
done
c++ -std=c++17 "$source_dir/tests/install/consumer/host.cpp" $cflags $libs -o "$work/host-pc"
LD_LIBRARY_PATH=$root/$libdir "$work/host-pc" "$ZQ_SERVER_PORT" pkg-config
# The installed library found its logger in the modules' directory: each send
# logs its recipients.
grep -q "ParseEmailAddress Address: rcpt@example.test" "$ZQ_LOG_FILE" ||
  fail "the installed library wrote no log line: its logger module was not found"

# A host's own logger beside it comes before the installed reference one: a
# module named ZQCodeLog.so there that serves no logger (the options module
# under that name) leaves the send without log lines.
mkdir -p "$work/own-logger"
cp "$work/consumer/host" "$work/own-logger/host"
cp "$root/$moduledir/ZQOptions.so" "$work/own-logger/ZQCodeLog.so"
ZQ_LOG_FILE=$work/own-logger.log LD_LIBRARY_PATH=$root/$libdir "$work/own-logger/host" \
  "$ZQ_SERVER_PORT" own-logger
[[ ! -s $work/own-logger.log ]] ||
  fail "the installed library took its own logger before the one beside the host"

# The installed tool loads the installed library without being told where.
"$root/$bindir/zqmail" --version >/dev/null
"$root/$bindir/zqmail" -s 127.0.0.1 -p "$ZQ_SERVER_PORT" -t rcpt@example.test \
  -S "Installed tool" -b "Found its library." || fail "the installed zqmail did not send"

# cpack -G DEB: the library, the tool and the development package.
(cd "$build_dir" && cpack -G DEB -B "$work/deb" >/dev/null)
runtime=$(ls "$work"/deb/libzqemail1_*.deb)
tools=$(ls "$work"/deb/zqemail-tools_*.deb)
dev=$(ls "$work"/deb/libzqemail-dev_*.deb)
runtime_info=$(dpkg-deb --info "$runtime")
tools_info=$(dpkg-deb --info "$tools")
dev_info=$(dpkg-deb --info "$dev")
grep -Eq "Depends:.*libssl3" <<<"$runtime_info" || fail "runtime package lacks libssl3"
grep -q "Depends: libzqemail1 (>= " <<<"$tools_info" || fail "tools package lacks its library"
grep -q "Depends: libzqemail1 (= " <<<"$dev_info" || fail "dev package lacks its runtime"
control=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs ./triggers)
grep -q "^libZQEmail 1 libzqemail1 (>= " <<<"$control" || fail "runtime package: no shlibs entry"
grep -q "^activate-noawait ldconfig" <<<"$control" || fail "runtime package: no ldconfig trigger"
runtime_files=$(dpkg-deb --contents "$runtime" | awk '{print $6}')
tools_files=$(dpkg-deb --contents "$tools" | awk '{print $6}')
dev_files=$(dpkg-deb --contents "$dev" | awk '{print $6}')
for file in libZQEmail.so.1 libZQEmail.so.1.0.0 zqemail/ZQCodeLog.so zqemail/ZQOptions.so \
            doc/libzqemail1/copyright doc/libzqemail1/changelog.gz; do
  grep -q "$file\$" <<<"$runtime_files" || fail "runtime package lacks $file"
done
for file in bin/zqmail man1/zqmail.1.gz doc/zqemail-tools/copyright; do
  grep -q "$file\$" <<<"$tools_files" || fail "tools package lacks $file"
done
for file in libZQEmail.so include/zqemail/ZQEmail.h ZQEmailConfig.cmake ZQEmail.pc zqemail.pc \
            doc/libzqemail-dev/copyright doc/libzqemail-dev/host-api.md; do
  grep -q "$file\$" <<<"$dev_files" || fail "dev package lacks $file"
done
grep -q "libZQEmail.so\$" <<<"$runtime_files" && fail "runtime package holds the .so link"
grep -q "bin/zqmail\$" <<<"$runtime_files" && fail "runtime package holds zqmail"
dpkg -x "$runtime" "$work/unpacked"
dpkg -x "$tools" "$work/unpacked"
for file in $(find "$work/unpacked" -name "*.so*" -type f) $(find "$work/unpacked" -path "*/bin/zqmail"); do
  kind=$(file -b "$file")
  grep -q ", stripped" <<<"$kind" || fail "not stripped in its package: ${file#$work/unpacked}"
done
tool=$(find "$work/unpacked" -path "*/bin/zqmail")
"$tool" -s 127.0.0.1 -p "$ZQ_SERVER_PORT" -t rcpt@example.test -S "Packaged tool" -b "From the .deb." ||
  fail "the packaged zqmail did not send"

# lintian, when installed: no error and no warning (overrides carry their reason).
if command -v lintian >/dev/null; then
  lint=$(lintian --fail-on error,warning "$runtime" "$tools" "$dev" 2>&1) ||
    fail "lintian: $(grep -v 'root privileges' <<<"$lint")"
else
  echo "lintian is not installed: the packages were not linted"
fi

count=$(ls "$work"/mail/message-*.txt | wc -l)
[[ $count -eq 5 ]] || fail "the server received $count messages, not 5"
echo "install, find_package, pkg-config and cpack DEB: all good"
