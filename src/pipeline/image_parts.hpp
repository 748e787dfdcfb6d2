#pragma once
// Image parts: fetched in parallel by a fixed number of workers straight into their place
// in the image, hashed in the manifest's order behind them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  const ImageManifest& manifest;
  const std::string& baseURL;
  std::chrono::duration<double> timeout;
  int limit;
  const DownloadSettings& settings;
  const std::string& imagePath;
  // Beside the image while it is unfinished: what a killed run had verified and written.
  const std::string& journalPath;
  // Asks the host the sizes of the named parts; the answer holds those it told. Asked only
  // for parts still to fetch (with no progress followed: only those whose size places
  // another one); empty: never asked. A part whose place no size tells is placed once
  // every part before it knows its size.
  std::function<std::map<std::string, std::uint64_t>(const std::vector<std::string>& names)>
      askSizes{};
  // Told each part's bytes in the part's own slot (its index in the parts); may be null.
  DownloadProgress* progress = nullptr;
};

// Fetches every part into its place in imagePath with `limit` workers, each taking the
// next part until none is left, logging under the vmimage tag. A part the journal lists
// as verified is kept; one a killed run had begun is continued after its written bytes.
// Meanwhile the image is hashed in the parts' order as far as it is written; it is synced
// to stable storage once, at the end. Returns the image's MD5. Every part is attempted
// unless the image cannot be made; that failure ("create target image: ...",
// "verify merged image: ...") or else the first part failure to arrive ("download part
// <name>: ...") is returned. After a failed part the image and the journal stay for the
// next run; after a failure of the image itself both are removed.
Result<std::string> downloadPartsIntoImage(const PartsFetch& fetch);

// Removes every partial part file in workDir, which earlier versions kept while a part
// was under way: none of them is of use any more.
void removePartialParts(const std::string& workDir);

// baseURL without its trailing "/" characters, "/", name.
std::string imageFileURL(const std::string& baseURL, const std::string& name);

}  // namespace pelira
