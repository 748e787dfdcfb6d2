#include "pipeline/steps/3_vm_image.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "pipeline/download_progress.hpp"
#include "pipeline/image_host_answers.hpp"
#include "pipeline/image_journal.hpp"
#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/step_helpers.hpp"
#include "platform/guarded_files.hpp"
#include "platform/host_path.hpp"
#include "support/scoped.hpp"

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

// What the host says of the named parts' sizes: as the check before the install heard
// them, or asked all at once; a slow answer is not waited for.
std::map<std::string, std::uint64_t> askPartSizes(const ImageFetch& fetch, StepContext& ctx,
                                                  const std::vector<std::string>& names) {
  std::optional<ImageHostAnswers> own;
  ImageHostAnswers& host = ctx.imageHost ? *ctx.imageHost : own.emplace(ctx.clock);
  const auto sizes =
      host.sizes(fetch.options.ImageBaseURL, names, ctx.clock.now() + kSizeProbeTime, ctx.download);
  std::map<std::string, std::uint64_t> told;
  for (const auto& [name, size] : sizes) {
    if (size && *size) told[name] = **size;
  }
  return told;
}

// The parts go straight into the image; the journal beside it lets a run cut short be
// continued. Part files of earlier versions are of no use once the image is whole.
Status fetchInParts(const ImageFetch& fetch, const ImageManifest& manifest, StepContext& ctx) {
  const std::string& workDir = fetch.options.ImageWorkDir;
  const std::string journalPath = imageJournalPath(fetch.imagePath);
  auto md5 = downloadPartsIntoImage(
      {.logger = fetch.log,
       .manifest = manifest,
       .baseURL = fetch.options.ImageBaseURL,
       .timeout = fetch.timeout,
       .limit = kPartDownloadLimit,
       .settings = fetch.settings,
       .imagePath = fetch.imagePath,
       .journalPath = journalPath,
       .askSizes =
           [&](const std::vector<std::string>& names) { return askPartSizes(fetch, ctx, names); },
       .progress = fetch.progress});
  if (!md5) return std::unexpected(md5.error());
  for (const auto& part : manifest.Parts) removeFileQuietly(hostpath::join(workDir, part.Name));
  removePartialParts(workDir);
  if (!md5Matches(manifest.Main.MD5, *md5)) {
    removeFileQuietly(fetch.imagePath);
    removeFileQuietly(journalPath);
    return failf("merged image md5 mismatch, expect {} got {}", manifest.Main.MD5, *md5);
  }
  // The image is on stable storage: nothing is left to continue.
  removeFileQuietly(journalPath);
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

std::string imageJournalPath(const std::string& imagePath) {
  return imagePath + ".journal";
}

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

  // An image the journal says is under way is continued, not hashed and thrown away.
  const bool underWay = !manifest->Parts.empty() &&
                        readImageJournal(imageJournalPath(imagePath), imageIdentity(*manifest));
  if (underWay || !reuseExistingImage(log, imagePath, manifest->Main.MD5)) {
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
    if (whole) removeFileQuietly(imageJournalPath(imagePath));
    if (progress) progress->flush();
    if (!fetched) return std::unexpected(fetched.error());
  }

  logStepInfo(log, kTag, "vm image step finished");
  marker.set();
  return VmImageResult{imagePath};
}

}  // namespace pelira
