#!/bin/bash
# Sets up a freshly imported edge-node guest, once: points the network settings at the
# first physical card, stores the node identifier, starts the node's services and leaves
# the marker by which the installer knows the guest is ready. It carries on past failing
# commands so that one broken piece still leaves the rest of the guest set up; the log
# shows what failed.

NODEID=__NODEID__
INIT_DONE_MARK_FILE="/etc/.win-vm-init-done"
NODE_ID_FILE="/etc/.zorvane-id"
NETWORK_SCRIPTS_DIR="/etc/sysconfig/network-scripts"

# One line: time|level|message. The level carries terminal colours as real escape bytes.
log() {
  local level="$1"
  shift
  printf '%s|%b|%s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$level" "$*"
}

log_info() {
  log "\033[0;32mINFO\033[0m" "$@"
}

log_warn() {
  log "\033[0;33mWARN\033[0m" "$@"
}

log_error() {
  log "\033[0;31mERROR\033[0m" "$@"
}

# Cards that sit on real hardware: every name in /sys/class/net that is not also a
# virtual one (the virtual list goes in twice, so its names never occur just once).
get_physical_nics() {
  {
    ls /sys/class/net 2>/dev/null
    ls /sys/devices/virtual/net 2>/dev/null
    ls /sys/devices/virtual/net 2>/dev/null
  } | LC_ALL=C sort | uniq -u
}

# The first physical card with a cable plugged in, else the first physical card.
get_nic() {
  local nics nic carrier
  nics=$(get_physical_nics)
  for nic in $nics; do
    if [ -f "/sys/class/net/$nic/carrier" ]; then
      carrier=$(cat "/sys/class/net/$nic/carrier" 2>/dev/null)
      if [[ "$carrier" =~ ^[0-9]+$ ]] && [ $((10#$carrier)) -ne 0 ]; then
        echo "$nic"
        return 0
      fi
    fi
  done
  for nic in $nics; do
    echo "$nic"
    return 0
  done
  echo ""
}

# The image ships settings for eth0; the guest names its card after the bus slot, so the
# settings move to that name and take the card's address.
fix_nic_config() {
  local nic mac config
  nic=$(get_nic)
  if [ -z "$nic" ]; then
    log_error "no physical nic found"
    return 1
  fi
  log_info "found physical nic: $nic"

  mac=$(ip link show "$nic" 2>/dev/null | grep -Po '(?<=ether )[0-9a-fA-F:]+' | head -n 1)
  if [ -z "$mac" ]; then
    log_error "failed to get mac address of $nic"
    return 1
  fi
  log_info "mac address of $nic: $mac"

  if [ ! -f "$NETWORK_SCRIPTS_DIR/ifcfg-eth0" ]; then
    log_error "$NETWORK_SCRIPTS_DIR/ifcfg-eth0 not found"
    return 1
  fi
  config="$NETWORK_SCRIPTS_DIR/ifcfg-$nic"
  mv "$NETWORK_SCRIPTS_DIR/ifcfg-eth0" "$config"
  sed -i \
    -e "s/DEVICE='eth0'/DEVICE='$nic'/" \
    -e "s/NAME='eth0'/NAME='$nic'/" \
    -e "s/HWADDR=.*/HWADDR=$mac/" \
    "$config"
  systemctl restart NetworkManager
  log_info "updated config file: ifcfg-$nic"
}

if [ -f "$INIT_DONE_MARK_FILE" ]; then
  log_info "init done"
  exit 0
fi

fix_nic_config

log_info "write nodeId to $NODE_ID_FILE: $NODEID"
printf '%s\n' "$NODEID" >"$NODE_ID_FILE"

log_info "start and enable zorvaned service"
systemctl start zorvaned
systemctl enable zorvaned

log_info "start and enable console service"
systemctl start console
systemctl enable console

log_info "create init done mark file: $INIT_DONE_MARK_FILE"
touch "$INIT_DONE_MARK_FILE"
log_info "init done"

# Renamed last, so the marker already exists if the move fails and the installer asks.
log_info "rename self to $(basename "$0")-done"
mv "$0" "$0-done"
