#pragma once
// What the simulated VirtualBox knows: registered machines and the media registry.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboxsim {

inline constexpr int kNetworkCards = 8;

struct NetworkCard {
  std::string attachment = "none";  // none, null, nat, bridged, intnet, hostonly, natnetwork
  std::string bridgeAdapter;
  std::string mac;  // 12 upper-case hex digits
  bool cableConnected = true;
  std::string type = "82540EM";
};

struct StorageController {
  std::string name;  // "SATA"
  std::string bus;   // "IDE" | "SATA"
  std::string type;  // "PIIX4" | "IntelAhci"
  int portCount = 1;
  int maxPortCount = 30;
};

struct Attachment {
  std::string controller;
  int port = 0;
  int device = 0;
  std::string mediumUuid;
};

struct Machine {
  std::string uuid;
  std::string name;
  std::string osType = "Ubuntu_64";
  bool inaccessible = false;
  std::string folderShown;  // <basefolder>/<name>
  std::string folderReal;
  std::string settingsShown;  // <folder>/<name>.vbox
  std::string settingsReal;
  int cpus = 1;
  std::int64_t memoryMb = 1024;
  std::string description;

  std::string state = "poweroff";  // short state name
  std::int64_t stateChangeMs = 0;
  std::int64_t startedAtMs = 0;      // last power-on, 0 while off
  std::int64_t acpiPressedAtMs = 0;  // pending power-button press, 0 when none
  std::int64_t unlockUntilMs = 0;    // session still being unlocked until then
  bool additionsReported = false;    // the additions' version property is stored

  std::vector<StorageController> controllers;
  std::vector<Attachment> attachments;
  std::vector<NetworkCard> nics = std::vector<NetworkCard>(kNetworkCards);
};

struct Medium {
  std::string uuid;
  std::string locationShown;
  std::string locationReal;
  std::string format = "VDI";  // VDI, VMDK, VHD
  std::string variant = "Standard";
  std::int64_t capacityMb = 0;
};

struct SimState {
  std::vector<Machine> machines;
  std::vector<Medium> media;
};

void to_json(nlohmann::json& j, const NetworkCard& v);
void from_json(const nlohmann::json& j, NetworkCard& v);
void to_json(nlohmann::json& j, const StorageController& v);
void from_json(const nlohmann::json& j, StorageController& v);
void to_json(nlohmann::json& j, const Attachment& v);
void from_json(const nlohmann::json& j, Attachment& v);
void to_json(nlohmann::json& j, const Machine& v);
void from_json(const nlohmann::json& j, Machine& v);
void to_json(nlohmann::json& j, const Medium& v);
void from_json(const nlohmann::json& j, Medium& v);
void to_json(nlohmann::json& j, const SimState& v);
void from_json(const nlohmann::json& j, SimState& v);

}  // namespace vboxsim
