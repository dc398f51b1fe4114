#!/usr/bin/env bash
# End-to-end tests: the page in Debian's Chromium against the real zorv-web and zorv-devbroker.
#   scripts/e2e.sh [BUILD_DIR]      (default build; zorv-web and zorv-devbroker must be built there)
# Screenshots go to artifacts/e2e/. ZORV_E2E_VERBOSE=1 shows the programs' standard error.
set -euo pipefail
# A build directory given as an argument is taken relative to where the script was called from.
if [ $# -gt 0 ]; then build="$(realpath -m -- "$1")"; else build=build; fi
cd "$(dirname "$0")/.."

for tool in zorv-web zorv-devbroker zorv-fault-relay zorv-cli; do
  if [ ! -x "$build/$tool" ]; then
    echo "e2e: $build/$tool is missing; build it first (scripts/build.sh)" >&2
    exit 1
  fi
done
if [ ! -d app/ui/node_modules/playwright-core ]; then
  echo "e2e: the page's npm packages are missing; run scripts/setup.sh" >&2
  exit 1
fi

# The test starts both programs itself, since it restarts the Broker on the same port. timeout runs
# it in a process group of its own, which also holds the programs: whatever is left of that group
# is ended on the way out, whether the run passed, failed, hung or was interrupted (the browser
# ends with the test's process). Temporary files (Broker store, browser profile) go to a folder
# of this run, removed at the end.
scratch="$(mktemp -d -t zorv-e2e-run.XXXXXX)"
TMPDIR="$scratch" ZORV_BUILD_DIR="$build" timeout --kill-after=10 360 \
  node --test --test-reporter=spec app/ui/e2e/real.test.mjs app/ui/e2e/faults.test.mjs &
runner=$!
trap 'kill -TERM -- "-$runner" 2>/dev/null || true; rm -rf "$scratch" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

status=0
wait "$runner" || status=$?
if [ "$status" = 124 ]; then
  echo "e2e: the run did not finish within 360 s" >&2
fi
exit "$status"
