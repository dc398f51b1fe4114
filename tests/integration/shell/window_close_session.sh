#!/usr/bin/env bash
# Closing the desktop window with a session open ends the session with CLOSE: the Broker logs
# the client's CLOSE, not a stream that ended under it. The form is filled in as a keyboard user
# does it, against a local zorv-devbroker with its demo principal, under a virtual X server.
#
# usage: window_close_session.sh ZORV_CLIENT ZORV_DEVBROKER   (exit 77 = skipped: no Xvfb/xdotool)
set -euo pipefail
client="$1"
broker="$2"
here="$(cd "${0%/*}" && pwd)"

for tool in Xvfb xdotool python3 timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- zorv-devbroker stderr"
  cat "$work/broker.err" 2>/dev/null || true
  exit 1
}

"$broker" --port 0 --management-port 0 --demo --state-dir "$work" >"$work/broker.out" 2>"$work/broker.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^{' "$work/broker.out" 2>/dev/null && break; sleep 0.1; done
facts="$(grep -m1 '^{' "$work/broker.out")" || fail "zorv-devbroker printed no facts"
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$facts" "$1"; }

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.err" &
pids+=($!)
read -r -t 20 display_number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export DISPLAY=":$display_number"

WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 "$client" 2>"$work/client.err" &
client_pid=$!
pids+=("$client_pid")
window="$(timeout 30 xdotool search --sync --onlyvisible --name '^ZORV Client$' | head -n1)" ||
  fail "no visible window titled \"ZORV Client\""
sleep 3
# From the status block: Tab to the tab bar, then host, port, client ID, username, password.
xdotool mousemove --window "$window" 1060 60 click 1
xdotool key --delay 100 Tab Tab ctrl+a 2>/dev/null
xdotool type --delay 10 "127.0.0.1" 2>/dev/null
xdotool key Tab ctrl+a 2>/dev/null
xdotool type --delay 10 "$(field port)" 2>/dev/null
for name in clientId username password; do
  xdotool key Tab 2>/dev/null
  xdotool type --delay 10 "$(field "$name")" 2>/dev/null
done
xdotool key Return 2>/dev/null
timeout 20 bash -c "until grep -q ' authenticated ' '$work/broker.err'; do sleep 0.2; done" ||
  fail "the window did not connect"

python3 "$here/close_window.py" "$window"
timeout 30 tail --pid="$client_pid" -f /dev/null || fail "zorv-client did not exit after its window was closed"
timeout 10 bash -c "until grep -q ' closed: ' '$work/broker.err'; do sleep 0.1; done" ||
  fail "the Broker did not see the session end"
grep -q ' closed: closed by the client' "$work/broker.err" || fail "the session ended without CLOSE"
echo "the Broker read CLOSE: $(grep -m1 ' closed: ' "$work/broker.err")"
