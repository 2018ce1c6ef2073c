#!/usr/bin/env bash
# Sets everything up from a bare Debian 12 machine: installs the Debian
# packages the build, tests and benchmarks need (the Windows build's too:
# mingw-w64, GoogleTest's sources, wine, clang and lld), then configures and
# builds the Linux tree.
#   scripts/setup.sh [BUILD_DIR]      (default: build)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-${ULMA_BUILD_DIR:-$here/build}}

packages=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libpugixml-dev libelf-dev libcli11-dev nlohmann-json3-dev
  libcairo2-dev libpango1.0-dev fonts-liberation
  libfftw3-dev libplplot-dev plplot-driver-cairo
  libvolk2-dev
  nlohmann-json3-dev
  clang-14 libclang-rt-14-dev lld-14
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev googletest
  wine wine64
  help2man
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "setup: these Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)"
