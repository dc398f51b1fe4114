#!/usr/bin/env bash
# Soak of the desktop window: connected, subscribed to "#", with a steady stream of messages
# arriving and the page open on the Events tab, under a virtual X server. Every minute the summed
# PSS (/proc/PID/smaps_rollup) of zorv-client and its WebKit processes is sampled, and each
# process's own PSS and anonymous PSS beside it; at the end the growth over the samples after the
# first ten minutes is printed (a leak shows as a slope).
#   bench/window/soak.sh [BUILD_DIR]
#   ZORV_SOAK_MINUTES=60 ZORV_SOAK_RATE=200 ZORV_SOAK_CSV=soak.csv bench/window/soak.sh build
# Needs Xvfb, xdotool and python3. The form is filled in as a keyboard user does it (the same
# path as memory.sh), against a local zorv-devbroker with its demo principal; a zorv-cli beside
# it publishes ZORV_SOAK_RATE messages per second as the same principal.
set -euo pipefail
build="$(realpath -m -- "${1:-build}")"
minutes="${ZORV_SOAK_MINUTES:-60}"
rate="${ZORV_SOAK_RATE:-200}"
csv="${ZORV_SOAK_CSV:-/dev/null}"
source "$(dirname "$0")/../../tests/support/window_session.sh"

start_devbroker "$build/zorv-devbroker"
start_xvfb
start_client "$build/zorv-client"
client="$client_pid"
fill_connect_form
sleep 3
keys Return # closes the dialog
# Subscribe with the default form ("#", latest): past TLS, the key field, Connect, Disconnect,
# TCP Ping, the filter, the replay and the worker ID.
xdotool mousemove --window "$window" 1060 60 click 1
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
sleep 2
keys Return
# The Events tab, with the arrow keys of the tab bar.
xdotool mousemove --window "$window" 1060 60 click 1
keys Tab Right
sleep 2
import -window root "$work/start.png"
if [ -n "${ZORV_SOAK_SHOT:-}" ]; then cp "$work/start.png" "$ZORV_SOAK_SHOT"; fi

# The traffic: JSON lines into one zorv-cli, paced to the rate; answers are read and dropped.
python3 - "$build/zorv-cli" "$facts" "$rate" "$((minutes * 60 + 30))" <<'PY' &
import json, subprocess, sys, threading, time
cli, facts, rate, seconds = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
p = subprocess.Popen([cli], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
def call(i, cmd, **args):
    p.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
    p.stdin.flush()
call(0, "connect", settings={"host": "127.0.0.1", "port": facts["port"], "tls": False,
                             "clientId": facts["clientId"], "username": facts["username"],
                             "password": facts["password"]})
time.sleep(2)
start = time.monotonic()
n = 0
while time.monotonic() - start < seconds:
    n += 1
    call(n, "publish_utf8", topic="soak/t%d" % (n % 8), payload="soak message %d" % n)
    time.sleep(max(0.0, start + n / rate - time.monotonic()))
p.stdin.close()
p.wait()
PY
pids+=($!)

# One sample: the summed PSS, then PSS, anonymous PSS and CPU seconds used so far per process
# (zorv-client, the WebKit web and network processes, the rest of the processes below the window
# summed as "other"), then how many processes outside the window map WebKit's libraries (PSS
# splits their shared pages with them, so a sample taken while another WebKit program runs reads
# low).
sample() {
  python3 - "$client" <<'PY'
import os, sys
client = int(sys.argv[1])
parents = {}
for entry in filter(str.isdigit, os.listdir("/proc")):
    try:
        parents[int(entry)] = int(open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        pass
tree, todo = [], [client]
while todo:
    pid = todo.pop()
    tree.append(pid)
    todo += [child for child, parent in parents.items() if parent == pid]
kinds = ["zorv_client", "web", "network", "other"]
pss, anon, cpu = dict.fromkeys(kinds, 0), dict.fromkeys(kinds, 0), dict.fromkeys(kinds, 0)
ticks = os.sysconf("SC_CLK_TCK")
for pid in tree:
    try:
        name = os.path.basename(os.readlink(f"/proc/{pid}/exe")).removesuffix(" (deleted)")
        fields = dict(line.split()[:2] for line in open(f"/proc/{pid}/smaps_rollup") if line.endswith("kB\n"))
        stat = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    kind = {"zorv-client": "zorv_client", "WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name, "other")
    pss[kind] += int(fields.get("Pss:", 0))
    anon[kind] += int(fields.get("Pss_Anon:", 0))
    cpu[kind] += (int(stat[11]) + int(stat[12])) / ticks  # utime and stime
sharing = 0
for entry in parents:
    if entry in tree:
        continue
    try:
        with open(f"/proc/{entry}/maps") as maps:
            sharing += any("libwebkit2gtk" in line for line in maps)
    except OSError:
        pass
print(",".join(str(v) for v in [sum(pss.values()), *pss.values(), *anon.values(), *(f"{c:.1f}" for c in cpu.values()), sharing]))
PY
}
echo "minute,pss_kib,client_pss,web_pss,network_pss,other_pss,client_anon,web_anon,network_anon,other_anon,client_cpu_s,web_cpu_s,network_cpu_s,other_cpu_s,other_webkit" >"$csv"
samples=()
# Samples on the minute from the first one: the time a sample takes does not add up over the hour.
start="$(date +%s)"
for minute in $(seq 0 "$minutes"); do
  wait_s=$((start + minute * 60 - $(date +%s)))
  [ "$wait_s" -gt 0 ] && sleep "$wait_s"
  kill -0 "$client" 2>/dev/null || { echo "zorv-client ended during the soak"; exit 1; }
  row="$(sample)"
  IFS=, read -r kb c w n o _ <<<"$row"
  samples+=("$kb")
  echo "$minute,$row" >>"$csv"
  printf 'minute %3d  %8d KiB  (zorv-client %d, web %d, network %d, other %d)\n' "$minute" "$kb" "$c" "$w" "$n" "$o"
done
import -window root "$work/end.png"
if [ -n "${ZORV_SOAK_SHOT:-}" ]; then cp "$work/end.png" "${ZORV_SOAK_SHOT%.png}-end.png"; fi
# Growth over the samples after the first ten minutes (the last 50 of a 60-minute soak).
python3 - "${samples[@]}" <<'PY'
import sys
s = [int(x) for x in sys.argv[1:]]
tail = s[10:] if len(s) > 11 else s
growth = (tail[-1] - tail[0]) / tail[0] * 100 if tail and tail[0] else 0.0
n = len(tail)
mx = (n - 1) / 2
slope = sum((i - mx) * (v - sum(tail) / n) for i, v in enumerate(tail)) / max(1e-9, sum((i - mx) ** 2 for i in range(n)))
print(f"growth over the last {n - 1} minutes: {growth:+.1f}% ({tail[0]} -> {tail[-1]} KiB); slope {slope:+.0f} KiB/min")
PY
