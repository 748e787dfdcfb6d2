#include "pipeline/steps/3_vm_image.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "pipeline/image_manifest.hpp"
#include "pipeline/image_parts.hpp"
#include "pipeline/step_helpers.hpp"
#include "support/host_path.hpp"

namespace pelira {

namespace {

constexpr std::chrono::seconds kDefaultDownloadTimeout{600};
constexpr int kPartDownloadLimit = 5;
constexpr const char* kFinishedMarker = ".finished";

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Runs its action when the scope ends, on success and failure alike.
class AtScopeExit {
 public:
  explicit AtScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~AtScopeExit() { action_(); }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

void writeMarker(const std::string& path) {
  // A missing marker only costs the next run a hash of the image, so failures are ignored.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

}  // namespace

Result<VmImageResult> EnsureVmImageReady(const VmImageOptions& options,
                                         const DownloadSettings& settings) {
  Logger* log = options.Logger.get();
  const auto tag = steptag::kVmImage;
  logStepInfo(log, tag, "vm image step started");

  std::chrono::duration<double> timeout = options.DownloadTimeout;
  if (timeout.count() <= 0) timeout = kDefaultDownloadTimeout;

  if (auto made = ensureDirExists(options.ImageWorkDir); !made) {
    return wrap("create temp dir", made.error());
  }

  std::string imagePath = hostpath::join(options.ImageWorkDir, options.ImageName);
  std::string markerPath = hostpath::join(options.ImageWorkDir, kFinishedMarker);
  if (fileExists(markerPath) && !fileExists(imagePath)) removeQuietly(markerPath);

  std::string manifestURL = imageFileURL(options.ImageBaseURL, options.ManifestName);
  std::string manifestPath = hostpath::join(options.ImageWorkDir, options.ManifestName);
  logStepInfo(log, tag, "downloading manifest from {}", manifestURL);
  if (auto got = downloadWithMD5(manifestURL, manifestPath, "", timeout, settings); !got) {
    return wrap("download manifest", got.error());
  }
  AtScopeExit removeManifest([&] { removeQuietly(manifestPath); });

  auto manifest = parseManifest(manifestPath);
  if (!manifest) return wrap("parse manifest", manifest.error());
  const std::string& expectedMD5 = manifest->Main.MD5;

  bool reuse = false;
  if (fileExists(imagePath)) {
    auto existing = fileMD5(imagePath);
    if (existing && md5Matches(expectedMD5, *existing)) {
      logStepInfo(log, tag, "existing VM image matches manifest, skip download");
      reuse = true;
    } else {
      if (!existing) {
        logStepInfo(log, tag, "failed to hash existing VM image ({}), will redownload",
                    existing.error().message());
      } else {
        logStepInfo(log, tag, "VM image md5 mismatch, expect {} got {}, redownloading", expectedMD5,
                    *existing);
      }
      removeQuietly(markerPath);
      removeQuietly(imagePath);
    }
  }

  if (!reuse && !manifest->Parts.empty()) {
    removeQuietly(markerPath);
    auto partPaths =
        downloadPartsConcurrently(log, manifest->Parts, options.ImageBaseURL, options.ImageWorkDir,
                                  timeout, kPartDownloadLimit, settings);
    if (!partPaths) return std::unexpected(partPaths.error());
    // Declared after the manifest's clean-up, so it runs first.
    AtScopeExit removeParts([&] {
      for (const auto& p : *partPaths) removeQuietly(p);
    });

    if (auto merged = mergeParts(*partPaths, imagePath); !merged) {
      return std::unexpected(merged.error());
    }
    auto merged = fileMD5(imagePath);
    if (!merged) return wrap("verify merged image", merged.error());
    if (!md5Matches(expectedMD5, *merged)) {
      removeQuietly(imagePath);
      return failf("merged image md5 mismatch, expect {} got {}", expectedMD5, *merged);
    }
  } else if (!reuse) {
    std::string imageURL = imageFileURL(options.ImageBaseURL, manifest->Main.Name);
    logStepInfo(log, tag, "downloading VM image {}", imageURL);
    removeQuietly(markerPath);
    if (auto got = downloadWithMD5(imageURL, imagePath, expectedMD5, timeout, settings); !got) {
      return wrap("download vm image", got.error());
    }
  }

  logStepInfo(log, tag, "vm image step finished");
  writeMarker(markerPath);
  return VmImageResult{imagePath};
}

}  // namespace pelira
