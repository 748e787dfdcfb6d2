#include "pipeline/image_parts.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "net/part_download.hpp"
#include "pipeline/image_journal.hpp"
#include "pipeline/image_part_region.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/md5_digest.hpp"
#include "platform/positioned_file.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::size_t kHashBufferSize = 1024 * 1024;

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

// What the workers share: each takes the next part not yet taken, so at most as many
// parts are in work as there are workers.
class PartDownloads {
 public:
  PartDownloads(const PartsFetch& fetch, PositionedFile& image, ImageJournal& journal,
                PartBoard& board)
      : fetch_(fetch), image_(image), journal_(journal), board_(board) {}
  PartDownloads(const PartDownloads&) = delete;
  PartDownloads& operator=(const PartDownloads&) = delete;

  // Works until every part was taken, or stop(). A failed part does not stop the others.
  void work() {
    const auto& parts = fetch_.manifest.Parts;
    for (std::size_t i = next_++; i < parts.size() && !stopped_; i = next_++) {
      bool verified = false;
      try {
        verified = fetch(i);
      } catch (const std::exception& e) {
        firstError_.offer(Error(fmt::format("download part {}: {}", parts[i].Name, e.what())));
      }
      board_.settle(i, verified);
    }
  }

  // No further part is started; the ones in work finish.
  void stop() { stopped_ = true; }

  // Only after every worker was joined.
  const std::optional<Error>& firstError() const { return firstError_.get(); }

 private:
  bool fetch(std::size_t slot) {
    const manifestEntry& part = fetch_.manifest.Parts[slot];
    const int total = static_cast<int>(fetch_.manifest.Parts.size());
    const auto& verified = journal_.kept().verified;
    if (auto kept = verified.find(slot); kept != verified.end()) {
      board_.setWritten(slot, kept->second);
      int done = ++finished_;
      logStepInfo(fetch_.logger, steptag::kVmImage, "part {} already exists, skip download ({}/{})",
                  part.Name, done, total);
      if (fetch_.progress) {
        fetch_.progress->setTotal(slot, kept->second);
        fetch_.progress->setBytes(slot, kept->second);
      }
      return true;
    }
    auto failed = [&](const std::string& why) {
      firstError_.offer(Error(fmt::format("download part {}: {}", part.Name, why)));
      return false;
    };
    const auto offset = board_.offsetOf(slot);
    if (!offset) return failed("an earlier part failed before its size was known");

    logStepInfo(fetch_.logger, steptag::kVmImage, "downloading part {}", part.Name);
    const auto& written = journal_.kept().written;
    const auto kept = written.find(slot);
    PartRegion region(image_, journal_, board_, slot, *offset,
                      kept == written.end() ? 0 : kept->second);
    DownloadSettings settings =
        fetch_.progress ? watchedBy(fetch_.settings, *fetch_.progress, slot) : fetch_.settings;
    // The size the host announces places the parts after this one before it has ended.
    settings.watch.onTotal = [this, slot, told = settings.watch.onTotal](std::uint64_t size) {
      board_.setSize(slot, size);
      if (told) told(size);
    };
    auto downloaded = downloadPart({.url = imageFileURL(fetch_.baseURL, part.Name),
                                    .expectedMD5 = part.MD5,
                                    .timeout = fetch_.timeout},
                                   region, settings);
    if (!downloaded) return failed(downloaded.error().message());
    if (const auto size = board_.sizeOf(slot); size && *size != region.size()) {
      return failed(fmt::format("{} bytes, but the host announced {}", region.size(), *size));
    }
    board_.setSize(slot, region.size());
    if (auto recorded = journal_.recordVerified(slot, region.size()); !recorded) {
      return failed(recorded.error().message());
    }
    int done = ++finished_;
    logStepInfo(fetch_.logger, steptag::kVmImage, "downloaded part {} ({}/{})", part.Name, done,
                total);
    return true;
  }

