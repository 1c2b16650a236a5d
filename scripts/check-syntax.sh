#!/usr/bin/env bash
# Syntax-checks single source files with the program's compile flags, without
# touching the build: scripts/check-syntax.sh src/utils/foo.cpp [tests/x.cpp ...]
# (needs a configured build/ folder).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for f in "$@"; do
    python3 - "$root" "$f" <<'PY' | bash
import json, shlex, sys, os
root, f = sys.argv[1], os.path.abspath(sys.argv[2])
db = json.load(open(os.path.join(root, "build", "compile_commands.json")))
want = "tarnwick_testsupport.dir" if "/tests/" in f else "tarnwick_core.dir"
cmd = next(e["command"] for e in db if want in e["command"])
args = shlex.split(cmd)
out = []
skip = False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-o", "-c"):
        skip = True
        continue
    out.append(a)
if "/tests/" in f:
    out.insert(1, "-I" + os.path.join(root, "build", "tarnwick_core_autogen", "include"))
out += ["-fsyntax-only", f]
print(" ".join(shlex.quote(a) for a in out))
PY
done
