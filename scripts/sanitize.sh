#!/usr/bin/env bash
# The sanitizer and fuzz stages that scripts/test.sh runs after the normal tests:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer build of the unit and integration tests
#         (build-asan), run through CTest
#   tsan  ThreadSanitizer build of the concurrency tests (build-tsan)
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

# Test binaries of the ASan build: every unit binary, and the integration binaries that run
# in-process against scripted peers or drive zorv-cli.
asan_tests=(zorv_unit_base zorv_unit_protocol zorv_unit_diagnostics zorv_unit_management zorv_unit_session
            zorv_integration_session zorv_integration_management zorv_integration_cli)
# Binary and test filter of each TSan run: the tests that run many commands at once.
tsan_runs=("zorv_integration_session Concurrency.*" "zorv_unit_management ManagementConcurrency.*"
           "zorv_unit_session EventObserver.*")

configure() {  # dir sanitizer flags (given every time, so that a changed line here takes effect)
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$3" -DZORV_SANITIZE="$2" \
    -DZORV_BUILD_DESKTOP=OFF -DZORV_BUILD_WEB=OFF -DZORV_BUILD_BENCH=OFF >/dev/null
}

# The targets among `$@` that this tree defines (a folder without tests defines none).
existing_targets() {
  local dir="$1"; shift
  local all
  all="$(ninja -C "$dir" -t targets all 2>/dev/null | sed -n 's/^\([A-Za-z0-9_-]*\): phony$/\1/p')"
  for t in "$@"; do
    grep -qx -- "$t" <<<"$all" && echo "$t"
  done
  return 0
}

stage_asan() {
  configure build-asan address "-O1 -g1" || return 1
  local targets
  mapfile -t targets < <(existing_targets build-asan "${asan_tests[@]}")
  ninja -C build-asan -j"$jobs" zorv-cli "${targets[@]}" || return 1
  local regex
  regex="^($(IFS='|'; echo "${targets[*]}"))\$"
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -R "$regex"
}

stage_tsan() {
  configure build-tsan thread "-O1 -g1" || return 1
  local run binaries=()
  for run in "${tsan_runs[@]}"; do binaries+=("${run%% *}"); done
  ninja -C build-tsan -j"$jobs" "${binaries[@]}" || return 1
  local status=0
  for run in "${tsan_runs[@]}"; do
    local binary="${run%% *}" filter="${run#* }"
    echo "-- $binary --gtest_filter=$filter"
    # A filter that selects nothing would pass silently: a renamed test must not drop out.
    if ! "build-tsan/tests/$binary" --gtest_filter="$filter" --gtest_list_tests | grep -q '^  '; then
      echo "sanitize: no test of $binary matches $filter" >&2
      status=1
      continue
    fi
    "build-tsan/tests/$binary" --gtest_filter="$filter" --gtest_brief=1 || status=1
  done
  return $status
}

stage_fuzz() {
  bash scripts/fuzz.sh "${ZORV_FUZZ_SECONDS:-5}"
}

declare -A titles=(
  [asan]="AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration tests (build-asan)"
  [tsan]="ThreadSanitizer: concurrency tests (build-tsan)"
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
