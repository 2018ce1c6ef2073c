#!/usr/bin/env bash
# Times `ovmhost process` with "Orvo Sinc Lowpass Filter" at its defaults,
# whole process against whole process, beside:
#   - the I/O bound: a plain copy of the same file (cp), which no filter can beat;
#   - sox ... sinc -n 172 -1k, the same length of lowpass kernel;
#   - ffmpeg's afir with the plug-in's own impulse response (the same filter);
# on an hour of mono noise, on stereo and 8-channel files (ovmhost on one
# job and on every core, beside a copy of the same file), and on 16 files
# of a minute (one after another and at once, ovmhost process -o, beside
# copies of the 16 one after another and all at once, the I/O bounds of
# those rows). Prints one table. The cores
# are the ones the script may run on: `taskset -c 8-14 bench/compare_sox.sh`
# measures on seven.
#
#   bench/compare_sox.sh [-d SECONDS] [-m SECONDS] [-r RUNS] [-e float|pcm16] [-b BUILD_DIR]
#
#   -d  length of the mono noise, default 3600 (an hour) at 44.1 kHz
#   -m  length of the multichannel files, default 600 (ten minutes)
#   -r  timed runs of each command, default 3; the best run counts
#   -e  sample encoding of the files, default float (32-bit)
#   -b  build folder holding host/ovmhost and ovm/Tapwell.ovm, default
#       $ULMA_BUILD_DIR or build/
#
# Needs sox and ffmpeg (sudo apt-get install sox ffmpeg) and about three
# times the files' size of free space in ${TMPDIR:-/tmp} (an hour of float
# samples is 635 MB). Targets: within 1.5 times the I/O bound, at least 4
# times faster than sox, 8 channels at least 5 times faster than on one job
# with 8 or more cores, 16 files at once at least 0.8 times the cores'
# count faster than one after another.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=3600
multi_seconds=600
runs=3
encoding=float
build_dir=${ULMA_BUILD_DIR:-$here/build}
while getopts "d:m:r:e:b:h" option; do
  case $option in
    d) seconds=$OPTARG ;;
    m) multi_seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    e) encoding=$OPTARG ;;
    b) build_dir=$OPTARG ;;
    *) sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
case $encoding in
  float) sox_encoding=(-b 32 -e floating-point) ;;
  pcm16) sox_encoding=(-b 16 -e signed-integer) ;;
  *) echo "compare_sox: -e takes float or pcm16, not $encoding" >&2; exit 2 ;;
esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_sox: -r takes a positive number of runs" >&2; exit 2; }
for tool in sox ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare_sox: $tool is not installed; install it with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends sox ffmpeg" >&2
    exit 1
  fi
done
ovmhost=$build_dir/host/ovmhost
module=$build_dir/ovm/Tapwell.ovm
for file in "$ovmhost" "$module"; do
  [ -e "$file" ] || { echo "compare_sox: $file is missing; build first (scripts/setup.sh)" >&2; exit 1; }
done
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_sox.XXXXXX")
trap 'rm -rf "$work"' EXIT
lowpass=(--plugin "Orvo Sinc Lowpass Filter")

# The best of $runs runs of each command given (shell functions), in
# seconds, into best_of[COMMAND]. The commands take turns, run by run, so
# that those a row compares meet the same clock: this guest's speed moves by
# up to two times from one minute to the next. Each runs once untimed
# first, so that it finds its input in the page cache and an output file to
# replace.
declare -A best_of
best_each() {
  local command run start end t
  for command in "$@"; do
    "$command" >/dev/null 2>&1
    best_of[$command]=
  done
  for ((run = 1; run <= runs; run++)); do
    for command in "$@"; do
      start=$(date +%s.%N)
      "$command" >/dev/null 2>&1
      end=$(date +%s.%N)
      t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
      best_of[$command]=$(awk -v a="$t" -v b="${best_of[$command]:-$t}" 'BEGIN { print (a < b ? a : b) }')
    done
  done
}

noise() {  # FILE SECONDS CHANNELS
  sox -n -r 44100 -c "$3" "${sox_encoding[@]}" "$1" synth "$2" whitenoise vol 0.5
}

# The plug-in's impulse response, for ffmpeg: one unit impulse through it,
# as it comes, for as long as its tail.
sox -n -r 44100 -c 1 -b 32 -e floating-point "$work/impulse.wav" synth 1s sine 0 vol 0
python3 - "$work/impulse.wav" <<'EOF'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.find(b'data') + 8
data[at:at + 4] = struct.pack('<f', 1.0)
open(path, 'wb').write(bytes(data))
EOF
"$ovmhost" process "$module" "${lowpass[@]}" --no-latency-compensation "$work/impulse.wav" "$work/ir_long.wav" >/dev/null
sox "$work/ir_long.wav" "$work/ir.wav" trim 0 173s

rows=()
row() { rows+=("$(printf '%-34s %9.3f s %s' "$1" "$2" "${3:-}")"); }

