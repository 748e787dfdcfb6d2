#pragma once
// What the image host said of the image: its manifest and its files' sizes, asked once and
// kept a while per base address, so that the form's checks, the install's own check and
// the download's progress share one round of requests. Only answers are kept: a failure
// is asked again next time.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/download.hpp"
#include "pipeline/image_manifest.hpp"
#include "platform/clock.hpp"
#include "support/error.hpp"

namespace pelira {

// A file's size as the host told it: none when it did not say (a chunked answer).
using FileSizeAnswer = Result<std::optional<std::uint64_t>>;

class ImageHostAnswers {
 public:
  // Long enough to span filling in the form and starting; sizes only guide the checks
  // and the progress line, and the download fetches the manifest afresh.
  static constexpr std::chrono::minutes kLifetime{10};
  // At most this many size requests at once.
  static constexpr int kParallelRequests = 4;

  explicit ImageHostAnswers(Clock& clock) : clock_(clock) {}
  ImageHostAnswers(const ImageHostAnswers&) = delete;
  ImageHostAnswers& operator=(const ImageHostAnswers&) = delete;

  // The manifest under baseURL, fetched into memory (at most kMaxManifestBytes) unless
  // one is kept. Fails with the request's error, "Get \"<url>\": unexpected HTTP status
  // <n>", or the parse's error.
  Result<ImageManifest> manifest(const std::string& baseURL, const std::string& manifestName,
                                 TimePoint deadline, const DownloadSettings& settings);

  // The size of each of `names` under baseURL, asked with HEAD unless kept, all at once
  // (kParallelRequests at a time) and each within the deadline.
  std::map<std::string, FileSizeAnswer> sizes(const std::string& baseURL,
                                              const std::vector<std::string>& names,
                                              TimePoint deadline, const DownloadSettings& settings);

  Clock& clock() { return clock_; }

 private:
  struct Kept {
    TimePoint since;
    std::optional<ImageManifest> manifest{};
    std::string manifestName{};
    std::map<std::string, std::optional<std::uint64_t>> sizes{};
  };
  // The fresh answers of baseURL; caller holds mu_.
  Kept& keptFor(const std::string& baseURL);

  Clock& clock_;
  // Held for a whole round of requests: a second caller waits and finds the answers kept.
  std::mutex roundMu_;
  std::mutex mu_;  // guards kept_
  std::map<std::string, Kept> kept_;
};

}  // namespace pelira
