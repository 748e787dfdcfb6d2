#include "image_step_fixture.hpp"
#include "support/unicode.hpp"
#include "support/utf8_fs.hpp"

namespace pelira::testing {

ImageStepTest::ImageStepTest() {
  server.serveDirectory("/iso", serverRoot.path());
}

VmImageOptions ImageStepTest::options() const {
  VmImageOptions o;
  o.Logger = log.logger;
  o.ImageWorkDir = workRoot.file("vmimage");
  o.ImageBaseURL = server.url("/iso");
  o.ManifestName = kManifest;
  o.ImageName = kImage;
  o.DownloadTimeout = Seconds(30);
  return o;
}

void ImageStepTest::publishManifest(const std::string& text) {
  server.serveBytes(isoPath(kManifest), text, "text/plain");
}

void ImageStepTest::publishFile(const std::string& name, const std::string& bytes) {
  writeFile(serverRoot.path() / name, bytes);
}

std::string ImageStepTest::partBytes(int i, std::size_t size) {
  std::string bytes(size, static_cast<char>('a' + i % 26));
  std::string label = "part " + std::to_string(i) + ";";
  bytes.replace(0, std::min(label.size(), size), label.substr(0, size));
  return bytes;
}

std::string ImageStepTest::publishParts(int count, std::size_t partSize) {
  std::string image;
  std::string partLines;
  for (int i = 1; i <= count; ++i) {
    std::string bytes = partBytes(i, partSize);
    image += bytes;
    publishFile(partName(i), bytes);
    partLines += md5Hex(bytes) + "  " + partName(i) + "\n";
  }
  publishManifest(md5Hex(image) + "  " + kImage + "\n" + partLines);
  return image;
}

std::string ImageStepTest::work(const std::string& name) const {
  return pathUtf8(workRoot.path() / "vmimage" / fsPath(name));
}

bool ImageStepTest::workHas(const std::string& name) const {
  return pelira::testing::utf8fs::exists(work(name));
}

}  // namespace pelira::testing
