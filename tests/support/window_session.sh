# Sourced by the scripts that drive the desktop window (tests/integration/shell, bench/window):
# a local zorv-devbroker with its demo principal, a virtual X server, zorv-client's window on it,
# and the connection form filled in as a keyboard user does it. Sourcing it makes `work` (a
# scratch folder) and `pids` (killed on exit, with the folder removed). The functions return
# non-zero on failure and leave the processes' stderr in $work/broker.err, xvfb.err, client.err.

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_devbroker ZORV_DEVBROKER: starts it on free ports and sets `facts`, the JSON line it
# prints (port, clientId, username, password, ...); `field NAME` reads one of them.
start_devbroker() {
  "$1" --port 0 --management-port 0 --demo --state-dir "$work" >"$work/broker.out" 2>"$work/broker.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^{' "$work/broker.out" 2>/dev/null && break; sleep 0.1; done
  facts="$(grep -m1 '^{' "$work/broker.out")"
}
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$facts" "$1"; }

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.err" &
  pids+=($!)
  local display_number
  read -r -t 20 display_number <"$work/displayfd" || return 1
  export DISPLAY=":$display_number"
}

# start_client ZORV_CLIENT: starts the window (with the caller's environment) and sets
# `client_pid` and `window` once it is visible and its page has had time to load.
start_client() {
  NO_AT_BRIDGE=1 "$1" 2>"$work/client.err" &
  client_pid=$!
  pids+=("$client_pid")
  window="$(timeout 30 xdotool search --sync --onlyvisible --name '^ZORV Client$' | head -n1)"
  [ -n "$window" ] || return 1
  sleep 3
}

keys() { xdotool key --delay 100 "$@" 2>/dev/null; }
type_text() { xdotool type --delay 10 "$1" 2>/dev/null; }

# Fills in the connection form with the dev Broker's demo principal and presses Connect.
fill_connect_form() {
  # From the status block: Tab to the tab bar, then host, port, client ID, username, password.
  xdotool mousemove --window "$window" 1060 60 click 1
  keys Tab Tab ctrl+a
  type_text "127.0.0.1"
  keys Tab ctrl+a
  type_text "$(field port)"
  local name
  for name in clientId username password; do
    keys Tab
    type_text "$(field "$name")"
  done
  keys Return
}
