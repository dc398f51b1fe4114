#!/usr/bin/env bash
# Installs what this project needs from Debian's packages and the npm registry.
#   bash scripts/setup.sh [run|test]
#   run   what building and running the programs needs (scripts/run.sh)
#   test  that, plus the test, benchmark, sanitizer, fuzz, browser-test and packaging tools
#         (the default; scripts/test.sh and CI)
# Safe to run again: only missing packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

profile="${1:-test}"
RUN_PACKAGES=(
  cmake ninja-build pkg-config ccache g++ libboost1.81-dev libboost-program-options1.81-dev libssl-dev nlohmann-json3-dev
  libexpected-dev zlib1g-dev libsqlite3-dev libgtk-3-dev libwebkit2gtk-4.1-dev python3 nodejs npm
)
TEST_PACKAGES=(
  openssl libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev llvm-14
  xvfb xauth x11-utils x11-apps xdotool imagemagick chromium
  dpkg-dev file desktop-file-utils appstream
)
case "$profile" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from elsewhere on this machine; a working binary counts.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages (pinned by app/ui/package-lock.json). The run profile needs only what
# builds the page, but npm ci installs the lock file as a whole.
if [ -f app/ui/package.json ]; then
  if [ ! -d app/ui/node_modules ] || [ app/ui/package-lock.json -nt app/ui/node_modules/.package-lock.json ]; then
    echo "setup: installing the page's npm packages"
    (cd app/ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
echo "setup: done ($profile)"
