#!/usr/bin/env bash
# Builds nert and the synthetic demo tables, then predicts the local structure
# of human ubiquitin from its backbone shifts (demo/ubiquitin.tab) and shows
# the summary table. Extra arguments are passed on to nert (e.g. -nertAll).
# Needs a C++17 compiler and CMake only: the tests are not built, in a build
# folder of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-demo"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNERT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target nert nert-tables >/dev/null
"$build/nert-tables" "$build/demo/tab"
# A fresh folder, so that what is shown is what this run wrote.
rm -rf "$build/demo/out"
mkdir -p "$build/demo/out"
cd "$build/demo/out"
NERT_DIR="$build/demo" "$build/nert" -in "$top/demo/ubiquitin.tab" \
    -ref "$top/demo/ubiquitin.pdb" -inTitle ubiquitin "$@"
# With -nertAll the summary is not written: predNERT.tab holds the
# torsion-angle table.
table="summary table"
for arg in "$@"; do
  [ "$arg" != -nertAll ] || table="torsion-angle table"
done
echo
if [ -f predNERT.tab ]; then
  echo "== $table: $build/demo/out/predNERT.tab"
  cat predNERT.tab
else
  echo "== no table was written to $build/demo/out/predNERT.tab"
fi
