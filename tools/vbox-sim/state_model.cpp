#include "state_model.hpp"

namespace vboxsim {

// Absent keys keep their defaults, so older state files still load.
#define SIM_PUT(field) j[#field] = v.field
#define SIM_GET(field) v.field = j.value(#field, v.field)

void to_json(nlohmann::json& j, const NetworkCard& v) {
  SIM_PUT(attachment);
  SIM_PUT(bridgeAdapter);
  SIM_PUT(mac);
  SIM_PUT(cableConnected);
  SIM_PUT(type);
}
void from_json(const nlohmann::json& j, NetworkCard& v) {
  SIM_GET(attachment);
  SIM_GET(bridgeAdapter);
  SIM_GET(mac);
  SIM_GET(cableConnected);
  SIM_GET(type);
}

void to_json(nlohmann::json& j, const StorageController& v) {
  SIM_PUT(name);
  SIM_PUT(bus);
  SIM_PUT(type);
  SIM_PUT(portCount);
  SIM_PUT(maxPortCount);
}
void from_json(const nlohmann::json& j, StorageController& v) {
  SIM_GET(name);
  SIM_GET(bus);
  SIM_GET(type);
  SIM_GET(portCount);
  SIM_GET(maxPortCount);
}

void to_json(nlohmann::json& j, const Attachment& v) {
  SIM_PUT(controller);
  SIM_PUT(port);
  SIM_PUT(device);
  SIM_PUT(mediumUuid);
}
void from_json(const nlohmann::json& j, Attachment& v) {
  SIM_GET(controller);
  SIM_GET(port);
  SIM_GET(device);
  SIM_GET(mediumUuid);
}

void to_json(nlohmann::json& j, const Machine& v) {
  SIM_PUT(uuid);
  SIM_PUT(name);
  SIM_PUT(osType);
  SIM_PUT(inaccessible);
  SIM_PUT(folderShown);
  SIM_PUT(folderReal);
  SIM_PUT(settingsShown);
  SIM_PUT(settingsReal);
  SIM_PUT(cpus);
  SIM_PUT(memoryMb);
  SIM_PUT(description);
  SIM_PUT(state);
  SIM_PUT(stateChangeMs);
  SIM_PUT(startedAtMs);
  SIM_PUT(acpiPressedAtMs);
  SIM_PUT(unlockUntilMs);
  SIM_PUT(additionsReported);
  SIM_PUT(controllers);
  SIM_PUT(attachments);
  SIM_PUT(nics);
}
void from_json(const nlohmann::json& j, Machine& v) {
  SIM_GET(uuid);
  SIM_GET(name);
  SIM_GET(osType);
  SIM_GET(inaccessible);
  SIM_GET(folderShown);
  SIM_GET(folderReal);
  SIM_GET(settingsShown);
  SIM_GET(settingsReal);
  SIM_GET(cpus);
  SIM_GET(memoryMb);
  SIM_GET(description);
  SIM_GET(state);
  SIM_GET(stateChangeMs);
  SIM_GET(startedAtMs);
  SIM_GET(acpiPressedAtMs);
  SIM_GET(unlockUntilMs);
  SIM_GET(additionsReported);
  SIM_GET(controllers);
  SIM_GET(attachments);
  SIM_GET(nics);
  v.nics.resize(kNetworkCards);
}

void to_json(nlohmann::json& j, const Medium& v) {
  SIM_PUT(uuid);
  SIM_PUT(locationShown);
  SIM_PUT(locationReal);
  SIM_PUT(format);
  SIM_PUT(variant);
  SIM_PUT(capacityMb);
}
void from_json(const nlohmann::json& j, Medium& v) {
  SIM_GET(uuid);
  SIM_GET(locationShown);
  SIM_GET(locationReal);
  SIM_GET(format);
  SIM_GET(variant);
  SIM_GET(capacityMb);
}

void to_json(nlohmann::json& j, const SimState& v) {
  SIM_PUT(machines);
  SIM_PUT(media);
}
void from_json(const nlohmann::json& j, SimState& v) {
  SIM_GET(machines);
  SIM_GET(media);
}

#undef SIM_PUT
#undef SIM_GET

}  // namespace vboxsim
