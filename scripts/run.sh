#!/usr/bin/env bash
# Builds the client and runs it against a local zorv-devbroker with a demo principal:
# the desktop window when a display is present, otherwise zorv-web in a browser.
# Installs and builds only what running needs (scripts/setup.sh run; zorv-client, zorv-web,
# zorv-devbroker and the page). Extra arguments go to zorv-devbroker. ZORV_WEB_PORT fixes
# zorv-web's port (otherwise a free one is picked on every run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run

source scripts/ccache-env.sh
if [ ! -f build/build.ninja ]; then
  # A fresh build directory leaves the tests and benchmarks out; scripts/test.sh turns them on.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF >/dev/null
fi
programs=(zorv-devbroker zorv-web)
if [ -n "${DISPLAY:-}" ]; then programs+=(zorv-client); fi
ninja -C build -j"${ZORV_JOBS:-$(nproc)}" "${programs[@]}"

# The Broker's log stays in build/run/ (replaced on the next run) so that it can be read while
# the client runs and afterwards; the demo service key goes to a private folder removed on exit.
logs="$PWD/build/run"
mkdir -p "$logs"
state="$(mktemp -d -t zorv-run.XXXXXX)"
cleanup() {
  [ -n "${broker_pid:-}" ] && kill "$broker_pid" 2>/dev/null || true
  [ -n "${web_pid:-}" ] && kill "$web_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

./build/zorv-devbroker --demo --state-dir "$state" "$@" >"$state/broker.out" 2>"$logs/broker.log" &
broker_pid=$!
for _ in $(seq 1 100); do
  grep -q '^{' "$state/broker.out" 2>/dev/null && break
  kill -0 "$broker_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^{' "$state/broker.out" 2>/dev/null; then
  echo "run: zorv-devbroker did not start; its log:" >&2
  cat "$logs/broker.log" >&2
  exit 1
fi
grep -v '^{' "$state/broker.out" || true
echo "  Broker log        $logs/broker.log"
echo "The password changes on every run (a new demo principal is created each time)."

if [ -n "${DISPLAY:-}" ] && [ -x build/zorv-client ]; then
  echo "Opening the ZORV Client window; close it to stop."
  ./build/zorv-client
else
  ./build/zorv-web --port "${ZORV_WEB_PORT:-0}" >"$state/web.out" &
  web_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$state/web.out" ] && break
    sleep 0.1
  done
  if [ -z "${ZORV_WEB_PORT:-}" ]; then
    echo "The web port and its access token change on every run; ZORV_WEB_PORT=8080 bash scripts/run.sh keeps the port."
  fi
  echo "No display: open this address in a browser (Ctrl+C to stop):"
  head -n1 "$state/web.out"
  wait "$web_pid"
fi
