#!/usr/bin/env bash
# The sanitizer and fuzz stages that scripts/test.sh runs after the normal tests:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer build of the unit, integration and
#         end-to-end tests with zorv-cli, zorv-web and zorv-devbroker (build-asan), run through CTest
#   tsan  ThreadSanitizer build of the concurrency, flood and stall tests (build-tsan)
#   fuzz  every libFuzzer target for a few seconds over its committed corpus (build-fuzz)
#   bash scripts/sanitize.sh [asan] [tsan] [fuzz]      (default: all three, in that order)
# Each stage runs even when an earlier one failed; the script fails if any did.
# The sanitizer builds use -O1 -g1: line tables only (reports still show file:line), which
# compiles far faster than -O2 -g. Not -O0: the Broker flood test needs -O1 speed to finish
# within its time limits.
# ZORV_FUZZ_SECONDS sets the time per fuzz target (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${ZORV_JOBS:-2}"
source scripts/ccache-env.sh

# Any report fails the run. Child processes (zorv-cli) inherit these.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

# Test binaries of the ASan build: every unit binary, the integration binaries that run in-process
# against scripted peers or drive zorv-cli and zorv-web, and the end-to-end tests that run
# zorv-devbroker and zorv-cli. Those programs come from the same build, so they are checked too.
asan_tests=(zorv_unit_base zorv_unit_crypto zorv_unit_protocol zorv_unit_diagnostics zorv_unit_management zorv_unit_session
            zorv_unit_commands zorv_unit_devbroker zorv_integration_session zorv_integration_cli zorv_integration_shell
            zorv_e2e_devbroker zorv_e2e_cli)
asan_programs=(zorv-cli zorv-devbroker zorv-web)
# Binary and test patterns of each TSan run: the tests that run many commands at once, those
# where a peer floods the client or stops reading, and the async mutex's own (its free lock is
# one atomic operation). Every pattern must select a test.
tsan_runs=("zorv_integration_session Concurrency.* *Flood* *Stall*" "zorv_unit_management ManagementConcurrency.*"
           "zorv_unit_session EventObserver.*" "zorv_unit_base AsyncMutex.*")

configure() {  # dir sanitizer flags web (given every time, so that a changed line here takes effect)
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$3" -DZORV_SANITIZE="$2" \
    -DZORV_BUILD_DESKTOP=OFF -DZORV_BUILD_WEB="$4" -DZORV_BUILD_BENCH=OFF >/dev/null
}

stage_asan() {
  configure build-asan address "-O1 -g1" ON || return 1
  ninja -C build-asan -j"$jobs" "${asan_programs[@]}" "${asan_tests[@]}" || return 1
  local regex
  regex="^($(IFS='|'; echo "${asan_tests[*]}"))\$"
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -R "$regex"
}

stage_tsan() {
  configure build-tsan thread "-O1 -g1" OFF || return 1
  local run binaries=()
  for run in "${tsan_runs[@]}"; do binaries+=("${run%% *}"); done
  ninja -C build-tsan -j"$jobs" "${binaries[@]}" || return 1
  local status=0
  for run in "${tsan_runs[@]}"; do
    local binary="${run%% *}" patterns filter pattern
    read -r -a patterns <<<"${run#* }"
    filter="$(IFS=':'; echo "${patterns[*]}")"
    # A pattern that selects nothing would pass silently: a renamed test must not drop out.
    for pattern in "${patterns[@]}"; do
      if ! "build-tsan/tests/$binary" --gtest_filter="$pattern" --gtest_list_tests | grep -q '^  '; then
        echo "sanitize: no test of $binary matches $pattern" >&2
        status=1
      fi
    done
    echo "-- $binary --gtest_filter=$filter"
    "build-tsan/tests/$binary" --gtest_filter="$filter" --gtest_brief=1 || status=1
  done
  return $status
}

stage_fuzz() {
  bash scripts/fuzz.sh "${ZORV_FUZZ_SECONDS:-5}"
}

declare -A titles=(
  [asan]="AddressSanitizer + UndefinedBehaviorSanitizer: unit, integration and end-to-end tests (build-asan)"
  [tsan]="ThreadSanitizer: concurrency, flood and stall tests (build-tsan)"
  [fuzz]="fuzz targets, ${ZORV_FUZZ_SECONDS:-5} s each over the corpus (build-fuzz)"
)
stages=("$@")
if ((${#stages[@]} == 0)); then stages=(asan tsan fuzz); fi

failed=()
for stage in "${stages[@]}"; do
  if [ -z "${titles[$stage]:-}" ]; then
    echo "sanitize: unknown stage '$stage' (asan, tsan or fuzz)" >&2
    exit 2
  fi
  echo "== ${titles[$stage]}"
  start=$SECONDS
  if ("stage_$stage"); then result=passed; else result=FAILED; failed+=("$stage"); fi
  echo "-- $stage $result in $((SECONDS - start)) s"
done

if ((${#failed[@]})); then
  echo "sanitize: failed: ${failed[*]}"
  exit 1
fi
