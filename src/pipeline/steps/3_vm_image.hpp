#pragma once
// The image step: makes ImageWorkDir/ImageName hold the image that the server's manifest
// describes, reusing a matching image or verified parts from an earlier run.

#include "pipeline/options.hpp"
#include "pipeline/step_context.hpp"
#include "support/error.hpp"

namespace pelira {

// Downloads the manifest, then keeps a matching image, or fetches the image whole or in
// parts (five at a time), merges and verifies it. Errors as "download manifest: ...",
// "parse manifest: ...", "download part <name>: ...", "merged image md5 mismatch, ...",
// "download vm image: ..." and the like. ctx.download reaches every download.
Result<VmImageResult> EnsureVmImageReady(const VmImageOptions& options, StepContext& ctx);

}  // namespace pelira
