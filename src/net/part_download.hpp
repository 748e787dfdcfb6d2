#pragma once
// One part of a larger file, fetched into a partial file that outlives a failed or killed
// run: the next attempt keeps the bytes already there and asks only for the rest.

#include <chrono>
#include <cstdint>
#include <string>

#include "net/download.hpp"
#include "support/error.hpp"

namespace pelira {

struct PartDownload {
  std::string url;
  // Where the bytes go; what an earlier attempt left there is continued.
  std::string partialPath;
  std::string expectedMD5;
  std::chrono::duration<double> timeout;
};

// Continues partialPath from its end with "Range: bytes=N-": a 206 whose Content-Range
// starts at N is appended, a 200 replaces the file, any other answer ends that request
// and the part is asked for again whole. The MD5 covers every byte of the part: the kept
// ones are hashed before the rest streams in. A continued part that fails its MD5 is
// fetched once more whole. Fails with "md5 mismatch, expect X got Y" (partial removed),
// the cap's "Get \"<url>\": body larger than <n> bytes" (partial removed), or the
// transfer's own failure, which keeps the partial file for the next attempt.
Status downloadPart(const PartDownload& part, const DownloadSettings& settings);

// Whether a Content-Range value ("bytes N-M/T", T may be "*") starts at `from` and runs
// to the end of the body.
bool contentRangeContinuesAt(std::string_view contentRange, std::uint64_t from);

}  // namespace pelira
