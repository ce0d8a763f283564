#!/usr/bin/env bash
# Installs what is missing, checks the format of every source file, builds the test
# configuration (with sanitizers) and runs every test,
# then the ThreadSanitizer build of the threaded parts' tests, then builds and runs the fuzz
# targets for 30 seconds each.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build/test}

bash "$top/scripts/bootstrap.sh"
bash "$top/scripts/format.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSUITE_SANITIZE=ON -DSUITE_WERROR=ON -DSUITE_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
bash "$top/scripts/tsan.sh"
bash "$top/scripts/fuzz.sh" 30