  const PartsFetch& fetch_;
  PositionedFile& image_;
  ImageJournal& journal_;
  PartBoard& board_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> next_{0};
  std::atomic<int> finished_{0};
  FirstError firstError_;
};

// Syncs the image after every 256 MiB that arrived, and once more when the last part has
// ended, while the hasher catches up. A disk that keeps written bytes in a cache of its
// own (a virtual machine's, above all) writes them out only when asked, so one sync at
// the end would wait for nearly all of them.
class SyncBehind {
 public:
  SyncBehind(PositionedFile& image, PartBoard& board) : image_(image), board_(board) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { syncWhileDue(stop); });
    } catch (const std::system_error&) {
      // Without the thread the final sync does it all.
    }
  }
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind() { (void)finish(); }

  // Stops the syncing; a sync that failed on the way is the error, since the system may
  // report a write failure to one sync only.
  Status finish() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  static constexpr std::uint64_t kEvery = 256ull * 1024 * 1024;

  void syncWhileDue(std::stop_token stop) {
    std::uint64_t synced = 0;
    while (auto arrived = board_.waitArrived(synced, kEvery, stop)) {
      if (auto done = image_.sync(); !done) {
        failure_ = done.error();
        return;
      }
      synced = *arrived;
    }
  }

  PositionedFile& image_;
  PartBoard& board_;
  std::optional<Error> failure_;  // read after the join only
  std::jthread thread_;
};

// The image's MD5 in the parts' order, taken as far as the parts are in place, so that
// little is left to hash once the last byte has come. Bytes a part later wrote over spoil
// it; then the whole image is hashed again once every part is verified.
class ImageHasher {
 public:
  ImageHasher(PositionedFile& image, PartBoard& board) : image_(image), board_(board) {}

  // The MD5 once the image is on stable storage; nullopt when a part failed. Fails with
  // "verify merged image: ..." or the sync's own failure.
  Result<std::optional<std::string>> run(std::size_t parts) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < parts; ++i) {
      auto view = board_.waitPast(i, 0, UINT64_MAX);
      std::uint64_t restarts = view.restarts;
      std::uint64_t hashed = 0;
      for (;;) {
        if (view.restarts != restarts) {
          if (hashed > 0) spoiled_ = true;
          restarts = view.restarts;
        }
        if (!spoiled_ && view.written > hashed) {
          if (auto taken = take(offset + hashed, view.written - hashed); !taken) {
            return wrap("verify merged image", taken.error());
          }
          hashed = view.written;
        }
        if (view.settled) break;
        view = board_.waitPast(i, spoiled_ ? UINT64_MAX : hashed, view.restarts);
      }
      if (!view.verified) return std::nullopt;
      offset += board_.sizeOf(i).value_or(0);
    }
    if (spoiled_) {
      digest_ = std::make_unique<Md5Digest>();
      if (auto taken = take(0, offset); !taken) return wrap("verify merged image", taken.error());
    }
    if (auto resized = resizeTo(offset); !resized) return std::unexpected(resized.error());
    if (auto behind = syncBehind_.finish(); !behind) return std::unexpected(behind.error());
    if (auto synced = image_.sync(); !synced) return std::unexpected(synced.error());
    auto md5 = digest_->finishHex();
    if (!md5) return std::unexpected(md5.error());
    return *md5;
  }

 private:
  Status take(std::uint64_t from, std::uint64_t length) {
    while (length > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHashBufferSize));
      auto got = image_.readAt(from, std::span(buffer_.get(), want));
      if (!got) return std::unexpected(got.error());
      if (*got < want) return failf("read {}: unexpected end of file", image_.path());
      digest_->update(buffer_.get(), want);
      from += want;
      length -= want;
    }
    return {};
  }

  // Bytes past the last part, from an image this one replaces, do not belong to it.
  Status resizeTo(std::uint64_t size) {
    auto now = image_.size();
    if (!now) return std::unexpected(now.error());
    if (*now == size) return {};
    return image_.resize(size);
  }

  PositionedFile& image_;
  PartBoard& board_;
  SyncBehind syncBehind_{image_, board_};
  bool spoiled_ = false;
  std::unique_ptr<Md5Digest> digest_ = std::make_unique<Md5Digest>();
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kHashBufferSize);
};

