#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time
# over its committed corpus:  bash scripts/fuzz.sh [seconds-per-target]   (default 60)
# New crashing inputs are written to fuzz/crashes/; keep each one in the corpus once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source scripts/ccache-env.sh
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
    -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZORV_BUILD_FUZZ=ON -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF -DZORV_BUILD_DESKTOP=OFF \
    -DZORV_BUILD_WEB=OFF >/dev/null
fi
targets=$(sed -n 's/^zorv_fuzzer(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt fuzz/*.cmake 2>/dev/null | sort -u)
ninja -C build-fuzz -j"${ZORV_JOBS:-2}" $targets
mkdir -p fuzz/crashes
status=0
for t in $targets; do
  corpus="fuzz/corpus/$t"
  mkdir -p "$corpus"
  work="$(mktemp -d)"
  echo "== $t (${seconds}s)"
  # The committed corpus is read-only input; new interesting inputs go to a scratch folder.
  if ! ./build-fuzz/fuzz/"$t" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 \
      -artifact_prefix=fuzz/crashes/"$t"- -print_final_stats=1 "$work" "$corpus" 2>"$work/log"; then
    status=1
    tail -n 40 "$work/log"
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" || true
  fi
  rm -rf "$work"
done
exit $status
