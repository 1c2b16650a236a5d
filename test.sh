#!/usr/bin/env bash
# Builds tarnwick and its tests (installing missing Debian packages first) and
# runs every test with CTest under Xvfb and a private D-Bus session bus.
#   ./test.sh                 all tests
#   ./test.sh -R utils        only the tests whose name matches (ctest arguments)
#   ./test.sh --bench [ARGS]  build the benchmarks in Release and run them, each in
#                             a process of its own (ARGS go to each run)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
scripts/ensure-deps.sh

# Pages and windows run under a private X server and D-Bus session; as root
# the engine's processes only start without their sandbox, and the GPU
# process is of no use under Xvfb.
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
headless=(dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24")

if [[ ${1:-} == --bench ]]; then
    shift
    scripts/build.sh release tarnwick_bench
    exec "${headless[@]}" scripts/run-bench.sh "$@"
fi

scripts/build.sh default
exec "${headless[@]}" ctest --test-dir build --output-on-failure --no-tests=error -j2 "$@"
