#include "net/part_download.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <span>

#include "net/download_request.hpp"
#include "platform/http_get.hpp"
#include "platform/md5_digest.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

// Reads a decimal number off the front of text.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The store's bytes and the digest of every one of them.
class HashedStore {
 public:
  explicit HashedStore(PartStore& store) : store_(store) {}

  Status continueKept() {
    digest_ = std::make_unique<Md5Digest>();
    auto kept = store_.readKept(
        [this](std::span<const char> piece) { digest_->update(piece.data(), piece.size()); });
    if (!kept) return std::unexpected(kept.error());
    size_ = *kept;
    return {};
  }

  Status restart() {
    digest_ = std::make_unique<Md5Digest>();
    size_ = 0;
    return store_.restart();
  }

  bool append(std::span<const char> piece) {
    if (auto added = store_.append(piece); !added) {
      error_ = added.error().message();
      return false;
    }
    digest_->update(piece.data(), piece.size());
    size_ += piece.size();
    return true;
  }

  Status flush() { return store_.flush(); }
  Result<std::string> md5() { return digest_->finishHex(); }
  std::uint64_t size() const { return size_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  PartStore& store_;
  std::unique_ptr<Md5Digest> digest_;
  std::uint64_t size_ = 0;
  std::optional<std::string> error_;
};

struct Attempt {
  std::string md5;
  std::uint64_t keptBytes = 0;  // the bytes an earlier attempt left and this one kept
};

// One GET of the part, continuing the store's kept bytes when `resume`.
Result<Attempt> fetchPart(const PartDownload& part, PartStore& store,
                          const DownloadSettings& settings, bool resume) {
  HashedStore file(store);
  if (auto opened = resume ? file.continueKept() : file.restart(); !opened) {
    return std::unexpected(opened.error());
  }
  HttpGetRequest request =
      downloadRequest(part.url, static_cast<long>(part.timeout.count()), settings);
  request.rangeFrom = file.size();
  Attempt attempt{.md5 = {}, .keptBytes = file.size()};
  const DownloadWatch& watch = settings.watch;
  auto tellBytes = [&] {
    if (watch.onBytes) watch.onBytes(file.size());
  };
  auto tellTotal = [&](std::uint64_t before, const HttpResponseHead& head) {
    if (watch.onTotal && head.contentLength) watch.onTotal(before + *head.contentLength);
  };
  tellBytes();

  bool askWhole = false;
  auto onHead = [&](const HttpResponseHead& head) {
    if (request.rangeFrom == 0) {
      if (head.status == 200) tellTotal(0, head);
      return true;
    }
    if (head.status == 206 && contentRangeContinuesAt(head.contentRange, request.rangeFrom)) {
      tellTotal(request.rangeFrom, head);
      return true;
    }
    if (head.status == 200) {
      // The whole part follows.
      attempt.keptBytes = 0;
      tellTotal(0, head);
      const bool fresh = static_cast<bool>(file.restart());
      tellBytes();
      return fresh;
    }
    askWhole = true;
    return false;
  };
  bool overCap = false;
  auto onBody = [&](std::span<const char> piece) {
    if (settings.maxBytes > 0 && file.size() + piece.size() > settings.maxBytes) {
      overCap = true;
      return false;
    }
    if (!file.append(piece)) return false;
    tellBytes();
    return true;
  };

  auto status = httpGet(request, onBody, onHead);
  if (!status) {
    if (askWhole) return fetchPart(part, store, settings, false);
    if (overCap) {
      (void)file.restart();
      return std::unexpected(bodyPastCap(part.url, settings));
    }
    // What came is kept for the next attempt; a store that cannot keep it loses it.
    (void)file.flush();
    if (file.error()) return fail(*file.error());
    return std::unexpected(status.error());
  }
  if (auto flushed = file.flush(); !flushed) return std::unexpected(flushed.error());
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
  return total && rest.empty() && *total == *last + 1;
}

Status downloadPart(const PartDownload& part, PartStore& store, const DownloadSettings& settings) {
  auto got = fetchPart(part, store, settings, true);
  // Kept bytes may be what spoiled the part; the whole part gets one more chance.
  if (got && got->keptBytes > 0 && !md5Matches(part.expectedMD5, got->md5)) {
    got = fetchPart(part, store, settings, false);
  }
  if (!got) return std::unexpected(got.error());
  if (!md5Matches(part.expectedMD5, got->md5)) {
    (void)store.restart();
    return failf("md5 mismatch, expect {} got {}", part.expectedMD5, got->md5);
  }
  return {};
}

}  // namespace pelira
