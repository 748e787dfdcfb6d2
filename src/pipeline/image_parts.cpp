#include "pipeline/image_parts.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "net/part_download.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_sync.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "support/scoped.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;

// A verified part takes its final name only now, so that name always means verified.
Status renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return failf("rename {}: {}", from, systemErrorText(ec));
  return {};
}

// Holds the first error put into it; later ones are dropped without waiting.
class FirstError {
 public:
  void offer(Error error) {
    if (!taken_.exchange(true)) error_.emplace(std::move(error));
  }
  // Only after every offering thread was joined.
  const std::optional<Error>& get() const { return error_; }

 private:
  std::atomic<bool> taken_{false};
  std::optional<Error> error_;
};

// The parts of one run and what the workers share: each worker takes the next part not
// yet taken, so at most as many parts are in work as there are workers.
class PartDownloads {
 public:
  PartDownloads(Logger* logger, const std::vector<manifestEntry>& parts, const std::string& baseURL,
                const std::string& workDir, std::chrono::duration<double> timeout,
                const DownloadSettings& settings)
      : logger_(logger),
        parts_(parts),
        baseURL_(baseURL),
        workDir_(workDir),
        timeout_(timeout),
        settings_(settings),
        paths_(parts.size()) {}

  // Works until every part was taken. A failed part does not stop the others.
  void work() {
    for (std::size_t i = next_++; i < parts_.size(); i = next_++) {
      try {
        fetch(i);
      } catch (const std::exception& e) {
        firstError_.offer(Error(fmt::format("download part {}: {}", parts_[i].Name, e.what())));
      }
    }
  }

  // Only after every worker was joined.
  Result<std::vector<std::string>> result() {
    if (firstError_.get()) return std::unexpected(*firstError_.get());
    return std::move(paths_);
  }

 private:
  void fetch(std::size_t slot) {
    const manifestEntry& part = parts_[slot];
    const int total = static_cast<int>(parts_.size());
    std::string url = imageFileURL(baseURL_, part.Name);
    std::string path = hostpath::join(workDir_, part.Name);
    if (fileExists(path)) {
      auto md5 = fileMD5(path);
      if (md5 && md5Matches(part.MD5, *md5)) {
        int done = ++finished_;
        logStepInfo(logger_, steptag::kVmImage, "part {} already exists, skip download ({}/{})",
                    part.Name, done, total);
        paths_[slot] = path;
        return;
      }
      removeFileQuietly(path);
    }
    logStepInfo(logger_, steptag::kVmImage, "downloading part {}", part.Name);
    const std::string partial = partialPartPath(workDir_, part);
    auto downloaded = downloadPart(
        {.url = url, .partialPath = partial, .expectedMD5 = part.MD5, .timeout = timeout_},
        settings_);
    if (downloaded) downloaded = renameFile(partial, path);
    if (!downloaded) {
      firstError_.offer(
          Error(fmt::format("download part {}: {}", part.Name, downloaded.error().message())));
      return;
    }
    paths_[slot] = path;
    int done = ++finished_;
    logStepInfo(logger_, steptag::kVmImage, "downloaded part {} ({}/{})", part.Name, done, total);
  }

  Logger* logger_;
  const std::vector<manifestEntry>& parts_;
  const std::string& baseURL_;
  const std::string& workDir_;
  std::chrono::duration<double> timeout_;
  const DownloadSettings& settings_;
  std::vector<std::string> paths_;  // each worker writes only the slots it took
  std::atomic<std::size_t> next_{0};
  std::atomic<int> finished_{0};
  FirstError firstError_;
};

}  // namespace

std::string partialPartPath(const std::string& workDir, const manifestEntry& part) {
  // Only the hex digits of the expected MD5: it comes from the server.
  std::string md5;
  for (const char c : part.MD5) {
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) md5 += lower;
  }
  return hostpath::join(workDir, part.Name + "." + md5 + ".partial");
}

void removePartialParts(const std::string& workDir) {
  std::error_code ec;
  std::vector<std::string> partials;
  for (std::filesystem::directory_iterator it(workDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".partial")) partials.push_back(it->path().string());
  }
  for (const auto& path : partials) removeFileQuietly(path);
}

std::string imageFileURL(const std::string& baseURL, const std::string& name) {
  auto end = baseURL.find_last_not_of('/');
  std::string base = end == std::string::npos ? std::string() : baseURL.substr(0, end + 1);
  return base + "/" + name;
}

Result<std::vector<std::string>> downloadPartsConcurrently(
    Logger* logger, const std::vector<manifestEntry>& parts, const std::string& baseURL,
    const std::string& workDir, std::chrono::duration<double> timeout, int limit,
    const DownloadSettings& settings) {
  PartDownloads downloads(logger, parts, baseURL, workDir, timeout, settings);
  const std::size_t workers = std::min<std::size_t>(limit > 0 ? limit : 1, parts.size());
  {
    // This thread is one of the workers, so the parts get done even when no further
    // thread can be started.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        helpers.emplace_back([&downloads] { downloads.work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    downloads.work();
  }  // joins the helpers
  return downloads.result();
}

Status mergeParts(const std::vector<std::string>& partPaths, const std::string& imagePath) {
  auto opened = openGuardedFile(imagePath, "wb");
  if (!opened) return failf("create target image: {}", opened.error().message());
  FilePtr image = std::move(*opened);
  // The system copies the bytes where it can; otherwise one fixed buffer does. stdio's
  // own buffers would only add copies.
  std::setvbuf(image.get(), nullptr, _IONBF, 0);
  auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  for (const auto& partPath : partPaths) {
    FilePtr part(std::fopen(partPath.c_str(), "rb"));
    if (!part) {
      return failf("open part {}: open {}: {}", partPath, partPath, systemErrorText(errno));
    }
    std::setvbuf(part.get(), nullptr, _IONBF, 0);
    auto copied = appendRestOfFile(part.get(), partPath, image.get(), imagePath,
                                   {buffer.get(), kCopyBufferSize});
    if (!copied) return wrap(fmt::format("merge part {}", partPath), copied.error());
    // The disk writes this part while the next one is copied; the final sync waits
    // only for the tail.
    startWriteback(image.get());
  }
  return syncToStableStorage(image.get(), imagePath);
}

}  // namespace pelira
