#!/usr/bin/env bash
# Builds the Debian package from a build directory, unpacks it into a scratch root and checks it
# as a desktop would see it: the programs in usr/bin, the desktop entry, icon and AppStream
# metadata where the desktop looks for them (each passing its validator), the manual pages,
# stripped binaries; then runs the unpacked zorv-cli and zorv-devbroker once.
#   tests/package/package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$(realpath -- "$1")"
version="$2"
scratch="$(mktemp -d -t zorv-package.XXXXXX)"
broker_pid=""
cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@" >"$scratch/check.out" 2>&1; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    sed 's/^/     /' "$scratch/check.out"
    failures=$((failures + 1))
  fi
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
debs=("$scratch"/out/*.deb)
deb="${debs[0]}"
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is zorv-client" test "$(field Package)" = zorv-client
check "Version is $version" test "$(field Version)" = "$version"
check "Section is net" test "$(field Section)" = net
check "Maintainer is set" test -n "$(field Maintainer)"
check "Description is set" test -n "$(field Description)"
# Runtime dependencies come from the binaries' libraries (dpkg-shlibdeps).
for lib in libc6 libssl3 libsqlite3-0 libwebkit2gtk-4.1-0 libgtk-3-0; do
  check "Depends names $lib" grep -qE "(^|, )$lib( |,|$)" <<<"$(field Depends)"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for program in zorv-client zorv-web zorv-cli zorv-devbroker; do
  check "usr/bin/$program is an executable" test -x "$root/usr/bin/$program"
  check "usr/bin/$program is stripped" bash -c "file -b '$root/usr/bin/$program' | grep -q ', stripped'"
done

desktop="$root/usr/share/applications/zorv-client.desktop"
check "desktop entry is valid" desktop-file-validate "$desktop"
for line in "Name=ZORV Client" "Exec=zorv-client" "Icon=zorv-client" "Categories=Network;Development;" \
  "Terminal=false" "Type=Application"; do
  check "desktop entry has $line" grep -qxF "$line" "$desktop"
done
icons=("$root"/usr/share/icons/hicolor/*/apps/zorv-client.png)
icon="${icons[0]}"
check "icon is in the hicolor theme" test -f "$icon"
size_dir="$(basename "$(dirname "$(dirname "$icon")")")"
png_size="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$icon")"
check "icon folder $size_dir matches its size $png_size" test "$size_dir" = "$png_size"
metainfo="$root/usr/share/metainfo/org.zorv.client.metainfo.xml"
check "AppStream metadata is valid" appstreamcli validate --no-net "$metainfo"
check "AppStream metadata launches zorv-client.desktop" \
  grep -qF '<launchable type="desktop-id">zorv-client.desktop</launchable>' "$metainfo"
check "AppStream release is $version" grep -qF "<release version=\"$version\"" "$metainfo"
for page in zorv-client zorv-cli zorv-web zorv-devbroker; do
  check "manual page $page(1) renders without warnings" bash -c \
    "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$root/usr/share/man/man1/$page.1' 2>&1 >/dev/null) && test -z \"\$out\""
done

# zorv-client answers these without a display.
for program in zorv-client zorv-cli zorv-web zorv-devbroker; do
  check "$program --version prints $version" test "$("$root/usr/bin/$program" --version)" = "$program $version"
  check "$program --help answers" "$root/usr/bin/$program" --help
done

# The unpacked Broker in demo mode and the unpacked zorv-cli connecting to it.
"$root/usr/bin/zorv-devbroker" --demo --port 0 --management-port 0 --state-dir "$scratch/state" \
  >"$scratch/broker.out" 2>"$scratch/broker.log" &
broker_pid=$!
for _ in $(seq 1 200); do
  [ -s "$scratch/state/demo.json" ] && grep -q '^{' "$scratch/broker.out" && break
  sleep 0.1
done
check "zorv-devbroker --demo starts" test -s "$scratch/state/demo.json"
if [ -s "$scratch/state/demo.json" ]; then
  call="$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
settings = {"host": d["host"], "port": d["port"], "tls": False, "clientId": d["clientId"],
            "username": d["username"], "password": d["password"]}
print(json.dumps({"id": 1, "cmd": "connect", "args": {"settings": settings}}))' "$scratch/state/demo.json")"
  check "zorv-cli connects to it" test "$(timeout 30 "$root/usr/bin/zorv-cli" <<<"$call")" = '{"id":1,"ok":null}'
fi
kill -TERM "$broker_pid"
status=0
wait "$broker_pid" || status=$?
broker_pid=""
check "zorv-devbroker stops cleanly" test "$status" = 0

if [ "$failures" != 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package checks passed"
