#!/usr/bin/env bash
# Runs every suite, even after one fails, and fails when any did.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
cd "$top"
failed=()

echo "== native tests"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || failed+=(native)

echo "== page tests"
node --test tests/web/ || failed+=(web)

echo "== end-to-end tests"
VERMOLE_BUILD_DIR="$build" tests/e2e/run.sh || failed+=(e2e)

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
