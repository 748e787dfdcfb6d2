#pragma once
// How much room the machine image still needs in the working folder, found without
// downloading it: the manifest, then the sizes of the files not yet on disk as the image
// host states them.

#include <cstdint>
#include <string>
#include <vector>

#include "net/download.hpp"
#include "pipeline/image_host_answers.hpp"
#include "support/error.hpp"

namespace pelira {

struct ImageRoom {
  // Bytes beyond what the image folder already holds: the image, into which its parts are
  // written in place.
  std::uint64_t bytes = 0;
  // Files whose size the host did not tell, with why; their room is not counted.
  std::vector<std::string> untold;
};

struct ImageRoomQuery {
  std::string baseURL;
  std::string manifestName;
  std::string imageName;
  std::string imageDir;  // the working folder's image folder; it may not exist yet
  TimePoint deadline;    // for every request of the check together
};

// Nothing is asked of a file already in imageDir, nor of any when the image there was
// verified whole. Fails with the manifest's error only.
Result<ImageRoom> imageRoomNeeded(const ImageRoomQuery& query, ImageHostAnswers& host,
                                  const DownloadSettings& settings);

}  // namespace pelira
