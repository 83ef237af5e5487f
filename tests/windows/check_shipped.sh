#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_shipped.sh OBJDUMP BUILD_PATH FILE...
# Each shipped binary is stripped (no debug sections), names its debug file
# FILE.debug in a .gnu_debuglink section, that file lies beside it and holds
# the debug information, and neither holds BUILD_PATH (the source tree).
set -euo pipefail
objdump=$1 build_path=$2
shift 2
status=0
for file in "$@"; do
  sections=$("$objdump" -h "$file")
  if grep -q '\.debug_' <<<"$sections"; then
    echo "$file still has debug sections" >&2
    status=1
  fi
  if ! grep -q '\.gnu_debuglink' <<<"$sections"; then
    echo "$file names no debug file (.gnu_debuglink)" >&2
    status=1
  fi
  if [[ ! -f $file.debug ]] || ! "$objdump" -h "$file.debug" | grep -q '\.debug_info'; then
    echo "$file.debug is missing or holds no debug information" >&2
    status=1
  fi
  for checked in "$file" "$file.debug"; do
    if [[ -f $checked ]] && grep -qaF -- "$build_path" "$checked"; then
      echo "$checked holds the build path $build_path" >&2
      status=1
    fi
  done
done
exit $status
