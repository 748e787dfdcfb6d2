#!/usr/bin/env bash
# Runs the fleet playbook against this machine (connection local) in demo mode, twice: the
# first run installs and registers the node, the second changes nothing.
#   ansible_playbook_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v ansible-playbook >/dev/null || { echo "ansible-playbook is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/inventory.ini" <<INVENTORY
[pelira_nodes]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3
INVENTORY
cat >"$work/vars.json" <<VARS
{
  "pelira_binary_src": "$build/src/pelira-console",
  "pelira_binary_dest": "$work/bin/pelira-console",
  "pelira_app_path": "$work/node/app",
  "pelira_disk_path": "$work/node/vmdata",
  "pelira_disk_size": 20,
  "pelira_demo": true,
  "pelira_become": false,
  "pelira_nodes_file": "$work/pelira-nodes.csv",
  "pelira_environment": {
    "PELIRA_DEMO_DIR": "$work/demo",
    "PELIRA_DEMO_VBOXSIM": "$build/tools/vbox-sim/vbox-sim",
    "PELIRA_DEMO_OVA": "$build/tools/vbox-sim/zrvm1-test.ova"
  }
}
VARS
mkdir -p "$work/bin"

run() {
  ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TEMP="$work/tmp" \
    ANSIBLE_HOME="$work/ansible" \
    ansible-playbook -i "$work/inventory.ini" -e "@$work/vars.json" \
    "$source_dir/deploy/ansible/site.yml" | tee "$work/$1.txt"
}

recap() { grep -E '^localhost +:' "$work/$1.txt"; }

run first
recap first | grep -Eq 'failed=0' || { echo "first run failed"; exit 1; }
recap first | grep -Eq 'changed=[1-9]' || { echo "first run changed nothing"; exit 1; }

export PELIRA_DEMO_DIR="$work/demo" PELIRA_DEMO_VBOXSIM="$build/tools/vbox-sim/vbox-sim" \
  PELIRA_DEMO_OVA="$build/tools/vbox-sim/zrvm1-test.ova"
status=$("$work/bin/pelira-console" status --json --demo --app-path "$work/node/app" 2>/dev/null)
node_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["nodeId"])' "$status")
[ -n "$node_id" ] || { echo "no node id after the install: $status"; exit 1; }
expected="localhost,$node_id,https://www.pelira.cloud/bind?device_id=$node_id"
[ "$(cat "$work/pelira-nodes.csv")" = "$expected" ] || {
  echo "registered: $(cat "$work/pelira-nodes.csv"), expected: $expected"
  exit 1
}

run second
recap second | grep -Eq 'changed=0 .*failed=0' || { echo "second run changed something"; exit 1; }
[ "$(cat "$work/pelira-nodes.csv")" = "$expected" ] || { echo "second run changed the register"; exit 1; }
echo "playbook: installed node $node_id, second run changed nothing"