// Tells the board the sizes the journal and the host know: the journal's first, as the
// parts it verified have them. The host is asked for the parts still to fetch whose size
// places a later part still to fetch, and for all of them when someone follows the
// progress, which then knows the total from the start.
void learnSizes(const PartsFetch& fetch, const ImageJournal& journal, PartBoard& board) {
  const auto& parts = fetch.manifest.Parts;
  std::optional<std::size_t> lastMissing;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto kept = journal.kept().verified.find(i); kept != journal.kept().verified.end()) {
      board.setSize(i, kept->second);
    } else {
      lastMissing = i;
    }
  }
  std::vector<std::string> ask;
  const std::size_t end = fetch.progress ? parts.size() : lastMissing.value_or(0);
  for (std::size_t i = 0; i < end; ++i) {
    if (!board.sizeOf(i)) ask.push_back(parts[i].Name);
  }
  if (ask.empty() || !fetch.askSizes) return;
  const auto told = fetch.askSizes(ask);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto it = told.find(parts[i].Name); it != told.end()) board.setSize(i, it->second);
  }
}

// The image file: continued where the journal holds something of it, else made anew.
Result<PositionedFile> openImage(const PartsFetch& fetch, ImageJournal& journal) {
  const bool continuing = !journal.kept().verified.empty() || !journal.kept().written.empty();
  if (continuing) {
    if (auto opened = PositionedFile::open(fetch.imagePath, false)) return opened;
    if (auto restarted = journal.restart(); !restarted) return std::unexpected(restarted.error());
  }
  return PositionedFile::open(fetch.imagePath, true);
}

}  // namespace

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

Result<std::string> downloadPartsIntoImage(const PartsFetch& fetch) {
  const std::size_t count = fetch.manifest.Parts.size();
  auto journal = ImageJournal::open(fetch.journalPath, imageIdentity(fetch.manifest));
  if (!journal) return failf("create target image: {}", journal.error().message());
  auto dropImage = [&] {
    removeFileQuietly(fetch.imagePath);
    removeFileQuietly(fetch.journalPath);
  };
  auto image = openImage(fetch, *journal);
  if (!image) {
    dropImage();
    return failf("create target image: {}", image.error().message());
  }
  PartBoard board(count);
  learnSizes(fetch, *journal, board);
  if (fetch.progress) {
    for (std::size_t i = 0; i < count; ++i) {
      if (auto size = board.sizeOf(i)) fetch.progress->setTotal(i, *size);
    }
  }
  if (auto total = board.total()) {
    if (auto reserved = image->reserve(*total); !reserved) {
      dropImage();
      return failf("create target image: {}", reserved.error().message());
    }
  }

  PartDownloads downloads(fetch, *image, *journal, board);
  ImageHasher hasher(*image, board);
  Result<std::optional<std::string>> hashed = std::nullopt;
  {
    // This thread hashes while the workers download; when no worker can be started it
    // downloads everything itself first.
    const std::size_t workers =
        std::min<std::size_t>(fetch.limit > 0 ? fetch.limit : 1, std::max<std::size_t>(count, 1));
    std::vector<std::jthread> helpers;
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        helpers.emplace_back([&downloads] { downloads.work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (helpers.empty()) downloads.work();
    hashed = hasher.run(count);
    if (!hashed) downloads.stop();
  }  // joins the helpers
  if (!hashed) {
    dropImage();
    return std::unexpected(hashed.error());
  }
  if (const auto& failed = downloads.firstError()) return std::unexpected(*failed);
  if (!*hashed) return fail("a part failed");  // every failed part offers its error
  return **hashed;
}

}  // namespace pelira
