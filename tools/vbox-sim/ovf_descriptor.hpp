#pragma once
// What an OVF descriptor says about its virtual systems, as VirtualBox's importer reads it
// from the CIM items (no VirtualBox-specific machine section needed).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vboxsim {

struct OvfDisk {
  std::string diskId;
  std::string fileHref;  // member of the OVA
  std::string
      format;  // e.g. "http://www.vmware.com/interfaces/specifications/vmdk.html#streamOptimized"
  std::int64_t capacityBytes = 0;
};

struct OvfController {
  std::string instanceId;
  std::string bus;   // "IDE" | "SATA" | "SCSI"
  std::string type;  // "PIIX4" | "AHCI" | "LsiLogic"
};

struct OvfDiskItem {
  size_t disk = 0;        // index into OvfAppliance::disks
  size_t controller = 0;  // index into OvfSystem::controllers
  int channel = 0;        // AddressOnParent
};

struct OvfSystem {
  std::string name;
  std::string osType = "Other";
  std::string description;
  int cpus = 1;
  std::int64_t memoryMb = 512;
  std::vector<OvfController> controllers;
  std::vector<OvfDiskItem> diskItems;
  std::vector<std::string> nics;  // connection, e.g. "NAT"
};

struct OvfAppliance {
  std::vector<OvfDisk> disks;
  std::vector<OvfSystem> systems;
};

// Parses an OVF 1.x/2.x descriptor; fails on malformed XML or dangling references.
pelira::Result<OvfAppliance> parseOvf(std::string_view xml);

}  // namespace vboxsim
