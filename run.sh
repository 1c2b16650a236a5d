#!/usr/bin/env bash
# Builds tarnwick (installing missing Debian packages first) and starts it
# with the given arguments: ./run.sh [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/ensure-deps.sh"
"$root/scripts/build.sh" default tarnwick >&2
# The engine's sandbox cannot run as root.
if [[ $(id -u) -eq 0 ]]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec "$root/build/tarnwick" "$@"
