#!/usr/bin/env bash
# Builds the fuzz configuration (clang; libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer on every library the targets reach) and runs every fuzz target: first over its
# seed corpus, then for SECONDS seconds on a copy of it, several targets at once. Fails on
# any crash, leak or time-out; the input that found it is kept under <build>/artifacts.
#
#   bash scripts/fuzz.sh [SECONDS]     (default 30; FUZZ_JOBS targets at once)
#
# Nothing is written into the source tree: the corpora are copied to a temporary folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-$top/build/fuzz}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores * 2 / 3 > 1 ? cores * 2 / 3 : 1 ))}

bash "$top/scripts/bootstrap.sh"
start=$(date +%s)
# -O1 without NDEBUG: fast enough to fuzz, and the library's own checks stay on.
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DSUITE_FUZZ=ON -DSUITE_TESTS=ON -DSUITE_SANITIZE=OFF -DSUITE_WERROR=ON >/dev/null
cmake --build "$build" --target suite_fuzz --parallel "$cores"
built=$(date +%s)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$build/artifacts"
mkdir -p "$build/artifacts"

# One target: replay its corpus, then fuzz a copy of it. Writes NAME/status and NAME/log.
run_target() {
  local spec=$1 name program corpus dir
  name=$(basename "$spec" .target)
  program=$(sed -n 1p "$spec")
  corpus=$(sed -n 2p "$spec")
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$corpus/." "$dir/corpus/"
  cd "$dir"
  local options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/")
  if ! "$program" "${options[@]}" -runs=0 "$dir/corpus" >"$dir/log" 2>&1; then
    echo "corpus replay" >"$dir/status"
  elif ! "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$dir/corpus" \
      >>"$dir/log" 2>&1; then
    echo "fuzzing" >"$dir/status"
  else
    echo "ok" >"$dir/status"
  fi
  if [[ $(cat "$dir/status") != ok ]]; then
    mkdir -p "$build/artifacts/$name"
    cp "$dir/log" "$dir/artifacts/"* "$build/artifacts/$name/" 2>/dev/null || true
  fi
}
export -f run_target
export work build seconds

specs=("$build"/fuzz/*.target)
echo "fuzz: ${#specs[@]} targets, ${seconds} s each, ${jobs} at once"
printf '%s\n' "${specs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

passed=0
failed=0
printf '%-34s %-8s %12s %10s %8s %8s %8s\n' target result runs exec/s cov ft corpus
for spec in "${specs[@]}"; do
  name=$(basename "$spec" .target)
  dir=$work/$name
  status=$(cat "$dir/status" 2>/dev/null || echo "not run")
  stat() { sed -n "s/^stat::$1: *//p" "$dir/log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-34s %-8s %12s %10s %8s %8s %8s\n' "$name" "${status%% *}" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "${cov:--}" "${ft:--}" "$(ls "$dir/corpus" | wc -l)"
  if [[ $status == ok ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "---- $name failed in $status:"
    grep -m1 -A40 -E '^==[0-9]+==ERROR|runtime error:|^==[0-9]+== ERROR' "$dir/log" || tail -n 40 "$dir/log"
    echo "---- its log and the input are kept in $build/artifacts/$name"
  fi
done
echo "fuzz: build $((built - start)) s, runs $(( $(date +%s) - built )) s"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
