#!/usr/bin/env bash
# Installs every system package the build, the tests and the demo need.
# Idempotent: only missing packages are fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev libcpp-httplib-dev
  libqrencode-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils imagemagick fonts-noto-cjk python3 libxtst6
  chromium zbar-tools unzip ansible-core
  iproute2 util-linux procps systemd
  nodejs npm
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
  osslsigncode openssl  # Authenticode signing of the Windows exe, and the test's throw-away certificates
  locales  # the zh_CN definition that the Windows suite runs Wine in (built with localedef)
)

missing=()
for p in "${packages[@]}"; do
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then
    # A machine may already carry its own Node.js; use it when present.
    command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Sources the Windows build compiles itself.
bash "$(dirname "$0")/fetch_windows_sources.sh"