echo "compare_sox: $seconds s of 44.1 kHz mono noise ($encoding)"
input=$work/mono.wav
noise "$input" "$seconds" 1
# The commands the rows time, on whichever file $input names when they run.
copy_input() { cp "$input" "$work/copy.wav"; }
sox_input() { sox "$input" "$work/sox.wav" sinc -n 172 -1k; }
ours_input() { "$ovmhost" process "$module" "${lowpass[@]}" "$input" "$work/ovmhost.wav"; }
afir_input() { ffmpeg -v error -y -i "$input" -i "$work/ir.wav" -lavfi "[0:a][1:a]afir=gtype=none" "$work/ffmpeg.wav"; }
ours_one_job() { "$ovmhost" process "$module" "${lowpass[@]}" --jobs 1 "$input" "$work/one.wav"; }
ours_all_cores() { "$ovmhost" process "$module" "${lowpass[@]}" --jobs "$cores" "$input" "$work/all.wav"; }

best_each copy_input ours_input sox_input afir_input
copy=${best_of[copy_input]} ours=${best_of[ours_input]} theirs=${best_of[sox_input]} afir=${best_of[afir_input]}
row "plain copy (the I/O bound)" "$copy"
row "ovmhost process" "$ours" "$(awk -v o="$ours" -v c="$copy" 'BEGIN { printf "%.2fx the I/O bound (target <= 1.5x)", o / c }')"
row "sox sinc -n 172 -1k" "$theirs" "$(awk -v o="$ours" -v s="$theirs" 'BEGIN { printf "ovmhost %.2fx faster (target >= 4x)", s / o }')"
row "ffmpeg afir, the plug-in's response" "$afir" "$(awk -v o="$ours" -v s="$afir" 'BEGIN { printf "ovmhost %.2fx faster", s / o }')"
rm -f "$work"/copy.wav "$work"/ovmhost.wav "$work"/sox.wav "$work"/ffmpeg.wav "$input"

for channels in 2 8; do
  echo "compare_sox: $multi_seconds s of $channels-channel noise"
  input=$work/multi.wav
  noise "$input" "$multi_seconds" "$channels"
  best_each copy_input ours_one_job ours_all_cores sox_input
  copy=${best_of[copy_input]} one=${best_of[ours_one_job]} all=${best_of[ours_all_cores]} theirs=${best_of[sox_input]}
  row "$channels channels, plain copy" "$copy"
  row "$channels channels, ovmhost --jobs 1" "$one"
  row "$channels channels, ovmhost on $cores cores" "$all" \
    "$(awk -v a="$all" -v b="$one" -v c="$copy" 'BEGIN { printf "%.2fx faster than one job, %.2fx the copy", b / a, a / c }')"
  row "$channels channels, sox" "$theirs" "$(awk -v o="$all" -v s="$theirs" 'BEGIN { printf "ovmhost %.2fx faster", s / o }')"
  rm -f "$work"/copy.wav "$work"/one.wav "$work"/all.wav "$work"/sox.wav "$input"
done

echo "compare_sox: 16 files of 60 s"
mkdir -p "$work/files"
files=()
for n in $(seq 1 16); do
  noise "$work/files/$n.wav" 60 1
  files+=("$work/files/$n.wav")
done
# The copies' bounds: one cp after another, and one cp per file all at once.
copy_apart() {
  mkdir -p "$work/copy_apart"
  for f in "${files[@]}"; do cp "$f" "$work/copy_apart/"; done
}
copy_together() {
  mkdir -p "$work/copy_together"
  for f in "${files[@]}"; do cp "$f" "$work/copy_together/" & done
  wait
}
files_apart() { "$ovmhost" process "$module" "${lowpass[@]}" --jobs 1 -o "$work/apart" "${files[@]}"; }
files_together() { "$ovmhost" process "$module" "${lowpass[@]}" --jobs "$cores" -o "$work/together" "${files[@]}"; }
best_each copy_apart copy_together files_apart files_together
serial_copy=${best_of[copy_apart]} parallel_copy=${best_of[copy_together]}
apart=${best_of[files_apart]} together=${best_of[files_together]}
row "16 files, cp one after another" "$serial_copy"
row "16 files, cp all at once" "$parallel_copy" "(the I/O bound of the files at once)"
row "16 files, one after another" "$apart" \
  "$(awk -v o="$apart" -v c="$serial_copy" 'BEGIN { printf "%.2fx the serial copy", o / c }')"
row "16 files at once on $cores cores" "$together" \
  "$(awk -v a="$together" -v b="$apart" -v c="$cores" -v p="$parallel_copy" 'BEGIN { printf "%.2fx faster (target >= %.1fx), %.2fx the parallel copy", b / a, 0.8 * (c < 16 ? c : 16), a / p }')"

echo
echo "Best of $runs runs each, the commands of a row taking turns, on $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') with $cores cores:"
printf '%s\n' "${rows[@]}"
