#include "ova_package.hpp"

#include <charconv>
#include <cstring>
#include <fstream>

namespace vboxsim {

namespace {

constexpr std::uint64_t kBlock = 512;

std::uint64_t parseOctal(const char* field, size_t len) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = field[i];
    if (c == '\0' || c == ' ') {
      if (v != 0) break;
      continue;
    }
    if (c < '0' || c > '7') break;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string cString(const char* field, size_t len) {
  return std::string(field, strnlen(field, len));
}

// "path" from a pax extended header body ("<len> key=value\n" records).
std::string paxPath(const std::string& body) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t space = body.find(' ', pos);
    if (space == std::string::npos) break;
    size_t len = 0;
    auto [end, ec] = std::from_chars(body.data() + pos, body.data() + space, len);
    if (ec != std::errc() || end != body.data() + space) break;
    if (len <= space - pos + 1 || pos + len > body.size()) break;
    std::string record = body.substr(space + 1, pos + len - space - 2);
    if (record.starts_with("path=")) return record.substr(5);
    pos += len;
  }
  return "";
}

}  // namespace

pelira::Result<OvaPackage> OvaPackage::open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pelira::failf("cannot open '{}'", path.string());
  OvaPackage package;
  package.path_ = path;
  std::string pendingName;
  std::uint64_t offset = 0;
  char header[kBlock];
  for (;;) {
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(header, kBlock)) break;
    bool zero = true;
    for (char c : header) {
      if (c != 0) {
        zero = false;
        break;
      }
    }
    if (zero) break;
    if (std::memcmp(header + 257, "ustar", 5) != 0) {
      return pelira::failf("'{}' is not a tar archive", path.string());
    }
    std::uint64_t size = parseOctal(header + 124, 12);
    char type = header[156];
    std::uint64_t dataOffset = offset + kBlock;
    std::string name = cString(header, 100);
    std::string prefix = cString(header + 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;

    if (type == 'x' || type == 'L') {
      std::string body(size, '\0');
      in.seekg(static_cast<std::streamoff>(dataOffset));
      in.read(body.data(), static_cast<std::streamsize>(size));
      pendingName = type == 'x' ? paxPath(body) : cString(body.data(), body.size());
    } else if (type == '0' || type == '\0') {
      if (!pendingName.empty()) name = pendingName;
      pendingName.clear();
      if (name.starts_with("./")) name = name.substr(2);
      package.members_.push_back({name, dataOffset, size});
    } else {
      pendingName.clear();
    }
    offset = dataOffset + (size + kBlock - 1) / kBlock * kBlock;
  }
  if (package.members_.empty()) return pelira::failf("'{}' holds no files", path.string());
  return package;
}

const OvaMember* OvaPackage::descriptor() const {
  for (const auto& m : members_) {
    if (m.name.size() > 4 && m.name.ends_with(".ovf")) return &m;
  }
  return nullptr;
}

const OvaMember* OvaPackage::find(const std::string& name) const {
  for (const auto& m : members_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

pelira::Result<std::string> OvaPackage::read(const OvaMember& member) const {
  std::ifstream in(path_, std::ios::binary);
  std::string data(member.size, '\0');
  in.seekg(static_cast<std::streamoff>(member.offset));
  if (!in.read(data.data(), static_cast<std::streamsize>(member.size))) {
    return pelira::failf("cannot read '{}' from the archive", member.name);
  }
  return data;
}

pelira::Status OvaPackage::extract(const OvaMember& member,
                                   const std::filesystem::path& target) const {
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(member.offset));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!in || !out) return pelira::failf("cannot copy '{}' to '{}'", member.name, target.string());
  std::vector<char> buffer(1 << 16);
  std::uint64_t left = member.size;
  while (left > 0) {
    auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), chunk)) return pelira::failf("'{}' is truncated", member.name);
    out.write(buffer.data(), chunk);
    left -= static_cast<std::uint64_t>(chunk);
  }
  if (!out) return pelira::failf("cannot write '{}'", target.string());
  return {};
}

}  // namespace vboxsim
