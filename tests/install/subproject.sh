#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a host that pulls ZQEmail in with add_subdirectory (the way
# FetchContent does) and sends a mail with it; inside another project the
# tests and benchmarks stay off.
#   subproject.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
source "$source_dir/scripts/lib/smtp-server.sh"
trap zq_server_stop EXIT

cmake -S "$source_dir/tests/install/subproject" -B "$work/build" \
  -DZQEMAIL_SOURCE_DIR="$source_dir" >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cache=$(cat "$work/build/CMakeCache.txt")
grep -q "^ZQ_BUILD_TESTS:BOOL=OFF" <<<"$cache" || fail "tests are on inside another project"
grep -q "^ZQ_BUILD_BENCH:BOOL=OFF" <<<"$cache" || fail "benchmarks are on inside another project"
cmake --build "$work/build" -j 4 >"$work/build.log" || { tail -40 "$work/build.log"; fail "build"; }
[[ ! -e $work/build/CTestTestfile.cmake && ! -e $work/build/zqemail/tests ]] ||
  fail "the tests were configured inside another project"

zq_server_start "$work/mail" --mechanisms ""
"$work/build/host" "$ZQ_SERVER_PORT" add_subdirectory
count=$(ls "$work"/mail/message-*.txt | wc -l)
[[ $count -eq 1 ]] || fail "the server received $count messages, not 1"
echo "add_subdirectory consumer: built and sent"
