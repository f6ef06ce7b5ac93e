#!/usr/bin/env bash
# Every C++ source and header of the tree reads as .clang-format lays it out. Lists the files
# that differ, and how to mend them.
set -euo pipefail
cd "$(dirname "$0")/../.."

files=()
while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(git ls-files -z '*.cpp' '*.h' 2>/dev/null || find . \( -path ./build -o -path './build-*' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)

differing=()
for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" > /dev/null 2>&1 || differing+=("$file")
done

if [ ${#differing[@]} -gt 0 ]; then
    echo "FAIL: ${#differing[@]} of ${#files[@]} sources differ from .clang-format; run: clang-format -i ${differing[*]}"
    exit 1
fi
echo "PASS: ${#files[@]} sources follow .clang-format"
