#include "registry.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include <fmt/format.h>

namespace vboxsim {

namespace {

std::mt19937_64& rng() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace

std::string newUuid() {
  std::uniform_int_distribution<int> hex(0, 15);
  std::string out;
  for (int i = 0; i < 32; ++i) {
    int v = hex(rng());
    if (i == 12) v = 4;
    if (i == 16) v = 8 + (v & 3);
    out += "0123456789abcdef"[v];
    if (i == 7 || i == 11 || i == 15 || i == 19) out += '-';
  }
  return out;
}

std::string newMac() {
  std::uniform_int_distribution<int> hex(0, 15);
  std::string out = "080027";
  for (int i = 0; i < 6; ++i) out += "0123456789ABCDEF"[hex(rng())];
  return out;
}

std::string normalizeUuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return "";
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return "";
  }
  return pelira::toLowerAscii(text);
}

Machine* findMachine(SimState& state, std::string_view nameOrUuid) {
  auto uuid = normalizeUuid(nameOrUuid);
  for (auto& m : state.machines) {
    if (!uuid.empty() && m.uuid == uuid) return &m;
  }
  for (auto& m : state.machines) {
    if (!m.inaccessible && m.name == nameOrUuid) return &m;
  }
  return nullptr;
}

Medium* findMediumByUuid(SimState& state, std::string_view text) {
  auto uuid = normalizeUuid(text);
  if (uuid.empty()) return nullptr;
  for (auto& m : state.media) {
    if (m.uuid == uuid) return &m;
  }
  return nullptr;
}

Medium* findMediumByLocation(SimState& state, const HostStyle& host, std::string_view shown) {
  for (auto& m : state.media) {
    if (samePath(host, m.locationShown, shown)) return &m;
  }
  return nullptr;
}

std::vector<const Machine*> machinesUsing(const SimState& state, std::string_view mediumUuid) {
  std::vector<const Machine*> users;
  for (const auto& m : state.machines) {
    for (const auto& a : m.attachments) {
      if (a.mediumUuid == mediumUuid) {
        users.push_back(&m);
        break;
      }
    }
  }
  return users;
}

std::string mediumState(const SimState& state, const Medium& medium) {
  std::error_code ec;
  if (!std::filesystem::exists(medium.locationReal, ec)) return "inaccessible";
  for (const auto* m : machinesUsing(state, medium.uuid)) {
    if (m->state == "running" || m->state == "paused") return "locked write";
  }
  return "created";
}

std::string formatFromExtension(std::string_view path) {
  auto name = shownFileName(path);
  auto dot = name.rfind('.');
  auto ext = dot == std::string::npos ? std::string() : pelira::toLowerAscii(name.substr(dot));
  if (ext == ".vmdk") return "VMDK";
  if (ext == ".vhd") return "VHD";
  return "VDI";
}

void removeTreeForcefully(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!ec) return;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

}  // namespace vboxsim
