#!/usr/bin/env bash
# Installs the build into a scratch tree and uses it as a newcomer would:
# a host built with find_package(ZQEmail) and one built with pkg-config each
# send a mail, the installed zqmail finds the installed library by itself,
# and cpack -G DEB makes the two packages, whose runtime one works unpacked.
#   run.sh SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR BINDIR
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 libdir=$4 bindir=$5

rm -rf "$work"
mkdir -p "$work"
source "$source_dir/scripts/lib/smtp-server.sh"
trap zq_server_stop EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root/usr
cmake --install "$build_dir" --prefix "$root" >/dev/null

for file in "$libdir/libZQEmail.so.1.0.0" "$libdir/ZQCodeLog.so" "$libdir/ZQOptions.so" \
            include/ZQEmail.h include/ZQSiblings.h "$bindir/zqmail" share/man/man1/zqmail.1 \
            "$libdir/cmake/ZQEmail/ZQEmailConfig.cmake" "$libdir/pkgconfig/ZQEmail.pc"; do
  [[ -f $root/$file ]] || fail "not installed: $file"
done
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

# pkg-config, from the relocatable .pc file.
flags=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags --libs ZQEmail)
c++ -std=c++17 "$source_dir/tests/install/consumer/host.cpp" $flags -o "$work/host-pc"
LD_LIBRARY_PATH=$root/$libdir "$work/host-pc" "$ZQ_SERVER_PORT" pkg-config

# The installed tool loads the installed library without being told where.
"$root/$bindir/zqmail" --version >/dev/null
"$root/$bindir/zqmail" -s 127.0.0.1 -p "$ZQ_SERVER_PORT" -t rcpt@example.test \
  -S "Installed tool" -b "Found its library." || fail "the installed zqmail did not send"

# cpack -G DEB: a runtime and a development package.
(cd "$build_dir" && cpack -G DEB -B "$work/deb" >/dev/null)
runtime=$(ls "$work"/deb/libzqemail1_*.deb)
dev=$(ls "$work"/deb/libzqemail-dev_*.deb)
runtime_info=$(dpkg-deb --info "$runtime")
dev_info=$(dpkg-deb --info "$dev")
grep -Eq "Depends:.*libssl3" <<<"$runtime_info" || fail "runtime package lacks libssl3"
grep -q "Depends: libzqemail1 (= " <<<"$dev_info" || fail "dev package lacks its runtime"
runtime_files=$(dpkg-deb --contents "$runtime" | awk '{print $6}')
dev_files=$(dpkg-deb --contents "$dev" | awk '{print $6}')
for file in libZQEmail.so.1 libZQEmail.so.1.0.0 ZQCodeLog.so ZQOptions.so bin/zqmail man1/zqmail.1; do
  grep -q "$file\$" <<<"$runtime_files" || fail "runtime package lacks $file"
done
for file in libZQEmail.so include/ZQEmail.h ZQEmailConfig.cmake ZQEmail.pc; do
  grep -q "$file\$" <<<"$dev_files" || fail "dev package lacks $file"
done
grep -q "libZQEmail.so\$" <<<"$runtime_files" && fail "runtime package holds the .so link"
dpkg -x "$runtime" "$work/unpacked"
tool=$(find "$work/unpacked" -path "*/bin/zqmail")
"$tool" -s 127.0.0.1 -p "$ZQ_SERVER_PORT" -t rcpt@example.test -S "Packaged tool" -b "From the .deb." ||
  fail "the packaged zqmail did not send"

count=$(ls "$work"/mail/message-*.txt | wc -l)
[[ $count -eq 4 ]] || fail "the server received $count messages, not 4"
echo "install, find_package, pkg-config and cpack DEB: all good"
