#!/usr/bin/env bash
# Fresh machine to green: installs packages, builds, runs every test.
#   scripts/test.sh            default build, then the Windows build (tests under Wine)
#   PELIRA_SANITIZERS=1 ...    also the address+undefined and thread sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

run_suite() {
  local preset="$1"
  bash scripts/build.sh "$preset"
  # Jobs and the per-test time limit come from the preset, so a bare
  # `ctest --preset <name>` runs the same way.
  ctest --preset "$preset"
}

run_suite default
# The Windows build, its tests under Wine; its demo drives the default build's vbox-sim.
run_suite windows
if [ "${PELIRA_SANITIZERS:-0}" = 1 ]; then
  run_suite asan
  run_suite tsan
fi
