#include "demo/demo_image.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "pipeline/step_helpers.hpp"
#include "platform/host_path.hpp"

namespace pelira {

namespace {

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Status writeIfChanged(const std::string& path, std::string_view bytes) {
  if (readFileIfExists(path) == bytes) return {};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return failf("write {}", path);
  return {};
}

}  // namespace

Status writeDemoImage(const std::string& ovaPath, const std::string& dir,
                      const std::string& imageName, const std::string& manifestName, int parts) {
  // The demo appliance is a few kilobytes, so reading it whole is fine here.
  std::string image = readFileIfExists(ovaPath);
  if (image.empty()) return failf("demo appliance {} is missing or empty", ovaPath);
  if (auto made = ensureDirExists(dir); !made) return made;

  std::string manifest = md5Hex(image) + " " + imageName + "\n";
  const std::size_t partSize = (image.size() + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    std::string_view part =
        std::string_view(image).substr(std::min(image.size(), i * partSize), partSize);
    std::string name = fmt::format("{}.{}", imageName, i + 1);
    if (auto w = writeIfChanged(hostpath::join(dir, name), part); !w) return w;
    manifest += md5Hex(part) + " " + name + "\n";
  }
  return writeIfChanged(hostpath::join(dir, manifestName), manifest);
}

}  // namespace pelira
