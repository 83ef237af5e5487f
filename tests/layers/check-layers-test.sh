#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-layers passes on the tree and fails on each kind of include
# that looks up or sideways, planted in a copy of the tree (never in the
# tree itself). Usage: check-layers-test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
check=$source_dir/scripts/check-layers
work=$(mktemp -d /tmp/zq-check-layers-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp -r "$source_dir/src" "$source_dir/include" "$source_dir/tools" "$source_dir/siblings" \
    "$source_dir/README.md" "$source_dir/CMakeLists.txt" "$work/tree/"
}

if ! "$check" "$source_dir" >"$work/out" 2>&1; then
  echo "FAIL: the tree itself does not pass:"
  cat "$work/out"
  failures=$((failures + 1))
fi

# Case name @ file of the copy to change @ line appended to it, or a sed
# command (s/.../.../) applied to it @ text the report must name
cases=(
  "upward include@src/codec/Base64.cpp@#include \"mail/CEMail.h\"@src/codec/Base64.cpp:"
  "upward include in angle brackets@src/platform/common/AddressText.cpp@#include <host/Log.h>@src/platform/common/AddressText.cpp:"
  "sideways include (smtp never reaches host)@src/smtp/ECSmtp.cpp@#include \"host/Log.h\"@src/smtp/ECSmtp.cpp:"
  "platform folder seen from above@src/smtp/ECSmtp.cpp@#include \"platform/posix/Posix.h\"@platform/posix/Posix.h"
  "posix sees win32@src/platform/posix/Time.cpp@#include \"platform/win32/Win32.h\"@src/platform/posix/Time.cpp:"
  "the tool reaches into the library@tools/Outcome.cpp@#include \"smtp/CSmtp.h\"@tools/Outcome.cpp:"
  "an include that is no file@src/mail/CEMail.cpp@#include \"mail/NoSuchHeader.h\"@mail/NoSuchHeader.h"
  "a folder without a floor@src/extra/Extra.cpp@#include \"platform/Platform.h\"@src/extra/"
  "the README's table differs@README.md@s/^\(| \`src\/codec\` | .* | \`memory\`\) |$/\1, \`platform\` |/@says codec/ uses"
  "the build links upward@CMakeLists.txt@s/^zq_area(zq_codec DIRS codec PRIVATE zq_memory)$/zq_area(zq_codec DIRS codec PRIVATE zq_memory zq_smtp)/@zq_codec (codec/) links smtp"
  "the build leaves out a floor@CMakeLists.txt@s/^zq_area(zq_codec DIRS codec PRIVATE zq_memory)$/zq_area(zq_codec DIRS codec)/@does not link memory"
  "a link upward outside zq_area@CMakeLists.txt@target_link_libraries(zq_codec PRIVATE zq_smtp)@zq_codec (codec/) links smtp"
  "the library links upward outside zq_area@CMakeLists.txt@target_link_libraries(zq_smtp PUBLIC zq_mail)@zq_smtp (smtp/) links mail"
  "the tool links the library@tools/CMakeLists.txt@target_link_libraries(zqmail_core PRIVATE zq_smtp)@tools/CMakeLists.txt) (tools/) links smtp"
  "a sibling module links the library@siblings/CMakeLists.txt@target_link_libraries(\${module} PRIVATE zq_mail)@siblings/CMakeLists.txt) (siblings/) links mail"
  "an upward call through a bare declaration@src/codec/Base64.cpp@std::string ToAnsi(const char16_t* source);@src/codec/Base64.cpp:"
  "an upward call through an extern declaration@src/smtp/ECSmtp.cpp@extern std::string ToUtf8(const char16_t* source, size_t units);@declares ToUtf8"
  "an upward call to an export through extern \"C\"@src/mail/Dispatch.cpp@extern \"C\" void EmailUninit(IEMail* handle);@declares EmailUninit"
  "an include in an .ipp file@src/codec/Base64.ipp@#include \"mail/CEMail.h\"@src/codec/Base64.ipp:"
  "an include in an .inl file@src/smtp/Extra.inl@#include <host/Log.h>@src/smtp/Extra.inl:"
)
for entry in "${cases[@]}"; do
  IFS='@' read -r name file line expected <<<"$entry"
  fresh_copy
  mkdir -p "$(dirname "$work/tree/$file")"
  if [[ $line == s/* ]]; then
    cp "$work/tree/$file" "$work/before"
    sed -i "$line" "$work/tree/$file"
    if cmp -s "$work/before" "$work/tree/$file"; then
      echo "FAIL: $name: the planted change did not apply"
      failures=$((failures + 1))
      continue
    fi
  else
    echo "$line" >>"$work/tree/$file"
  fi
  if "$check" "$work/tree" >"$work/out" 2>&1; then
    echo "FAIL: $name: the check passed"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$work/out"; then
    echo "FAIL: $name: the report does not name $expected:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done

((failures == 0))
