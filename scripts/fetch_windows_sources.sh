#!/usr/bin/env bash
# Upstream sources the Windows build compiles itself (no mingw build of them is packaged):
# cpp-httplib (header-only upstream) and libqrencode. They come from Debian's source
# archive through a private apt configuration (the machine's own sources stay untouched)
# and are checked against pinned SHA-256 sums before anything unpacks them.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=.deps/sources
mkdir -p "$dest"

declare -A files=(
  [cpp-httplib_0.11.4+ds.orig.tar.xz]=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
  [qrencode_4.1.1.orig.tar.bz2]=e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923
)
declare -A packages=(
  [cpp-httplib_0.11.4+ds.orig.tar.xz]=cpp-httplib=0.11.4+ds-1+deb12u1
  [qrencode_4.1.1.orig.tar.bz2]=qrencode=4.1.1-1
)

verified() { [ -f "$dest/$1" ] && echo "${files[$1]}  $dest/$1" | sha256sum -c --quiet - 2>/dev/null; }

missing=()
for f in "${!files[@]}"; do verified "$f" || missing+=("$f"); done
[ ${#missing[@]} -eq 0 ] && exit 0

apt_dir=$(mktemp -d)
trap 'rm -rf "$apt_dir"' EXIT
mkdir -p "$apt_dir/lists/partial" "$apt_dir/get"
cat >"$apt_dir/src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/src.sources" -o Dir::Etc::sourceparts=-
             -o "Dir::State::lists=$apt_dir/lists" -o APT::Get::List-Cleanup=0
             -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -q >/dev/null
for f in "${missing[@]}"; do
  # The packaging part of a source package may be missing from the mirror; only the
  # upstream tarball is needed, and its sum decides.
  (cd "$apt_dir/get" && apt-get "${apt_options[@]}" source --download-only -q "${packages[$f]}" \
    >/dev/null 2>&1 || true)
  if [ ! -f "$apt_dir/get/$f" ]; then
    echo "fetch_windows_sources: could not download $f" >&2
    exit 1
  fi
  mv "$apt_dir/get/$f" "$dest/$f"
  if ! verified "$f"; then
    echo "fetch_windows_sources: $f does not match its pinned SHA-256" >&2
    rm -f "$dest/$f"
    exit 1
  fi
done
