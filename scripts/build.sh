#!/usr/bin/env bash
# Configures (once) and builds the given targets of a preset: build.sh PRESET [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
preset=$1; shift
dir=build
[[ $preset == release ]] && dir=build-release
if [[ ! -f $dir/build.ninja ]]; then
    cmake --preset "$preset" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" "${targets[@]}"
