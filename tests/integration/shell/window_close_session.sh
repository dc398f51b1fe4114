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

source "$here/../../support/window_session.sh"
fail() {
  echo "FAIL: $*"
  echo "--- zorv-devbroker stderr"
  cat "$work/broker.err" 2>/dev/null || true
  exit 1
}

start_devbroker "$broker" || fail "zorv-devbroker printed no facts"
start_xvfb || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
start_client "$client" || fail "no visible window titled \"ZORV Client\""
fill_connect_form
timeout 20 bash -c "until grep -q ' authenticated ' '$work/broker.err'; do sleep 0.2; done" ||
  fail "the window did not connect"

python3 "$here/close_window.py" "$window"
timeout 30 tail --pid="$client_pid" -f /dev/null || fail "zorv-client did not exit after its window was closed"
timeout 10 bash -c "until grep -q ' closed: ' '$work/broker.err'; do sleep 0.1; done" ||
  fail "the Broker did not see the session end"
grep -q ' closed: closed by the client' "$work/broker.err" || fail "the session ended without CLOSE"
echo "the Broker read CLOSE: $(grep -m1 ' closed: ' "$work/broker.err")"
