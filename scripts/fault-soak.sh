#!/usr/bin/env bash
# The long fault run: pub --lines and sub through the fault relay, which cuts every connection at
# seeded random moments and once silences them, with more lines and faults than the default test
# run. Prints the figures (faults injected, reconnects, lines lost and printed twice, time from a
# cut to the next delivered message). Not part of scripts/test.sh.
#   bash scripts/fault-soak.sh [BUILD_DIR]      (default build; zorv_e2e_faults must be built)
# Environment: ZORV_FAULT_LINES (default 100000), ZORV_FAULT_MIN_FAULTS (100), ZORV_FAULT_SEED (24),
# ZORV_FAULT_PAUSE_MIN_MS and ZORV_FAULT_PAUSE_MAX_MS (600 and 1300: the pause between faults,
# long enough for the tools to get some work done between two reconnects), ZORV_FAULT_LIMIT_S
# (1200: the time allowed to publish everything).
set -euo pipefail
if [ $# -gt 0 ]; then build="$(realpath -m -- "$1")"; else build="$(dirname "$0")/../build"; fi
binary="$build/tests/zorv_e2e_faults"
if [ ! -x "$binary" ]; then
  echo "fault-soak: $binary is missing; build the tests first (scripts/build.sh -DZORV_BUILD_TESTS=ON)" >&2
  exit 1
fi
export ZORV_FAULT_LINES="${ZORV_FAULT_LINES:-100000}"
export ZORV_FAULT_MIN_FAULTS="${ZORV_FAULT_MIN_FAULTS:-100}"
export ZORV_FAULT_MAX_FAULTS="${ZORV_FAULT_MAX_FAULTS:-1000000}"
export ZORV_FAULT_PAUSE_MIN_MS="${ZORV_FAULT_PAUSE_MIN_MS:-600}"
export ZORV_FAULT_PAUSE_MAX_MS="${ZORV_FAULT_PAUSE_MAX_MS:-1300}"
export ZORV_FAULT_LIMIT_S="${ZORV_FAULT_LIMIT_S:-1200}"
exec "$binary" --gtest_filter='*PubAndSubThroughCutsAndABlackHole*'
