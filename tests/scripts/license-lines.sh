#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-license and scripts/add-spdx on a small tree of their own:
# check-license names the files without the line and fails; add-spdx adds it
# in each file's comment syntax, after a shebang, and leaves other files and
# file modes alone; check-license then passes.
#   license-lines.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/src" "$tree/cmake" "$tree/docs"
cp "$source_dir/scripts/check-license" "$source_dir/scripts/add-spdx" "$tree/scripts/"
printf '#include <cstdio>\nint main() { return 0; }\n' >"$tree/src/main.cpp"
printf '// SPDX-License-Identifier: MIT\n#pragma once\n' >"$tree/src/done.h"
printf '#!/usr/bin/env bash\necho hi\n' >"$tree/scripts/run"
chmod +x "$tree/scripts/run"
printf 'project(x)\n' >"$tree/CMakeLists.txt"
printf 'set(a 1)\n' >"$tree/cmake/Rules.cmake"
printf '#!/usr/bin/python3\nprint(1)\n' >"$tree/src/tool.py"
printf '# Not source\n' >"$tree/docs/page.md"

if "$tree/scripts/check-license" 2>"$tree/report"; then fail "check-license passed a tree without the lines"; fi
for file in src/main.cpp scripts/run CMakeLists.txt cmake/Rules.cmake src/tool.py; do
  grep -q "^$file:" "$tree/report" || fail "check-license did not name $file"
done
grep -q "done.h\|page.md" "$tree/report" && fail "check-license named a file it should not"

"$tree/scripts/add-spdx" >/dev/null
"$tree/scripts/check-license" >/dev/null || fail "check-license fails after add-spdx"
[[ $(head -n1 "$tree/src/main.cpp") == "// SPDX-License-Identifier: MIT" ]] || fail "C++ comment"
[[ $(sed -n 2p "$tree/scripts/run") == "# SPDX-License-Identifier: MIT" ]] || fail "after the shebang"
[[ $(head -n1 "$tree/scripts/run") == "#!/usr/bin/env bash" ]] || fail "the shebang moved"
[[ -x $tree/scripts/run ]] || fail "the script lost its mode"
[[ $(head -n1 "$tree/CMakeLists.txt") == "# SPDX-License-Identifier: MIT" ]] || fail "CMake comment"
[[ $(grep -c SPDX "$tree/src/done.h") -eq 1 ]] || fail "a file that had the line got another"
[[ $(cat "$tree/docs/page.md") == "# Not source" ]] || fail "a file that is not source changed"
[[ -z $("$tree/scripts/add-spdx") ]] || fail "a second add-spdx changed something"
echo "check-license and add-spdx: all good"
