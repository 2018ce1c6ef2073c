#!/usr/bin/env bash
# Start-up: `ovmhost process` with "Orvo Sinc Lowpass Filter" on a 0.1 s
# file against `sox ... sinc -n 172 -1k` on the same file, beside two floors
# (bench_startup_floor): a plain C program that copies the file through
# libsndfile, and the same with a forked child that only loads the module
# and finds its entry point, the least a host can do that uses libsndfile
# and keeps module code out of its own process. Also `ovmhost --version`,
# the host's own start. hyperfine, without a shell; prints one table.
#
#   bench/compare_startup.sh [-r RUNS] [-b BUILD_DIR]
#
#   -r  timed runs of each command, default 300 (after 30 untimed)
#   -b  build folder holding host/ovmhost, ovm/Tapwell.ovm and
#       bench/bench_startup_floor, default $ULMA_BUILD_DIR or build/
#
# Needs sox, hyperfine and python3 (sudo apt-get install sox hyperfine
# python3). Target: ovmhost no slower than sox.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=300
build_dir=${ULMA_BUILD_DIR:-$here/build}
while getopts "r:b:h" option; do
  case $option in
    r) runs=$OPTARG ;;
    b) build_dir=$OPTARG ;;
    *) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_startup: -r takes a positive number of runs" >&2; exit 2; }
for tool in sox hyperfine python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare_startup: $tool is not installed; install it with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends sox hyperfine python3" >&2
    exit 1
  fi
done
ovmhost=$build_dir/host/ovmhost
module=$build_dir/ovm/Tapwell.ovm
floor=$build_dir/bench/bench_startup_floor
for file in "$ovmhost" "$module" "$floor"; do
  [ -e "$file" ] || { echo "compare_startup: $file is missing; build first (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
in=$work/in.wav
sox -n -r 48000 -c 1 -b 32 -e floating-point "$in" synth 0.1 whitenoise vol 0.5

quoted() { printf '%q ' "$@"; }
hyperfine -N --style none --warmup 30 --runs "$runs" --export-json "$work/times.json" \
  -n "ovmhost process" "$(quoted "$ovmhost" process "$module" --plugin "Orvo Sinc Lowpass Filter" "$in" "$work/ovmhost.wav")" \
  -n "sox sinc -n 172 -1k" "$(quoted sox "$in" "$work/sox.wav" sinc -n 172 -1k)" \
  -n "floor: libsndfile copy, module loaded apart" "$(quoted "$floor" "$in" "$work/floor.wav" "$module")" \
  -n "floor: libsndfile copy alone" "$(quoted "$floor" "$in" "$work/copy.wav")" \
  -n "ovmhost --version" "$(quoted "$ovmhost" --version)" >/dev/null

echo "compare_startup: a 0.1 s file, $runs runs each, on $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') with $(nproc) cores:"
python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sox = next(r["mean"] for r in results if r["command"].startswith("sox"))
for r in results:
    print(f'{r["command"]:44s} {r["mean"] * 1e3:6.2f} ms ± {r["stddev"] * 1e3:4.2f}   {r["mean"] / sox:4.2f}x sox')
ours = next(r["mean"] for r in results if r["command"] == "ovmhost process")
print(f'target: ovmhost process no slower than sox: {"met" if ours <= sox else "missed"}')
PY
