#include "pipeline/steps/3_vm_image.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "pipeline/download_progress.hpp"
#include "pipeline/image_host_answers.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "support/scoped.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::string_view kTag = steptag::kVmImage;
constexpr std::chrono::seconds kDefaultDownloadTimeout{600};
constexpr int kPartDownloadLimit = 5;
constexpr const char* kFinishedMarker = ".finished";
// Asking the parts' sizes is a courtesy to the progress line: a slow answer is not waited for.
constexpr std::chrono::seconds kSizeProbeTime{10};

// The ".finished" file beside the image: there only while the image was verified whole.
// It goes before anything may change the image and comes back when the step succeeds.
class FinishedMarker {
 public:
  // Drops a marker whose image is gone.
  FinishedMarker(const std::string& workDir, const std::string& imagePath)
      : path_(hostpath::join(workDir, kFinishedMarker)) {
    if (fileExists(path_) && !fileExists(imagePath)) clear();
  }

  void clear() const { removeFileQuietly(path_); }

  void set() const {
    // A missing marker only costs the next run a hash of the image, so failures are
    // ignored.
    (void)openGuardedFile(path_, "wb");
  }

 private:
  std::string path_;
};

DownloadSettings capped(const StepContext& ctx, std::uint64_t maxBytes) {
  DownloadSettings settings = ctx.download;
  settings.maxBytes = maxBytes;
  return settings;
}

// What fetching the image needs besides the manifest.
struct ImageFetch {
  Logger* log;
  const VmImageOptions& options;
  const std::string& imagePath;
  Seconds timeout;
  const DownloadSettings& settings;
  DownloadProgress* progress;  // null: nobody follows the download
};

// Whether an image from an earlier run matches; one that does not, or cannot be read, is
// removed.
bool reuseExistingImage(Logger* log, const std::string& imagePath, const std::string& expectedMD5) {
  if (!fileExists(imagePath)) return false;
  auto existing = fileMD5(imagePath);
  if (existing && md5Matches(expectedMD5, *existing)) {
    logStepInfo(log, kTag, "existing VM image matches manifest, skip download");
    return true;
  }
  if (!existing) {
    logStepInfo(log, kTag, "failed to hash existing VM image ({}), will redownload",
                existing.error().message());
  } else {
    logStepInfo(log, kTag, "VM image md5 mismatch, expect {} got {}, redownloading", expectedMD5,
                *existing);
  }
  removeFileQuietly(imagePath);
  return false;
}

// Parts already on disk count. Verified parts stay until the image is verified, so a run
// cut short anywhere fetches none of them again; the merged image is trusted only through
// its MD5.
// The sizes of the parts still to fetch, so that the total is known before the last part
// has started: as the check before the install heard them, or asked all at once; a part
// whose size is not told counts once its download begins.
void learnPartSizes(const ImageFetch& fetch, const ImageManifest& manifest, StepContext& ctx) {
  std::vector<std::string> ask;
  for (std::size_t i = 0; i < manifest.Parts.size(); ++i) {
    const manifestEntry& part = manifest.Parts[i];
    std::error_code ec;
    const auto kept = std::filesystem::file_size(
        fsPath(hostpath::join(fetch.options.ImageWorkDir, part.Name)), ec);
    if (ec) {
      ask.push_back(part.Name);
    } else {
      fetch.progress->setTotal(i, kept);
    }
  }
  if (ask.empty()) return;
  std::optional<ImageHostAnswers> own;
  ImageHostAnswers& host = ctx.imageHost ? *ctx.imageHost : own.emplace(ctx.clock);
  const auto sizes =
      host.sizes(fetch.options.ImageBaseURL, ask, ctx.clock.now() + kSizeProbeTime, ctx.download);
  for (std::size_t i = 0; i < manifest.Parts.size(); ++i) {
    auto it = sizes.find(manifest.Parts[i].Name);
    if (it != sizes.end() && it->second && *it->second) fetch.progress->setTotal(i, **it->second);
  }
}

