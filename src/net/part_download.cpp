/*
 * Downloads one part into a partial file that outlives a failed transfer, then checks the whole of
 * it against an MD5. downloadPart runs fetchPart, which hashes the bytes on disk, asks for the
 * rest from that offset and lets the response head decide between appending, starting over and a
 * new request. PartialFile moves size and digest forward together, so kept and new bytes end up in
 * one MD5. The partial file is removed when the body passes the cap or the final MD5 differs; a
 * broken transfer leaves it for the next call.
 */
#include "net/part_download.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "net/download_request.hpp"
#include "platform/file_sync.hpp"
#include "platform/guarded_files.hpp"
#include "platform/http_get.hpp"
#include "platform/md5_digest.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;
// A power cut loses at most this much of a part; the MD5 catches whatever it spoils.
constexpr std::uint64_t kSyncEvery = std::uint64_t{64} << 20;

// Does not throw when removal fails; its callers already have an error to return.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(fsPath(path), ec);
}

// Reads a decimal number off the front of text.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
  std::uint64_t value = 0;
  // from_chars accepts no sign or leading space for an unsigned value and reports overflow, and
  // text stays unchanged on failure. "100-199/200" gives 100 and leaves "-199/200".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The partial file and the digest of every byte it holds.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  // The explicit close matters: members are destroyed in reverse order, so writeBuffer_ would be
  // freed before file_ while the stream could still flush from it.
  ~PartialFile() { closeQuietly(); }

  // Hashes what an earlier attempt left, then opens the file to append to it.
  Status openToContinue() {
    digest_ = std::make_unique<Md5Digest>();
    size_ = 0;
    std::error_code ec;
    // A failed existence check also reads as false and starts an empty file.
    if (!std::filesystem::exists(fsPath(path_), ec)) return openFresh();
    {
      auto opened = openGuardedFile(path_, "rb");
      if (!opened) return std::unexpected(opened.error());
      std::setvbuf(opened->get(), nullptr, _IONBF, 0);
      for (;;) {
        const std::size_t n = std::fread(buffer_.get(), 1, kBufferSize, opened->get());
        digest_->update(buffer_.get(), n);
        size_ += n;
        // A short read means the end of the file or an error, and ferror tells them apart. A file
        // of 70,000 bytes reads as 32,768, 32,768 and 4,464.
        if (n < kBufferSize) {
          if (std::ferror(opened->get()))
            return failf("read {}: {}", path_, systemErrorText(errno));
          break;
        }
      }
    }
    // Append mode puts new bytes right after the ones just hashed; the reading handle is already
    // closed by the scope above.
    return open("ab");
  }

  // Empties the file: what follows starts the part.
  Status openFresh() {
    // fetchPart also calls this while the file is open for appending, so the old handle goes
    // before "wb" truncates the file.
    closeQuietly();
    digest_ = std::make_unique<Md5Digest>();
    size_ = 0;
    return open("wb");
  }

  bool write(std::span<const char> piece) {
    // A short write returns before digest and size change. The reason is stored because the body
    // callback can only answer true or false.
    if (std::fwrite(piece.data(), 1, piece.size(), file_.get()) != piece.size()) {
      error_ = fmt::format("write {}: {}", path_, systemErrorText(errno));
      return false;
    }
    digest_->update(piece.data(), piece.size());
    size_ += piece.size();
    unsynced_ += piece.size();
    if (unsynced_ >= kSyncEvery) {
      unsynced_ = 0;
      if (auto synced = syncToStableStorage(file_.get(), path_); !synced) {
        error_ = synced.error().message();
        return false;
      }
    }
    return true;
  }

  // Hands the last bytes to the system and closes the file.
  Status finish() {
    // Buffered bytes may reach the system only now, so a full disk can first show here;
    // closeQuietly would hide that.
    if (std::fflush(file_.get()) != 0) {
      return failf("write {}: {}", path_, systemErrorText(errno));
    }
    closeQuietly();
    return {};
  }

  Result<std::string> md5() { return digest_->finishHex(); }

  void closeQuietly() { file_.reset(); }
  std::uint64_t size() const { return size_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  Status open(const char* mode) {
    auto opened = openGuardedFile(path_, mode);
    if (!opened) return std::unexpected(opened.error());
    file_ = std::move(*opened);
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(file_.get(), writeBuffer_.get(), _IOFBF, kBufferSize);
    return {};
  }

  std::string path_;
  FilePtr file_;
  std::unique_ptr<Md5Digest> digest_;
  std::uint64_t size_ = 0;
  std::uint64_t unsynced_ = 0;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
  std::unique_ptr<char[]> writeBuffer_ = std::make_unique<char[]>(kBufferSize);
  std::optional<std::string> error_;
};

struct Attempt {
  std::string md5;
  std::uint64_t keptBytes = 0;  // the bytes an earlier attempt left and this one kept
};

