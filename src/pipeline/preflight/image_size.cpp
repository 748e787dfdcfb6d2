#include "pipeline/preflight/image_size.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/image_journal.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "platform/host_path.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> sizeOnDisk(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(fsPath(path), ec);
  if (ec) return std::nullopt;
  return size;
}

// What an earlier run left in the image folder (parts, partial parts, the image): it is
// kept or replaced in place, so it needs no new room.
std::uint64_t bytesAlreadyThere(const std::string& imageDir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fsPath(imageDir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeEc;
    if (!it->is_regular_file(sizeEc)) continue;
    const auto size = it->file_size(sizeEc);
    if (!sizeEc) total += size;
  }
  return total;
}

}  // namespace

Result<ImageRoom> imageRoomNeeded(const ImageRoomQuery& query, ImageHostAnswers& host,
                                  const DownloadSettings& settings) {
  auto manifest = host.manifest(query.baseURL, query.manifestName, query.deadline, settings);
  if (!manifest) return std::unexpected(manifest.error());
  if (imageVerifiedWhole(query.imageDir, query.imageName)) return ImageRoom{};

  std::vector<std::string> files;
  if (manifest->Parts.empty()) {
    files.push_back(manifest->Main.Name);
  } else {
    for (const auto& part : manifest->Parts) files.push_back(part.Name);
  }
  // A part the journal of an unfinished image says was verified is never asked for, nor
  // one an older version left under its own name, which it did only once its MD5 matched.
  const auto journal = readImageJournal(
      imageJournalPath(hostpath::join(query.imageDir, query.imageName)), imageIdentity(*manifest));
  auto verifiedSize = [&](std::size_t part) -> std::optional<std::uint64_t> {
    if (!journal || manifest->Parts.empty()) return std::nullopt;
    const auto it = journal->verified.find(part);
    if (it == journal->verified.end()) return std::nullopt;
    return it->second;
  };
  std::uint64_t total = 0;
  std::vector<std::string> ask;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto verified = verifiedSize(i)) {
      total += *verified;
    } else if (auto kept = sizeOnDisk(hostpath::join(query.imageDir, files[i]))) {
      total += *kept;
    } else {
      ask.push_back(files[i]);
    }
  }
  ImageRoom room;
  for (const auto& [name, size] : host.sizes(query.baseURL, ask, query.deadline, settings)) {
    if (size && *size) {
      total += **size;
    } else {
      room.untold.push_back(size ? name : fmt::format("{}（{}）", name, size.error().message()));
    }
  }
  // The parts are written straight into their place in the image: the image is the peak.
  const std::uint64_t peak = total;
  const std::uint64_t kept = bytesAlreadyThere(query.imageDir);
  room.bytes = peak > kept ? peak - kept : 0;
  return room;
}

}  // namespace pelira
