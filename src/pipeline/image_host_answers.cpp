#include "pipeline/image_host_answers.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>

#include "net/download_request.hpp"
#include "net/size_probe.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/steps/3_vm_image.hpp"
#include "platform/http_get.hpp"

namespace pelira {

namespace {

// Whole seconds left until the deadline, at least one: a request is never unbounded.
long secondsLeft(Clock& clock, TimePoint deadline) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - clock.now()).count();
  return std::max<long>(1, static_cast<long>(left));
}

// The manifest into memory: nothing is written before the install starts.
Result<ImageManifest> fetchManifest(const std::string& url, long timeoutSeconds,
                                    DownloadSettings settings) {
  settings.maxBytes = kMaxManifestBytes;
  std::string text;
  bool overCap = false;
  auto status =
      httpGet(downloadRequest(url, timeoutSeconds, settings), [&](std::span<const char> piece) {
        if (text.size() + piece.size() > settings.maxBytes) {
          overCap = true;
          return false;
        }
        text.append(piece.data(), piece.size());
        return true;
      });
  if (overCap) return std::unexpected(bodyPastCap(url, settings));
  if (!status) return std::unexpected(status.error());
  if (*status < 200 || *status > 299)
    return failf("Get \"{}\": unexpected HTTP status {}", url, *status);
  return parseManifestText(text);
}

}  // namespace

ImageHostAnswers::Kept& ImageHostAnswers::keptFor(const std::string& baseURL) {
  const TimePoint now = clock_.now();
  auto [it, added] = kept_.try_emplace(baseURL, Kept{.since = now});
  if (!added && now - it->second.since >= kLifetime) it->second = Kept{.since = now};
  return it->second;
}

Result<ImageManifest> ImageHostAnswers::manifest(const std::string& baseURL,
                                                 const std::string& manifestName,
                                                 TimePoint deadline,
                                                 const DownloadSettings& settings) {
  std::lock_guard round(roundMu_);
  {
    std::lock_guard lock(mu_);
    Kept& kept = keptFor(baseURL);
    if (kept.manifest && kept.manifestName == manifestName) return *kept.manifest;
  }
  auto fetched =
      fetchManifest(imageFileURL(baseURL, manifestName), secondsLeft(clock_, deadline), settings);
  if (!fetched) return fetched;
  std::lock_guard lock(mu_);
  Kept& kept = keptFor(baseURL);
  kept.manifest = *fetched;
  kept.manifestName = manifestName;
  return fetched;
}

std::map<std::string, FileSizeAnswer> ImageHostAnswers::sizes(const std::string& baseURL,
                                                              const std::vector<std::string>& names,
                                                              TimePoint deadline,
                                                              const DownloadSettings& settings) {
  std::lock_guard round(roundMu_);
  std::map<std::string, FileSizeAnswer> out;
  std::vector<std::string> ask;
  {
    std::lock_guard lock(mu_);
    Kept& kept = keptFor(baseURL);
    for (const auto& name : names) {
      if (auto it = kept.sizes.find(name); it != kept.sizes.end()) {
        out.emplace(name, it->second);
      } else if (std::find(ask.begin(), ask.end(), name) == ask.end()) {
        ask.push_back(name);
      }
    }
  }
  if (ask.empty()) return out;

  std::vector<FileSizeAnswer> answers(ask.size(), FileSizeAnswer(std::nullopt));
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < ask.size(); i = next++) {
      answers[i] =
          probeFileSize(imageFileURL(baseURL, ask[i]), secondsLeft(clock_, deadline), settings);
    }
  };
  const std::size_t count = std::min<std::size_t>(kParallelRequests, ask.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < count; ++i) workers.emplace_back(worker);
  worker();
  for (auto& t : workers) t.join();

  std::lock_guard lock(mu_);
  Kept& kept = keptFor(baseURL);
  for (std::size_t i = 0; i < ask.size(); ++i) {
    if (answers[i]) kept.sizes[ask[i]] = *answers[i];
    out.emplace(ask[i], std::move(answers[i]));
  }
  return out;
}

}  // namespace pelira
