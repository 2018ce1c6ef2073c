#!/usr/bin/env bash
# Sets everything up and runs the main job: ovmhost on its built-in default.
# It generates a test signal, filters it with "Orvo Sinc Lowpass Filter" at
# its defaults, plots both filters' responses and renders the Cordwatch view,
# all into one folder (out/ unless OVMHOST_DEMO_DIR says otherwise).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ULMA_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" "$build_dir" >&2
exec "$build_dir/host/ovmhost" demo -o "${OVMHOST_DEMO_DIR:-$here/out}" --modules "$build_dir/ovm"
