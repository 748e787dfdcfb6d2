#include "ovf_descriptor.hpp"

#include <cctype>
#include <map>

#include "mini_xml.hpp"

namespace vboxsim {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::int64_t toInt(std::string_view s, std::int64_t fallback) {
  try {
    return std::stoll(trim(s));
  } catch (...) {
    return fallback;
  }
}

// Multiplier of "byte", "byte * 2^20", "MegaBytes", "GigaBytes"…
std::int64_t unitBytes(std::string_view units) {
  std::string u = trim(units);
  if (u.empty() || u == "byte" || u == "bytes") return 1;
  if (u == "KiloBytes" || u == "KB") return 1LL << 10;
  if (u == "MegaBytes" || u == "MB") return 1LL << 20;
  if (u == "GigaBytes" || u == "GB") return 1LL << 30;
  auto caret = u.find('^');
  if (caret != std::string::npos) return 1LL << toInt(u.substr(caret + 1), 0);
  return 1;
}

// CIM operating system ids that VirtualBox maps to its own types.
std::string osTypeFromCim(std::int64_t id) {
  static const std::map<std::int64_t, std::string> kTypes{
      {93, "Ubuntu"},    {94, "Ubuntu_64"},   {95, "Debian"},    {96, "Debian_64"},
      {36, "Linux"},     {101, "Linux26_64"}, {100, "Linux26"},  {79, "RedHat"},
      {80, "RedHat_64"}, {1, "Other"},        {102, "Other_64"},
  };
  auto it = kTypes.find(id);
  return it == kTypes.end() ? "Other" : it->second;
}

}  // namespace

pelira::Result<OvfAppliance> parseOvf(std::string_view text) {
  auto doc = xml::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const xml::Element& envelope = **doc;
  if (envelope.localName() != "Envelope") return pelira::fail("the OVF has no Envelope element");

  OvfAppliance appliance;
  std::map<std::string, std::string> files;  // id -> href
  if (const auto* refs = envelope.child("References")) {
    for (const auto* f : refs->childrenNamed("File"))
      files[f->attribute("id")] = f->attribute("href");
  }
  if (const auto* section = envelope.child("DiskSection")) {
    for (const auto* d : section->childrenNamed("Disk")) {
      OvfDisk disk;
      disk.diskId = d->attribute("diskId");
      auto ref = d->attribute("fileRef");
      if (!files.contains(ref)) {
        return pelira::failf("disk '{}' refers to unknown file '{}'", disk.diskId, ref);
      }
      disk.fileHref = files[ref];
      disk.format = d->attribute("format");
      disk.capacityBytes =
          toInt(d->attribute("capacity"), 0) * unitBytes(d->attribute("capacityAllocationUnits"));
      appliance.disks.push_back(disk);
    }
  }

  std::vector<const xml::Element*> systems = envelope.childrenNamed("VirtualSystem");
  if (const auto* collection = envelope.child("VirtualSystemCollection")) {
    for (const auto* s : collection->childrenNamed("VirtualSystem")) systems.push_back(s);
  }
  for (const auto* vs : systems) {
    OvfSystem sys;
    sys.name = vs->attribute("id");
    if (sys.name.empty()) sys.name = trim(vs->childText("Name"));
    if (const auto* os = vs->child("OperatingSystemSection")) {
      std::string vboxType = trim(os->childText("OSType"));
      if (vboxType.empty()) vboxType = os->attribute("OSType");
      sys.osType = vboxType.empty() ? osTypeFromCim(toInt(os->attribute("id"), 1)) : vboxType;
    }
    if (const auto* annotation = vs->child("AnnotationSection")) {
      sys.description = trim(annotation->childText("Annotation"));
    }
    const auto* hardware = vs->child("VirtualHardwareSection");
    if (hardware == nullptr) return pelira::failf("virtual system '{}' has no hardware", sys.name);
    struct PendingDisk {
      std::string hostResource;
      std::string parent;
      int channel;
    };
    std::vector<PendingDisk> pendingDisks;
    for (const auto* item : hardware->childrenNamed("Item")) {
      auto type = toInt(item->childText("ResourceType"), 0);
      auto subType = trim(item->childText("ResourceSubType"));
      switch (type) {
        case 3:
          sys.cpus = static_cast<int>(toInt(item->childText("VirtualQuantity"), 1));
          break;
        case 4: {
          auto bytes = toInt(item->childText("VirtualQuantity"), 0) *
                       unitBytes(item->childText("AllocationUnits"));
          sys.memoryMb = bytes >> 20;
          break;
        }
        case 5:
          sys.controllers.push_back(
              {trim(item->childText("InstanceID")), "IDE", subType.empty() ? "PIIX4" : subType});
          break;
        case 6:
          sys.controllers.push_back({trim(item->childText("InstanceID")), "SCSI",
                                     subType.empty() ? "LsiLogic" : subType});
          break;
        case 20:
          sys.controllers.push_back({trim(item->childText("InstanceID")), "SATA", "AHCI"});
          break;
        case 10:
          sys.nics.push_back(trim(item->childText("Connection")));
          break;
        case 17:
          pendingDisks.push_back({trim(item->childText("HostResource")),
                                  trim(item->childText("Parent")),
                                  static_cast<int>(toInt(item->childText("AddressOnParent"), 0))});
          break;
        default:
          break;
      }
    }
    for (const auto& p : pendingDisks) {
      auto slash = p.hostResource.rfind('/');
      auto diskId = slash == std::string::npos ? p.hostResource : p.hostResource.substr(slash + 1);
      OvfDiskItem item;
      bool foundDisk = false;
      for (size_t i = 0; i < appliance.disks.size(); ++i) {
        if (appliance.disks[i].diskId == diskId) {
          item.disk = i;
          foundDisk = true;
        }
      }
      if (!foundDisk) return pelira::failf("hard disk item refers to unknown disk '{}'", diskId);
      bool foundController = false;
      for (size_t i = 0; i < sys.controllers.size(); ++i) {
        if (sys.controllers[i].instanceId == p.parent) {
          item.controller = i;
          foundController = true;
        }
      }
      if (!foundController) {
        return pelira::failf("hard disk '{}' has no controller '{}'", diskId, p.parent);
      }
      item.channel = p.channel;
      sys.diskItems.push_back(item);
    }
    appliance.systems.push_back(std::move(sys));
  }
  if (appliance.systems.empty()) return pelira::fail("the OVF describes no virtual system");
  return appliance;
}

}  // namespace vboxsim
