#!/usr/bin/env bash
# Times `ovmhost process` with "Orvo Sinc Lowpass Filter" at its defaults
# against `sox ... sinc -n 172 -1k` (the same length of lowpass kernel) on
# the same file of noise, whole process against whole process, and prints
# how many times faster ovmhost is. Target: at least 2x.
#
#   bench/compare_sox.sh [-d SECONDS] [-r RUNS] [-e float|pcm16] [-b BUILD_DIR]
#
#   -d  length of the noise, default 3600 (an hour) at 44.1 kHz, mono
#   -r  timed runs of each command, default 3; the best run counts
#   -e  sample encoding of the file, default float (32-bit)
#   -b  build folder holding host/ovmhost and ovm/Tapwell.ovm, default
#       $ULMA_BUILD_DIR or build/
#
# Uses hyperfine when it is installed, bash's time otherwise. Needs sox and
# about three times the file's size of free space in ${TMPDIR:-/tmp} (an
# hour of float samples is 635 MB).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=3600
runs=3
encoding=float
build_dir=${ULMA_BUILD_DIR:-$here/build}
while getopts "d:r:e:b:h" option; do
  case $option in
    d) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    e) encoding=$OPTARG ;;
    b) build_dir=$OPTARG ;;
    *) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
case $encoding in
  float) sox_encoding=(-b 32 -e floating-point) ;;
  pcm16) sox_encoding=(-b 16 -e signed-integer) ;;
  *) echo "compare_sox: -e takes float or pcm16, not $encoding" >&2; exit 2 ;;
esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_sox: -r takes a positive number of runs" >&2; exit 2; }

if ! command -v sox >/dev/null; then
  echo "compare_sox: sox is not installed; install it with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends sox" >&2
  exit 1
fi
ovmhost=$build_dir/host/ovmhost
module=$build_dir/ovm/Tapwell.ovm
for file in "$ovmhost" "$module"; do
  [ -e "$file" ] || { echo "compare_sox: $file is missing; build first (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_sox.XXXXXX")
trap 'rm -rf "$work"' EXIT
input=$work/in.wav

echo "compare_sox: making $seconds s of 44.1 kHz mono noise ($encoding) in $input"
sox -n -r 44100 -c 1 "${sox_encoding[@]}" "$input" synth "$seconds" whitenoise vol 0.5

ovmhost_command=("$ovmhost" process "$module" --plugin "Orvo Sinc Lowpass Filter" "$input" "$work/ovmhost.wav")
sox_command=(sox "$input" "$work/sox.wav" sinc -n 172 -1k)

# Both commands once untimed, so both find the input in the page cache and
# an output file to replace.
"${ovmhost_command[@]}" >/dev/null
"${sox_command[@]}"

# The best of the runs, in seconds, taking turns so that a busy spell of the
# machine falls on both alike.
best_ovmhost=
best_sox=
if command -v hyperfine >/dev/null; then
  echo "compare_sox: timing with hyperfine, $runs runs each"
  quote() { printf '%q ' "$@"; }
  hyperfine --style basic --runs "$runs" --export-json "$work/times.json" \
    "$(quote "${ovmhost_command[@]}")" "$(quote "${sox_command[@]}")"
  read -r best_ovmhost best_sox < <(python3 -c '
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(min(results[0]["times"]), min(results[1]["times"]))' "$work/times.json")
else
  echo "compare_sox: timing with bash's time (hyperfine is not installed), $runs runs each"
  TIMEFORMAT=%R
  for ((run = 1; run <= runs; run++)); do
    t=$( { time "${ovmhost_command[@]}" >/dev/null; } 2>&1 )
    echo "  run $run: ovmhost process $t s"
    best_ovmhost=$(awk -v a="$t" -v b="${best_ovmhost:-$t}" 'BEGIN { print (a < b ? a : b) }')
    t=$( { time "${sox_command[@]}"; } 2>&1 )
    echo "  run $run: sox             $t s"
    best_sox=$(awk -v a="$t" -v b="${best_sox:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
fi

awk -v o="$best_ovmhost" -v s="$best_sox" -v d="$seconds" 'BEGIN {
  ratio = s / o
  printf "\nBest of the runs, %d s of noise:\n", d
  printf "  ovmhost process  %8.3f s  (%.0fx real time)\n", o, d / o
  printf "  sox sinc         %8.3f s  (%.0fx real time)\n", s, d / s
  printf "  ovmhost is %.2fx faster than sox (target >= 2x: %s)\n", ratio, (ratio >= 2 ? "met" : "MISSED")
}'
