#!/usr/bin/env bash
# Sets everything up and runs the main job: the host on its built-in default.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ULMA_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" "$build_dir" >&2
for module in "$build_dir"/ovm/Tapwell.ovm "$build_dir"/ovm/Cordwatch.ovm; do
  "$build_dir/host/ovmhost" info "$module"
done
