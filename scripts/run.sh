#!/usr/bin/env bash
# Fresh machine to a running program: installs packages, builds, starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
exec ./build/src/pelira-console "$@"
