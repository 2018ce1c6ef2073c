#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in their own tree and runs
# each for a bounded time from its seed corpus in fuzz/corpus/, with a fixed
# seed. New inputs go to a scratch folder, so the corpus in the repository
# changes only when someone copies a finding there.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 15 s, every target)
# ULMA_FUZZ_DIR   the tree (default build-fuzz beside build, or $ULMA_BUILD_DIR-fuzz)
# ULMA_FUZZ_SEED  libFuzzer's -seed (default 1)
# ULMA_FUZZ_KEEP  a folder to keep the new inputs in (default: thrown away)
# A finding stops the script: the input that triggers it is left in
# $ULMA_FUZZ_DIR/artifacts/, with the command that replays it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-15}
shift || true
fuzz_dir=${ULMA_FUZZ_DIR:-${ULMA_BUILD_DIR:-$here/build}-fuzz}
seed=${ULMA_FUZZ_SEED:-1}
jobs=$(nproc)

# target:corpus folder
all_targets=(filter_events:filter_events view:view document:document section_reader:section_reader)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for entry in "${all_targets[@]}"; do targets+=("${entry%%:*}"); done
fi

cmake -S "$here" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
  -DULMA_FUZZ=ON >/dev/null
cmake --build "$fuzz_dir" --parallel "$jobs" --target fuzzers

artifacts=$fuzz_dir/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
for target in "${targets[@]}"; do
  corpus=
  for entry in "${all_targets[@]}"; do
    [[ ${entry%%:*} == "$target" ]] && corpus=$here/fuzz/corpus/${entry#*:}
  done
  [[ -n $corpus ]] || { echo "fuzz: no target $target (${all_targets[*]%%:*})" >&2; exit 1; }
  work=${ULMA_FUZZ_KEEP:+$ULMA_FUZZ_KEEP/$target}
  if [[ -z $work ]]; then work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; fi
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds} s (seed $seed)"
  if ! "$fuzz_dir/fuzz/fuzz_$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work" "$corpus" >"$artifacts/$target.log" 2>&1; then
    tail -n 40 "$artifacts/$target.log" >&2
    echo "fuzz: $target found a fault; replay it with: $fuzz_dir/fuzz/fuzz_$target $artifacts/$target-*" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|DONE' "$artifacts/$target.log" | tr '\n' ' '
  echo
  if [[ -z ${ULMA_FUZZ_KEEP:-} ]]; then rm -rf "$work"; trap - EXIT; fi
done
