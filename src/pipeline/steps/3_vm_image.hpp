#pragma once
// The image step: makes ImageWorkDir/ImageName hold the image that the server's manifest
// describes, reusing a matching image or verified parts from an earlier run.

#include "net/download.hpp"
#include "pipeline/options.hpp"
#include "support/error.hpp"

namespace pelira {

// Downloads the manifest, then keeps a matching image, or fetches the image whole or in
// parts (five at a time), merges and verifies it. Errors as "download manifest: ...",
// "parse manifest: ...", "download part <name>: ...", "merged image md5 mismatch, ...",
// "download vm image: ..." and the like. settings reach every download (tests only).
Result<VmImageResult> EnsureVmImageReady(const VmImageOptions& options,
                                         const DownloadSettings& settings = {});

}  // namespace pelira
