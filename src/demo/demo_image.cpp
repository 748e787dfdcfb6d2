#include "demo/demo_image.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pipeline/step_helpers.hpp"
#include "platform/host_path.hpp"
#include "platform/md5_digest.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

Result<std::string> md5Of(std::string_view bytes) {
  return md5Hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Status writeIfChanged(const std::string& path, std::string_view bytes) {
  if (readFileIfExists(path) == bytes) return {};
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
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

  auto imageMd5 = md5Of(image);
  if (!imageMd5) return std::unexpected(imageMd5.error());
  std::string manifest = *imageMd5 + " " + imageName + "\n";
  const std::size_t partSize = (image.size() + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    std::string_view part =
        std::string_view(image).substr(std::min(image.size(), i * partSize), partSize);
    std::string name = fmt::format("{}.{}", imageName, i + 1);
    if (auto w = writeIfChanged(hostpath::join(dir, name), part); !w) return w;
    auto partMd5 = md5Of(part);
    if (!partMd5) return std::unexpected(partMd5.error());
    manifest += *partMd5 + " " + name + "\n";
  }
  return writeIfChanged(hostpath::join(dir, manifestName), manifest);
}

}  // namespace pelira
