#pragma once
// Image parts: fetched in parallel by a fixed number of workers, joined in order behind them.

#include <chrono>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "net/download.hpp"
#include "pipeline/download_progress.hpp"
#include "pipeline/image_manifest.hpp"
#include "support/error.hpp"

namespace pelira {

struct PartsFetch {
  Logger* logger;
  const std::vector<manifestEntry>& parts;
  const std::string& baseURL;
  const std::string& workDir;
  std::chrono::duration<double> timeout;
  int limit;
  const DownloadSettings& settings;
  const std::string& imagePath;
  // Told each part's bytes in the part's own slot (its index in `parts`); may be null.
  DownloadProgress* progress = nullptr;
};

// Downloads every part to workDir/<name> (a part already there with the right MD5 is
// kept; one begun by an earlier run is continued from its partial file) with `limit`
// workers, each taking the next part until none is left, logging under the vmimage tag.
// Meanwhile imagePath (created or replaced) receives each part, in the order of `parts`,
// as soon as it and all before it are verified; the image is hashed as it is written and
// synced once at the end. Returns the image's MD5. Every part is attempted unless the
// merge fails; the merge's failure ("create target image: ...", "open part <path>: ...",
// "merge part <path>: ...") or else the first part failure to arrive ("download part
// <name>: ...") is returned. On any failure the image is removed; a failed part leaves
// the verified ones for the next run, a failed merge removes them.
Result<std::string> downloadAndMergeParts(const PartsFetch& fetch);

// Writes the parts one after another into imagePath (created or replaced), flushed to
// stable storage. Fails with "create target image: ...", "open part <path>: ...",
// "merge part <path>: ..." or the flush error; a partial image stays.
Status mergeParts(const std::vector<std::string>& partPaths, const std::string& imagePath);

// Where a part's bytes gather until its MD5 is checked: the expected MD5 is in the name, so
// a part of another image is never continued.
std::string partialPartPath(const std::string& workDir, const manifestEntry& part);

// Removes every partial part file in workDir, of this image or another: once the image
// is whole, none of them can be of use.
void removePartialParts(const std::string& workDir);

// baseURL without its trailing "/" characters, "/", name.
std::string imageFileURL(const std::string& baseURL, const std::string& name);

}  // namespace pelira
