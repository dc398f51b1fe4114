#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests through CTest,
# the page's unit tests, the end-to-end tests in a real browser, then the sanitizer and fuzz
# stages of scripts/sanitize.sh. ZORV_SKIP_SANITIZERS=1 leaves those out locally (not in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
# A build directory that scripts/run.sh configured without the tests gets them back.
if [ -f build/CMakeCache.txt ]; then
  source scripts/ccache-env.sh
  cmake -S . -B build -DZORV_BUILD_TESTS=ON -DZORV_BUILD_BENCH=ON >/dev/null
fi
bash scripts/build.sh

failed=0
echo "== C++ tests (ctest)"
ctest --test-dir build --output-on-failure -j2 || failed=1

# Every stage is required: a missing script or page is a failure, never a silent skip.
require() {
  if [ ! -f "$1" ]; then
    echo "test: $1 is missing; the $2 stage cannot run" >&2
    failed=1
    return 1
  fi
}

echo "== page unit tests (vitest)"
if require app/ui/package.json "page unit test"; then
  (cd app/ui && npm test --silent) || failed=1
fi

echo "== end-to-end tests"
if require scripts/e2e.sh "end-to-end"; then
  bash scripts/e2e.sh build || failed=1
fi

if [ "${ZORV_SKIP_SANITIZERS:-0}" = 1 ] && [ -z "${CI:-}" ]; then
  echo "== sanitizer and fuzz stages skipped (ZORV_SKIP_SANITIZERS=1)"
elif require scripts/sanitize.sh "sanitizer and fuzz"; then
  bash scripts/sanitize.sh || failed=1
fi

if [ "$failed" != 0 ]; then
  echo "TESTS FAILED"
  exit 1
fi
echo "ALL TESTS PASSED"
