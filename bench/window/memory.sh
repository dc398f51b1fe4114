#!/usr/bin/env bash
# Memory of the desktop window with the page loaded and a session connected: the summed PSS
# (/proc/PID/smaps_rollup) of zorv-client and its WebKit processes, under a virtual X server.
#   bench/window/memory.sh [BUILD_DIR]        (needs Xvfb and xdotool; prints one line per process)
# The form is filled in as a keyboard user does it, against a local zorv-devbroker with its demo
# principal; the figure is read after the page has polled for a while.
set -euo pipefail
build="$(realpath -m -- "${1:-build}")"
source "$(dirname "$0")/../../tests/support/window_session.sh"

start_devbroker "$build/zorv-devbroker"
start_xvfb
# As a user runs it: WebKit decides about compositing itself (the window tests switch it off
# for steadier paints; ZORV_MEMORY_NO_COMPOSITING=1 measures that case).
if [ -n "${ZORV_MEMORY_NO_COMPOSITING:-}" ]; then export WEBKIT_DISABLE_COMPOSITING_MODE=1; fi
start_client "$build/zorv-client"
client="$client_pid"
fill_connect_form
sleep 3
keys Return # closes the dialog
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
