#!/usr/bin/env bash
# Cold build time: configures a fresh build folder (no compiler cache), builds the given targets
# and prints the wall time, the summed compiler CPU time and the costliest units. The CPU time of
# each compile is taken by a launcher (cpu_launcher.sh), so the ranking holds on a busy machine,
# where wall times are not comparable; the load average is printed beside the figures.
#   bench/build/build_time.sh [OUT_DIR] [TARGET...]
# Defaults: a temporary folder, and the three programs scripts/run.sh builds (zorv-devbroker,
# zorv-web, zorv-client). `all` builds the whole tree with tests and benchmarks.
#   ZORV_JOBS=2 bench/build/build_time.sh /tmp/cold all
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$(mktemp -d -t zorv-build-time.XXXXXX)}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(zorv-devbroker zorv-web zorv-client)
jobs="${ZORV_JOBS:-$(nproc)}"
options=(-DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF)
if [ "${targets[*]}" = all ]; then
  options=(-DZORV_BUILD_TESTS=ON -DZORV_BUILD_BENCH=ON)
  targets=()
fi

rm -rf "$out" && mkdir -p "$out"
cpu_log="$out/compile-cpu.log"
export ZORV_CPU_LOG="$cpu_log"
export CCACHE_DISABLE=1
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$root/bench/build/cpu_launcher.sh" >"$out/configure.log"
start=$(date +%s.%N)
ninja -C "$out" -j"$jobs" "${targets[@]}" >"$out/ninja.log"
end=$(date +%s.%N)

python3 - "$out" "$cpu_log" "$start" "$end" "${targets[*]:-all}" <<'PY'
import os, sys
out, cpu_log, start, end, what = sys.argv[1:]
units = []
for line in open(cpu_log):
    user, system, name = line.split(' ', 2)
    units.append((float(user) + float(system), name.strip()))  # as ninja names it, in the build folder
units.sort(reverse=True)
total = sum(c for c, _ in units)
print(f"build of {what}: {float(end) - float(start):.0f} s wall, {total:.0f} s compiler CPU in {len(units)} compiles"
      f" (load average now {os.getloadavg()[0]:.1f})")
for cpu, name in units[:15]:
    print(f"  {cpu:6.1f} s  {name}")
PY
