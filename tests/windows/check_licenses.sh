#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_licenses.sh BIN_DIR
# Beside the DLLs: COPYRIGHT.txt, which names every license file, and each of
# those files, not empty; among them the MIT text of ZQEmail and the Apache
# License 2.0 of OpenSSL.
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -s $bin/COPYRIGHT.txt ]] || fail "no COPYRIGHT.txt beside the DLLs"
copyright=$(cat "$bin/COPYRIGHT.txt")
files=$(grep -o 'licenses/[A-Za-z0-9.-]*' <<<"$copyright" | sort -u)
[[ $(wc -l <<<"$files") -ge 5 ]] || fail "COPYRIGHT.txt names too few license files: $files"
for file in $files; do
  [[ -s $bin/$file ]] || fail "COPYRIGHT.txt names $file, which is missing or empty"
done
grep -q "Copyright (c) 2026 The ZQEmail developers" "$bin/licenses/ZQEmail-MIT.txt" ||
  fail "licenses/ZQEmail-MIT.txt is not the project's license"
grep -q "Apache License" "$bin/licenses/OpenSSL-Apache-2.0.txt" || fail "no Apache License text"
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$bin/licenses/gcc-runtime-libraries.txt" ||
  fail "the GCC runtime libraries' file lacks the runtime library exception"
grep -qi "winpthreads" "$bin/licenses/mingw-w64-runtime.txt" || fail "no winpthreads license"
for dll in ZQEmail.dll ZQCodeLog.dll ZQOptions.dll; do
  grep -q "$dll" <<<"$copyright" || fail "COPYRIGHT.txt does not name $dll"
done
echo "license texts beside the DLLs: all there"
