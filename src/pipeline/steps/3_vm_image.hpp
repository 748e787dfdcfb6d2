#pragma once
// The image step: makes ImageWorkDir/ImageName hold the image that the server's manifest
// describes, reusing a matching image or verified parts from an earlier run.

#include <cstdint>
#include <string>

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// The most a server may send: the manifest is a few lines, a part one piece of the image,
// the whole image a machine disk. A server that never stops must not fill the volume.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPartBytes = std::uint64_t{16} << 30;
inline constexpr std::uint64_t kMaxWholeImageBytes = std::uint64_t{256} << 30;

// Whether imageDir holds imageName as a step verified it whole, by the marker that step
// leaves beside it.
bool imageVerifiedWhole(const std::string& imageDir, const std::string& imageName);

// The journal of an image whose parts are under way, beside it.
std::string imageJournalPath(const std::string& imagePath);

// Downloads the manifest, then keeps a matching image, or fetches the image whole or in
// parts (five at a time, each straight into its place; a journal beside the image lets a
// run cut short be continued) and verifies it. Errors as "download manifest: ...",
// "parse manifest: ...", "download part <name>: ...", "merged image md5 mismatch, ...",
// "download vm image: ..." and the like. ctx.download reaches every download.
Result<VmImageResult> EnsureVmImageReady(const VmImageOptions& options, StepContext& ctx);

}  // namespace pelira
