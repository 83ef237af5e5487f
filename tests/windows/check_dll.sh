#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_dll.sh OBJDUMP DLL "ALLOWED IMPORTS" "EXPECTED EXPORTS"
# A DLL imports only the named system DLLs (matched without regard to case)
# and exports exactly the named functions.
set -euo pipefail
objdump=$1 dll=$2 allowed=$3 expected=$4
headers=$("$objdump" -p "$dll")
status=0
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
for import in $imports; do
  if ! grep -qiw -- "${import%.dll}" <<<"$allowed"; then
    echo "$dll imports $import" >&2
    status=1
  fi
done
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' <<<"$headers" |
  sort | tr '\n' ' ')
wanted=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' ' ')
if [[ $exports != "$wanted" ]]; then
  echo "$dll exports: $exports; expected: $wanted" >&2
  status=1
fi
exit $status
