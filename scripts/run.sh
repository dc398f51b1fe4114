#!/usr/bin/env bash
# Builds the client and runs it against a local zorv-devbroker with a demo principal:
# the desktop window when a display is present, otherwise zorv-web in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

state="$(mktemp -d)"
cleanup() {
  [ -n "${broker_pid:-}" ] && kill "$broker_pid" 2>/dev/null || true
  [ -n "${web_pid:-}" ] && kill "$web_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

./build/zorv-devbroker --demo --state-dir "$state" "$@" >"$state/broker.out" 2>"$state/broker.log" &
broker_pid=$!
for _ in $(seq 1 100); do
  grep -q '^{' "$state/broker.out" 2>/dev/null && break
  sleep 0.1
done
grep -v '^{' "$state/broker.out" || true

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
  echo "No display: open this address in a browser (Ctrl+C to stop):"
  head -n1 "$state/web.out"
  wait "$web_pid"
fi
