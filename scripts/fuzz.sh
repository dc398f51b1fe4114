#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time
# over its committed corpus:  bash scripts/fuzz.sh [seconds-per-target] [target...]
# (default 60 s, every target). The targets, their dictionaries and options come from
# fuzz/CMakeLists.txt through build-fuzz/fuzz/targets.txt. New crashing inputs are written to
# fuzz/crashes/; keep each one in the corpus once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
source scripts/ccache-env.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZORV_BUILD_FUZZ=ON -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF -DZORV_BUILD_DESKTOP=OFF \
  -DZORV_BUILD_WEB=OFF >/dev/null
list=build-fuzz/fuzz/targets.txt
if [ ! -s "$list" ]; then
  echo "fuzz: $list is missing or empty" >&2
  exit 1
fi
declare -A dicts options
targets=()
while IFS=$'\t' read -r name dict opts; do
  targets+=("$name")
  dicts[$name]="$dict"
  options[$name]="$opts"
done <"$list"
if (($#)); then
  for t in "$@"; do
    if [ -z "${dicts[$t]+set}" ]; then
      echo "fuzz: no target $t in $list" >&2
      exit 1
    fi
  done
  targets=("$@")
fi
ninja -C build-fuzz -j"${ZORV_JOBS:-2}" "${targets[@]}"
mkdir -p fuzz/crashes
status=0
for t in "${targets[@]}"; do
  corpus="fuzz/corpus/$t"
  mkdir -p "$corpus"
  work="$(mktemp -d)"
  extra=()
  if [ "${dicts[$t]}" != "-" ]; then extra+=(-dict="${dicts[$t]}"); fi
  # shellcheck disable=SC2206  # options are space-separated flags without spaces inside
  extra+=(${options[$t]})
  echo "== $t (${seconds}s)"
  # The committed corpus is read-only input; new interesting inputs go to a scratch folder.
  if ! ./build-fuzz/fuzz/"$t" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 \
      -artifact_prefix=fuzz/crashes/"$t"- -print_final_stats=1 "${extra[@]}" "$work" "$corpus" 2>"$work/log"; then
    status=1
    tail -n 40 "$work/log"
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" || true
  fi
  rm -rf "$work"
done
exit $status
