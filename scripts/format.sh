#!/usr/bin/env bash
# Checks every C, C++ and CUDA file of the tree against .clang-format, warnings as errors;
# with --fix, rewrites the files that differ instead.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; fi

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.inl' '*.cu' '*.cuh'
  else
    find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \
      -o -name '*.inl' -o -name '*.cu' -o -name '*.cuh' \) -print0
  fi
}

if [ "$fix" = 1 ]; then
  list_sources | xargs -0 -r clang-format -i
  echo "format: files rewritten to .clang-format"
else
  list_sources | xargs -0 -r clang-format --dry-run --Werror
  echo "format: every file follows .clang-format"
fi
