#!/usr/bin/env bash
# Memory of the desktop window with the page loaded and a session connected: the summed PSS
# (/proc/PID/smaps_rollup) of zorv-client and its WebKit processes, under a virtual X server.
#   bench/window/memory.sh [BUILD_DIR]        (needs Xvfb and xdotool; prints one line per process)
# The form is filled in as a keyboard user does it, against a local zorv-devbroker with its demo
# principal; the figure is read after the page has polled for a while.
set -euo pipefail
build="$(realpath -m -- "${1:-build}")"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/zorv-devbroker" --port 0 --management-port 0 --demo --state-dir "$work" >"$work/broker.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q '^{' "$work/broker.out" 2>/dev/null && break; sleep 0.1; done
facts="$(grep -m1 '^{' "$work/broker.out")"
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$facts" "$1"; }

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/displayfd" 2>/dev/null &
pids+=($!)
read -r -t 20 display_number <"$work/displayfd"
export DISPLAY=":$display_number"

# As a user runs it: WebKit decides about compositing itself (the window tests switch it off
# for steadier paints; ZORV_MEMORY_NO_COMPOSITING=1 measures that case).
if [ -n "${ZORV_MEMORY_NO_COMPOSITING:-}" ]; then export WEBKIT_DISABLE_COMPOSITING_MODE=1; fi
NO_AT_BRIDGE=1 "$build/zorv-client" 2>/dev/null &
client=$!
pids+=("$client")
window="$(timeout 30 xdotool search --sync --onlyvisible --name '^ZORV Client$' | head -n1)"
sleep 3
# From the status block: Tab to the tab bar, then host, port, client ID, username, password.
xdotool mousemove --window "$window" 1060 60 click 1
xdotool key --delay 100 Tab Tab ctrl+a 2>/dev/null
xdotool type --delay 10 "127.0.0.1" 2>/dev/null
xdotool key Tab ctrl+a 2>/dev/null
xdotool type --delay 10 "$(field port)" 2>/dev/null
xdotool key Tab 2>/dev/null
xdotool type --delay 10 "$(field clientId)" 2>/dev/null
xdotool key Tab 2>/dev/null
xdotool type --delay 10 "$(field username)" 2>/dev/null
xdotool key Tab 2>/dev/null
xdotool type --delay 10 "$(field password)" 2>/dev/null
xdotool key Return 2>/dev/null
sleep 3
xdotool key Return 2>/dev/null # closes the dialog
sleep "${ZORV_MEMORY_SETTLE_S:-10}"
import -window root "$work/connected.png"
if [ -n "${ZORV_MEMORY_SHOT:-}" ]; then cp "$work/connected.png" "$ZORV_MEMORY_SHOT"; fi

pss() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/smaps_rollup"; }
total=0
for pid in "$client" $(pgrep -P "$client" || true); do
  kb="$(pss "$pid" Pss)"
  total=$((total + kb))
  printf '%-24s %8d KiB  (anonymous %d, file %d, shared memory %d)\n' "$(cat "/proc/$pid/comm")" "$kb" \
    "$(pss "$pid" Pss_Anon)" "$(pss "$pid" Pss_File)" "$(pss "$pid" Pss_Shmem)"
done
if [ -n "${ZORV_MEMORY_MAPS:-}" ]; then
  # The largest mappings of the window process by PSS, for finding out where it goes.
  awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6} /^Pss:/{pss[name]+=$2} END{for (n in pss) print pss[n], n}' \
    "/proc/$client/smaps" | sort -rn | awk -v n="$ZORV_MEMORY_MAPS" 'NR <= n'
  for pid in $(pgrep -P "$client" || true); do
    echo "-- $(cat "/proc/$pid/comm")"
    awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6} /^Pss:/{pss[name]+=$2} END{for (n in pss) print pss[n], n}' \
      "/proc/$pid/smaps" | sort -rn | awk -v n="$ZORV_MEMORY_MAPS" 'NR <= n'
  done
fi
printf '%-24s %8d KiB (%d MiB)\n' "total PSS" "$total" $((total / 1024))
# PSS splits a shared page among every process that maps it: another WebKit window running beside
# this one (another checkout's tests, say) makes these figures smaller than the window alone.
measured=" $client $(pgrep -P "$client" | tr '\n' ' ')"
sharing=0
for maps in /proc/[0-9]*/maps; do
  pid="${maps#/proc/}"
  pid="${pid%/maps}"
  case "$measured" in *" $pid "*) continue ;; esac
  if grep -q -s -F libwebkit2gtk "$maps"; then sharing=$((sharing + 1)); fi
done
if [ "$sharing" -gt 0 ]; then
  echo "warning: $sharing other processes map WebKit's libraries; the figures are lower than alone"
fi
