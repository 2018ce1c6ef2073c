#!/usr/bin/env bash
# Sets everything up and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ULMA_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 --parallel "$(nproc)"
