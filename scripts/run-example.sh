#!/usr/bin/env bash
# Installs what is missing, builds Lumora and segments the example volume in a copy under the build tree.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build/release}

bash "$top/scripts/bootstrap.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target Lumora

work=$build/example
rm -rf "$work"
mkdir -p "$work"
cp "$top"/examples/blobs.vtk "$top"/examples/blobs-seeds.vtk "$work"/
printf '%s\n%s\n%d\n' "$work/blobs.vtk" "$work/blobs-seeds.vtk" 3 >"$work/settings.txt"

"$build/segmentation/Lumora" "$work/settings.txt"
echo
echo "Lumora's results are in $work:"
ls -1 "$work"
