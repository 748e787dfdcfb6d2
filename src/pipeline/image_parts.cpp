#include "pipeline/image_parts.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "net/part_download.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/file_sync.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "platform/md5_digest.hpp"
#include "support/scoped.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// A verified part takes its final name only now, so that name always means verified.
Status renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(fsPath(from), fsPath(to), ec);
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
                const DownloadSettings& settings, DownloadProgress* progress)
      : logger_(logger),
        parts_(parts),
        baseURL_(baseURL),
        workDir_(workDir),
        timeout_(timeout),
        settings_(settings),
        progress_(progress),
        paths_(parts.size()) {}
  PartDownloads(const PartDownloads&) = delete;
  PartDownloads& operator=(const PartDownloads&) = delete;

  // Works until every part was taken, or stop(). A failed part does not stop the others.
  void work() {
    for (std::size_t i = next_++; i < parts_.size() && !stopped_; i = next_++) {
      try {
        fetch(i);
      } catch (const std::exception& e) {
        firstError_.offer(Error(fmt::format("download part {}: {}", parts_[i].Name, e.what())));
      }
      settle(i);
    }
  }

  // Only after every worker was joined.
  void removeVerifiedParts() const {
    for (const auto& path : paths_) {
      if (!path.empty()) removeFileQuietly(path);
    }
  }

  // No further part is started; the ones in work finish.
  void stop() { stopped_ = true; }

  // Blocks until part `slot` is verified (its path) or has failed (nullopt).
  std::optional<std::string> waitFor(std::size_t slot) {
    std::unique_lock lock(mu_);
    settledCv_.wait(lock, [&] { return settled_[slot]; });
    if (paths_[slot].empty()) return std::nullopt;
    return paths_[slot];
  }

  // Only after every worker was joined.
  const std::optional<Error>& firstError() const { return firstError_.get(); }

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
        countAsDone(slot, path);
        paths_[slot] = path;
        return;
      }
      removeFileQuietly(path);
    }
    logStepInfo(logger_, steptag::kVmImage, "downloading part {}", part.Name);
    const std::string partial = partialPartPath(workDir_, part);
    auto downloaded = downloadPart(
        {.url = url, .partialPath = partial, .expectedMD5 = part.MD5, .timeout = timeout_},
        progress_ ? watchedBy(settings_, *progress_, slot) : settings_);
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

  void countAsDone(std::size_t slot, const std::string& path) {
    if (!progress_) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(fsPath(path), ec);
    if (ec) return;
    progress_->setTotal(slot, size);
    progress_->setBytes(slot, size);
  }

  void settle(std::size_t slot) {
    {
      std::lock_guard lock(mu_);
      settled_[slot] = true;
    }
    settledCv_.notify_all();
  }

  Logger* logger_;
  const std::vector<manifestEntry>& parts_;
  const std::string& baseURL_;
  const std::string& workDir_;
  std::chrono::duration<double> timeout_;
  const DownloadSettings& settings_;
  DownloadProgress* progress_;
  std::vector<std::string> paths_;  // each worker writes only the slots it took
  std::mutex mu_;
  std::condition_variable settledCv_;
  std::vector<bool> settled_ = std::vector<bool>(parts_.size());  // under mu_
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> next_{0};
  std::atomic<int> finished_{0};
  FirstError firstError_;
};

// The image written part after part and hashed in the same pass, so each byte is read
// once; synced to stable storage once, at the end.
class ImageMerger {
 public:
  static Result<ImageMerger> create(const std::string& imagePath) {
    auto opened = openGuardedFile(imagePath, "wb");
    if (!opened) return failf("create target image: {}", opened.error().message());
    // One fixed buffer is the only copy; stdio's own would add another.
    std::setvbuf(opened->get(), nullptr, _IONBF, 0);
    return ImageMerger(imagePath, std::move(*opened));
  }

