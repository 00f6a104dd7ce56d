#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite offscreen.
# Extra arguments go to CMake (e.g. -DKESTRANE_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
# The manager's build folder too (scripts/run-manager.sh).
build=${BUILD_DIR:-build/dev}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
# CTest shows a test whose rows skipped as passed: the rows that skipped, and
# why, from the tests' whole output, which CTest keeps in its log.
python3 - "$build/Testing/Temporary/LastTest.log" <<'PY' || true
import collections, sys

reasons = collections.Counter()
with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
    for line in log:
        if not line.startswith("SKIP   : "):
            continue
        # "SKIP   : Test::function(row) reason": the row may hold brackets.
        text = line[len("SKIP   : "):].rstrip("\n")
        depth, end = 0, len(text)
        for at, char in enumerate(text):
            if char == "(":
                depth += 1
            elif char == ")":
                depth -= 1
                if depth == 0:
                    end = at + 1
                    break
        reasons[text[end:].strip() or "no reason given"] += 1
total = sum(reasons.values())
detail = "; ".join(f"{count} {reason}" for reason, count in reasons.most_common())
print(f"{total} rows skipped" + (f": {detail}" if detail else ""))
PY
exit "$status"
