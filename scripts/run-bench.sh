#!/usr/bin/env bash
# Runs every benchmark of the Release build, each benchmark (with all its
# arguments) in a process of its own: memory figures and the engine's state
# do not carry over from one benchmark to the next, and one that fails does
# not keep the others from running. The arguments go to every run (e.g.
# --benchmark_filter=Startup selects benchmarks). Expects a display: see
# ./test.sh --bench.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/build-release/bench/tarnwick_bench

mapfile -t names < <("$bench" --benchmark_list_tests "$@" 2>/dev/null | sed 's#/.*##' | uniq)
if ((${#names[@]} == 0)); then
    echo "no benchmark matches" >&2
    exit 1
fi

# After the first run, the description of the machine that every run
# prints again (the load average stays: the machine is shared).
machine_lines='/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:+-]+$/d; /^Running /d; /^Run on \(/d;
/^CPU Caches:/d; /^  L[1-3] /d; /^\*\*\*WARNING\*\*\* Library was built as DEBUG/d'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
first=1
for name in "${names[@]}"; do
    filter=''
    ((first)) || filter=$machine_lines
    first=0
    "$bench" "$@" --benchmark_filter="^${name}(/|\$)" 2>&1 | tee "$log" | sed -E "$filter"
    status=${PIPESTATUS[0]}
    if ((status != 0)) || grep -q 'ERROR OCCURRED' "$log"; then
        failed+=("$name")
    fi
done
echo "benchmarks: ${#names[@]} ran, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
((${#failed[@]} == 0))