  Status append(const std::string& partPath) {
    FilePtr part(openFileUtf8(partPath, "rb"));
    if (!part) {
      return failf("open part {}: open {}: {}", partPath, partPath, systemErrorText(errno));
    }
    std::setvbuf(part.get(), nullptr, _IONBF, 0);
    for (;;) {
      const std::size_t n = std::fread(buffer_.get(), 1, kCopyBufferSize, part.get());
      if (n > 0) {
        digest_->update(buffer_.get(), n);
        if (std::fwrite(buffer_.get(), 1, n, image_.get()) != n) {
          return failf("merge part {}: write {}: {}", partPath, path_, systemErrorText(errno));
        }
      }
      if (n < kCopyBufferSize) {
        if (std::ferror(part.get())) {
          return failf("merge part {}: read {}: {}", partPath, partPath, systemErrorText(errno));
        }
        break;
      }
    }
    // The disk writes this part while the next one is copied; the final sync waits
    // only for the tail.
    startWriteback(image_.get());
    return {};
  }

  // The image's MD5 once it is on stable storage.
  Result<std::string> finish() {
    if (auto synced = syncToStableStorage(image_.get(), path_); !synced) {
      return std::unexpected(synced.error());
    }
    return digest_->finishHex();
  }

 private:
  ImageMerger(std::string path, FilePtr image) : path_(std::move(path)), image_(std::move(image)) {}

  std::string path_;
  FilePtr image_;
  std::unique_ptr<Md5Digest> digest_ = std::make_unique<Md5Digest>();
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kCopyBufferSize);
};

// Merges the parts in their order, each as soon as it is verified. The image's MD5, or
// nullopt when a part failed (the downloads know why).
Result<std::optional<std::string>> mergeInOrder(PartDownloads& downloads, std::size_t count,
                                                const std::string& imagePath) {
  auto image = ImageMerger::create(imagePath);
  if (!image) return std::unexpected(image.error());
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = downloads.waitFor(i);
    if (!path) return std::nullopt;
    if (auto appended = image->append(*path); !appended) return std::unexpected(appended.error());
  }
  auto md5 = image->finish();
  if (!md5) return std::unexpected(md5.error());
  return *md5;
}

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
  for (std::filesystem::directory_iterator it(fsPath(workDir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = pathUtf8(it->path().filename());
    if (name.ends_with(".partial")) partials.push_back(pathUtf8(it->path()));
  }
  for (const auto& path : partials) removeFileQuietly(path);
}

std::string imageFileURL(const std::string& baseURL, const std::string& name) {
  auto end = baseURL.find_last_not_of('/');
  std::string base = end == std::string::npos ? std::string() : baseURL.substr(0, end + 1);
  return base + "/" + name;
}

Result<std::string> downloadAndMergeParts(const PartsFetch& fetch) {
  PartDownloads downloads(fetch.logger, fetch.parts, fetch.baseURL, fetch.workDir, fetch.timeout,
                          fetch.settings, fetch.progress);
  Result<std::optional<std::string>> merged = std::nullopt;
  {
    // This thread merges while the workers download; when no worker can be started it
    // downloads everything itself first.
    const std::size_t workers = std::min<std::size_t>(fetch.limit > 0 ? fetch.limit : 1,
                                                      std::max<std::size_t>(fetch.parts.size(), 1));
    std::vector<std::jthread> helpers;
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        helpers.emplace_back([&downloads] { downloads.work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (helpers.empty()) downloads.work();
    merged = mergeInOrder(downloads, fetch.parts.size(), fetch.imagePath);
    if (!merged) downloads.stop();
  }  // joins the helpers
  if (!merged || !*merged) removeFileQuietly(fetch.imagePath);
  if (!merged) {
    downloads.removeVerifiedParts();
    return std::unexpected(merged.error());
  }
  if (const auto& failed = downloads.firstError()) return std::unexpected(*failed);
  return **merged;
}

Status mergeParts(const std::vector<std::string>& partPaths, const std::string& imagePath) {
  auto image = ImageMerger::create(imagePath);
  if (!image) return std::unexpected(image.error());
  for (const auto& partPath : partPaths) {
    if (auto appended = image->append(partPath); !appended) return appended;
  }
  auto md5 = image->finish();
  if (!md5) return std::unexpected(md5.error());
  return {};
}

}  // namespace pelira