// One GET of the part, continuing the partial file when `resume` and it has bytes.
Result<Attempt> fetchPart(const PartDownload& part, const DownloadSettings& settings, bool resume) {
  PartialFile file(part.partialPath);
  if (auto opened = resume ? file.openToContinue() : file.openFresh(); !opened) {
    return std::unexpected(opened.error());
  }
  HttpGetRequest request =
      downloadRequest(part.url, static_cast<long>(part.timeout.count()), settings);
  // Needs the file opened first, since that sets the size. With 1,000 bytes kept the request
  // starts at offset 1000, the first missing byte.
  request.rangeFrom = file.size();
  Attempt attempt{.md5 = {}, .keptBytes = file.size()};
  const DownloadWatch& watch = settings.watch;
  auto tellBytes = [&] {
    if (watch.onBytes) watch.onBytes(file.size());
  };
  auto tellTotal = [&](std::uint64_t before, const HttpResponseHead& head) {
    // A 206 states only the length of the rest: 1,000 kept bytes and a length of 500 give a total
    // of 1,500.
    if (watch.onTotal && head.contentLength) watch.onTotal(before + *head.contentLength);
  };
  tellBytes();

  bool askWhole = false;
  auto onHead = [&](const HttpResponseHead& head) {
    // A request from the start accepts any status; an error page written to the file is left for
    // the MD5 check to reject.
    if (request.rangeFrom == 0) {
      if (head.status == 200) tellTotal(0, head);
      return true;
    }
    if (head.status == 206 && contentRangeContinuesAt(head.contentRange, request.rangeFrom)) {
      tellTotal(request.rangeFrom, head);
      return true;
    }
    // The server ignored the range. Setting keptBytes to 0 also stops downloadPart from fetching
    // the whole part a second time after a mismatch.
    if (head.status == 200) {
      // The whole part follows.
      attempt.keptBytes = 0;
      tellTotal(0, head);
      const bool fresh = static_cast<bool>(file.openFresh());
      tellBytes();
      return fresh;
    }
    // One case is a 416, when the kept bytes already reach the end of the part and nothing is left
    // to send.
    askWhole = true;
    return false;
  };
  bool overCap = false;
  auto onBody = [&](std::span<const char> piece) {
    // Kept bytes count towards the cap, and the check precedes the write: 900 on disk plus a piece
    // of 200 is refused under a cap of 1,000.
    if (settings.maxBytes > 0 && file.size() + piece.size() > settings.maxBytes) {
      overCap = true;
      return false;
    }
    if (!file.write(piece)) return false;
    tellBytes();
    return true;
  };

  auto status = httpGet(request, onBody, onHead);
  if (!status) {
    file.closeQuietly();
    // The file is closed before the second call opens the same path. That call asks from offset 0,
    // where onHead cannot set askWhole, so it goes no deeper.
    if (askWhole) return fetchPart(part, settings, false);
    if (overCap) {
      removeQuietly(part.partialPath);
      return std::unexpected(bodyPastCap(part.url, settings));
    }
    if (file.error()) return fail(*file.error());
    return std::unexpected(status.error());
  }
  // The digest counts bytes as they are handed to stdio, so a failed flush must be caught before
  // the MD5 is believed.
  if (auto finished = file.finish(); !finished) return std::unexpected(finished.error());
  auto md5 = file.md5();
  if (!md5) return std::unexpected(md5.error());
  attempt.md5 = *md5;
  return attempt;
}

}  // namespace

bool contentRangeContinuesAt(std::string_view contentRange, std::uint64_t from) {
  constexpr std::string_view kUnit = "bytes ";
  if (contentRange.size() < kUnit.size() ||
      !equalsIgnoringCase(contentRange.substr(0, kUnit.size()), kUnit)) {
    return false;
  }
  std::string_view rest = contentRange.substr(kUnit.size());
  const auto first = takeNumber(rest);
  if (!first || *first != from || !rest.starts_with('-')) return false;
  rest.remove_prefix(1);
  const auto last = takeNumber(rest);
  if (!last || *last < from || !rest.starts_with('/')) return false;
  rest.remove_prefix(1);
  if (rest == "*") return true;
  const auto total = takeNumber(rest);
  // The last offset is inclusive: "bytes 100-199/200" passes for `from` 100 since 200 is 199 + 1,
  // while a total of 500 fails because the range stops short.
  return total && rest.empty() && *total == *last + 1;
}

Status downloadPart(const PartDownload& part, const DownloadSettings& settings) {
  auto got = fetchPart(part, settings, true);
  // Kept bytes may be what spoiled the part; the whole part gets one more chance.
  if (got && got->keptBytes > 0 && !md5Matches(part.expectedMD5, got->md5)) {
    got = fetchPart(part, settings, false);
  }
  if (!got) return std::unexpected(got.error());
  if (!md5Matches(part.expectedMD5, got->md5)) {
    // Otherwise the next call would continue from bytes known to be wrong.
    removeQuietly(part.partialPath);
    return failf("md5 mismatch, expect {} got {}", part.expectedMD5, got->md5);
  }
  return {};
}

}  // namespace pelira
