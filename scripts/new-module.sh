#!/usr/bin/env bash
# Starts a new module from the template: a CMake project, its description
# document and a plug-in source, which build and pass `ovmhost info` as they
# are. The plug-in's identifier, class, CMake target and file are all NAME.
#   scripts/new-module.sh NAME audio|gui DIR
#     audio: a pass-through with an audio input and output
#     gui:   a view that draws the text on its one pin
set -euo pipefail

usage() {
  echo "usage: scripts/new-module.sh NAME audio|gui DIR" >&2
  exit 2
}
[ $# -eq 3 ] || usage
name=$1 kind=$2 dir=$3

if ! [[ $name =~ ^[A-Za-z][A-Za-z0-9_]*$ ]]; then
  echo "new-module: NAME \"$name\" must be letters, digits and _, a letter first: it names a C++ class and a CMake target" >&2
  exit 1
fi
case $kind in
  audio | gui) ;;
  *) echo "new-module: the kind is audio or gui, not \"$kind\"" >&2; exit 1 ;;
esac
if [ -e "$dir" ] && { [ ! -d "$dir" ] || [ -n "$(ls -A "$dir")" ]; }; then
  echo "new-module: $dir exists and is not an empty folder; nothing written" >&2
  exit 1
fi

template=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/template/$kind
mkdir -p "$dir"
for source in "$template"/*; do
  target=$dir/$(basename "$source" | sed "s/@NAME@/$name/g")
  # The document keeps its CR LF line ends: sed leaves them as they are.
  sed "s/@NAME@/$name/g" "$source" >"$target"
done

echo "new-module: wrote $dir: CMakeLists.txt, $name.xml, $name.cpp ($kind)"
echo "  cmake -S $dir -B $dir/build -DCMAKE_PREFIX_PATH=<the SDK's install prefix>"
echo "  cmake --build $dir/build && ctest --test-dir $dir/build   # ovmhost info $dir/build/ovm/$name.ovm"