Status fetchInParts(const ImageFetch& fetch, const ImageManifest& manifest, StepContext& ctx) {
  const std::string& workDir = fetch.options.ImageWorkDir;
  if (fetch.progress) learnPartSizes(fetch, manifest, ctx);
  auto merged = downloadAndMergeParts({.logger = fetch.log,
                                       .parts = manifest.Parts,
                                       .baseURL = fetch.options.ImageBaseURL,
                                       .workDir = workDir,
                                       .timeout = fetch.timeout,
                                       .limit = kPartDownloadLimit,
                                       .settings = fetch.settings,
                                       .imagePath = fetch.imagePath,
                                       .progress = fetch.progress});
  if (!merged) return std::unexpected(merged.error());
  for (const auto& part : manifest.Parts) removeFileQuietly(hostpath::join(workDir, part.Name));
  if (!md5Matches(manifest.Main.MD5, *merged)) {
    removeFileQuietly(fetch.imagePath);
    return failf("merged image md5 mismatch, expect {} got {}", manifest.Main.MD5, *merged);
  }
  removePartialParts(workDir);
  return {};
}

Status fetchWhole(const ImageFetch& fetch, const ImageManifest& manifest) {
  std::string imageURL = imageFileURL(fetch.options.ImageBaseURL, manifest.Main.Name);
  logStepInfo(fetch.log, kTag, "downloading VM image {}", imageURL);
  if (auto got = downloadWithMD5(
          imageURL, fetch.imagePath, manifest.Main.MD5, fetch.timeout,
          fetch.progress ? watchedBy(fetch.settings, *fetch.progress) : fetch.settings);
      !got) {
    return wrap("download vm image", got.error());
  }
  return {};
}

}  // namespace

bool imageVerifiedWhole(const std::string& imageDir, const std::string& imageName) {
  return fileExists(hostpath::join(imageDir, kFinishedMarker)) &&
         fileExists(hostpath::join(imageDir, imageName));
}

Result<VmImageResult> EnsureVmImageReady(const VmImageOptions& options, StepContext& ctx) {
  Logger* log = options.Logger.get();
  logStepInfo(log, kTag, "vm image step started");

  Seconds timeout = options.DownloadTimeout;
  if (timeout.count() <= 0) timeout = kDefaultDownloadTimeout;

  if (auto made = ensureDirExists(options.ImageWorkDir); !made) {
    return wrap("create temp dir", made.error());
  }

  const std::string imagePath = hostpath::join(options.ImageWorkDir, options.ImageName);
  const FinishedMarker marker(options.ImageWorkDir, imagePath);

  std::string manifestURL = imageFileURL(options.ImageBaseURL, options.ManifestName);
  std::string manifestPath = hostpath::join(options.ImageWorkDir, options.ManifestName);
  logStepInfo(log, kTag, "downloading manifest from {}", manifestURL);
  if (auto got =
          downloadWithMD5(manifestURL, manifestPath, "", timeout, capped(ctx, kMaxManifestBytes));
      !got) {
    return wrap("download manifest", got.error());
  }
  AtScopeExit removeManifest([&] { removeFileQuietly(manifestPath); });

  auto manifest = parseManifest(manifestPath);
  if (!manifest) return wrap("parse manifest", manifest.error());

  if (!reuseExistingImage(log, imagePath, manifest->Main.MD5)) {
    marker.clear();
    const bool whole = manifest->Parts.empty();
    const DownloadSettings settings = capped(ctx, whole ? kMaxWholeImageBytes : kMaxPartBytes);
    std::optional<DownloadProgress> progress;
    if (ctx.progress) {
      progress.emplace(ctx.clock, ctx.progress, stepKeyOf(kTag),
                       whole ? 1 : manifest->Parts.size());
    }
    const ImageFetch fetch{log,     options,  imagePath,
                           timeout, settings, progress ? &*progress : nullptr};
    auto fetched = whole ? fetchWhole(fetch, *manifest) : fetchInParts(fetch, *manifest, ctx);
    if (progress) progress->flush();
    if (!fetched) return std::unexpected(fetched.error());
  }

  logStepInfo(log, kTag, "vm image step finished");
  marker.set();
  return VmImageResult{imagePath};
}

}  // namespace pelira
