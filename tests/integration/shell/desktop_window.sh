#!/usr/bin/env bash
# The desktop window under a virtual X server: it opens with its title and size, the page
# loads and calls the core through the bridge, a screenshot is kept, and closing the window
# ends the process with status 0.
#
# usage: desktop_window.sh ZORV_CLIENT ARTIFACT_DIR      (exit 77 = skipped: no Xvfb/xdotool)
set -euo pipefail
client="$1"
artifacts="$2"
here="$(cd "${0%/*}" && pwd)"

for tool in Xvfb xdotool xwininfo xprop import identify python3 timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work="$(mktemp -d)"
xvfb_pid=""
client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- zorv-client stderr"
  cat "$work/client.err" 2>/dev/null || true
  exit 1
}

# Xvfb picks a free display itself and writes its number to the descriptor given.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.err" &
xvfb_pid=$!
read -r -t 20 display_number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export DISPLAY=":$display_number"

WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 ZORV_TRACE_COMMANDS=1 "$client" 2>"$work/client.err" &
client_pid=$!

# The window: title and initial size, minimum size, icon.
window="$(timeout 30 xdotool search --sync --onlyvisible --name '^ZORV Client$' | head -n1)" ||
  fail "no visible window titled \"ZORV Client\""
xwininfo -root -tree | grep -q "\"ZORV Client\": (\"zorv-client\" \"Zorv-client\")  1180x850+" ||
  fail "the window tree has no 1180x850 window titled \"ZORV Client\": $(xwininfo -root -tree | grep -i zorv)"
geometry="$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
[ "$geometry" = "1180x850" ] || fail "window is $geometry, expected 1180x850"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 320 by 420" || fail "minimum size is not 320x420"
icon="$(xprop -id "$window" -notype -f _NET_WM_ICON 32c ' $0x$1' _NET_WM_ICON)"
[ "$icon" = "_NET_WM_ICON 256x256" ] || fail "window icon is '$icon', expected the 256x256 application icon"

# The bridge, end to end: the page polls session_status and drain_monitor when it loads and
# every 800 ms after. Waiting for the third answer also gives the page time to paint.
# grep decides; tail ends by SIGPIPE at its next line, which pipefail must not count. (grep's
# output goes to a file: writing to /dev/null makes GNU grep read on to the end of its input.)
served() (
  set +o pipefail
  timeout 30 tail -n +1 -f "$work/client.err" | grep -m"$2" -F "served \"$1\" (ok)" >"$work/matches"
)
served session_status 1 || fail "the page's session_status call was not answered"
served drain_monitor 3 || fail "the page's drain_monitor calls were not answered"

mkdir -p "$artifacts"
shot="$artifacts/zorv-client.png"
import -window root "$shot"
# A painted page has text and controls: far more than a handful of colours.
colours="$(identify -format '%k' "$shot")"
[ "$colours" -gt 32 ] || fail "the screenshot has only $colours colours: nothing was painted"
echo "screenshot: $shot ($colours colours)"

# The page is drawn without the GPU, so the window process makes no GL context: no GLX vendor
# library is loaded and no software rasterizer thread (Mesa's llvmpipe) runs.
glx="$({ grep -E -o '/libGLX_[^/ ]+$' "/proc/$client_pid/maps" || true; } | sort -u | tr '\n' ' ')"
[ -z "$glx" ] || fail "the window process loaded GLX: $glx"
rasterizers="$(cat /proc/"$client_pid"/task/*/comm | { grep -c '^llvmpipe' || true; })"
[ "$rasterizers" = 0 ] || fail "the window process runs $rasterizers GL rasterizer threads"

# Export, as a keyboard user does it: from a neutral spot (the status block) Tab reaches the
# tab bar, the arrows select Monitor, Tab reaches its Export button. The save dialog starts
# with the suggested name; the test puts its folder in front of it and saves.
xdotool mousemove --window "$window" 1060 60 click 1
xdotool key --delay 150 Tab Right Right Tab Return 2>/dev/null
dialog="$(timeout 20 xdotool search --sync --onlyvisible --name '^Save export$' | head -n1)" ||
  fail "Export opened no save dialog"
mkdir "$work/saved"
# No window manager runs here: give the dialog the keyboard focus ourselves. Its name field has
# the focus inside it, holding the suggested name.
sleep 1
xdotool windowfocus --sync "$dialog" 2>/dev/null
xdotool key Home 2>/dev/null
xdotool type --delay 20 "$work/saved/" 2>/dev/null
xdotool key Return 2>/dev/null
for _ in $(seq 50); do
  saved="$(find "$work/saved" -name 'zorv-monitor-*.jsonl' -print -quit)"
  [ -n "$saved" ] && break
  sleep 0.2
done
[ -n "$saved" ] || fail "no zorv-monitor-*.jsonl was written: $(ls -A "$work/saved")"
[[ "$(basename "$saved")" =~ ^zorv-monitor-[0-9]{8}T[0-9]{6}Z\.jsonl$ ]] || fail "unexpected file name $saved"
python3 - "$saved" <<'PY' || fail "$saved is not JSON Lines of monitor entries"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    assert isinstance(json.loads(line)["category"], str)
PY
echo "export: $(basename "$saved") written through the save dialog"

# Colours follow the system's preference (light here): the page's background and the inside of
# its checkbox ("TLS 1.3 transport", left of the connection form) are light.
luminance() { convert "$1" -crop "1x1+$2+$3" -format '%[fx:int(255*luminance)]' info:; }
[ "$(luminance "$shot" 5 5)" -gt 200 ] || fail "the page is not light under a light system theme"
[ "$(luminance "$shot" 58 416)" -gt 200 ] || fail "the checkbox is not light under a light system theme"

# Close it as a window manager would; the process must end by itself with status 0.
python3 "$here/close_window.py" "$window"
timeout 30 tail --pid="$client_pid" -f /dev/null || fail "zorv-client did not exit after its window was closed"
status=0
wait "$client_pid" || status=$?
client_pid=""
[ "$status" = 0 ] || fail "zorv-client exited with status $status"
if grep -q "X Window System error" "$work/client.err"; then fail "X error while closing"; fi

# Under a dark system theme the page and its native controls turn dark too.
: >"$work/client.err"
GTK_THEME=Adwaita:dark WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 ZORV_TRACE_COMMANDS=1 "$client" \
  2>"$work/client.err" &
client_pid=$!
timeout 30 xdotool search --sync --onlyvisible --name '^ZORV Client$' >/dev/null || fail "no window under the dark theme"
served drain_monitor 3 || fail "the page did not poll under the dark theme"
dark="$artifacts/zorv-client-dark.png"
import -window root "$dark"
[ "$(luminance "$dark" 5 5)" -lt 60 ] || fail "the page is not dark under a dark system theme"
[ "$(luminance "$dark" 58 416)" -lt 60 ] || fail "the checkbox is not dark under a dark system theme"
echo "screenshot: $dark"

echo "PASS: window opened, bridge served, export saved, light and dark, closed with status 0"
