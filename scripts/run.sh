#!/usr/bin/env bash
# Fresh machine to a running program: installs packages, builds, starts it. Without
# VirtualBox on this machine it starts the demo, which drives the bundled stand-in.
# Extra arguments go to the program (e.g. --browser, --no-open).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
vboxmanage="${PELIRA_VBOXMANAGE:-/usr/bin/VBoxManage}"
if [ -x "$vboxmanage" ]; then
  exec ./build/src/pelira-console "$@"
fi
echo "VirtualBox not found at $vboxmanage: starting the demo" >&2
exec ./build/src/pelira-console --demo "$@"
