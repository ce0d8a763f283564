#!/usr/bin/env bash
# Builds the tests of every part that runs threads with ThreadSanitizer and runs them.
# Any report fails the run; scripts/tsan.supp lists the few reports in code outside the
# project that are suppressed, each with its reason.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TSAN_BUILD_DIR:-$top/build/tsan}
jobs=$(nproc)

# The parts that start threads, with the platform layers they run on.
subsystems="platform/posix;platform/cuda;platform/winusb;platform/hid;platform/registry"
subsystems+=";libs/zeb/src;segmentation;robot2;dental;robot1;arm;demonstrator/dynacore"
subsystems+=";usbarm;hidinput"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DSUITE_TSAN=ON -DSUITE_WERROR=ON -DSUITE_TESTS=ON -DSUITE_SUBSYSTEMS="$subsystems"
cmake --build "$build" --parallel "$jobs"

# A report makes the test process exit with status 66 after it has run.
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp exitcode=66 history_size=4 second_deadlock_stack=1"
# ITK's pool threads hand work over through libstdc++ futures inside ITK's own library,
# which ThreadSanitizer cannot see; its platform threader starts and joins threads per
# filter run, which it can.
export ITK_GLOBAL_DEFAULT_THREADER=Platform
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300
