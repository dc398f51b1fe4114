#!/usr/bin/env bash
# zorv-client without a display: --help and --version answer, and a plain start says in one
# line that there is no display and exits 1 (instead of failing as a start-up fault).
#
# usage: client_command_line.sh ZORV_CLIENT VERSION
set -euo pipefail
client="$1"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Bounded: a window that opened after all would otherwise hold the test.
headless() { timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY "$client" "$@" >"$work/out" 2>"$work/err"; }

status=0
headless --version || status=$?
[ "$status" = 0 ] || fail "--version exits $status"
[ "$(cat "$work/out")" = "zorv-client $version" ] || fail "--version prints '$(cat "$work/out")'"

for help in --help -h; do
  status=0
  headless "$help" || status=$?
  [ "$status" = 0 ] || fail "$help exits $status"
  head -n 1 "$work/out" | grep -q '^usage: zorv-client' || fail "$help prints no usage: $(cat "$work/out")"
  grep -q 'zorv-web' "$work/out" || fail "$help does not point to zorv-web"
  [ ! -s "$work/err" ] || fail "$help writes to standard error: $(cat "$work/err")"
done

status=0
headless || status=$?
[ "$status" = 1 ] || fail "without a display it exits $status, not 1"
[ ! -s "$work/out" ] || fail "without a display it writes to standard output: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" = 1 ] || fail "without a display it writes $(wc -l <"$work/err") lines: $(cat "$work/err")"
grep -q '^zorv-client: cannot open a display' "$work/err" || fail "without a display: $(cat "$work/err")"

if [ "$failures" != 0 ]; then
  exit 1
fi
echo "zorv-client command line: ok"
