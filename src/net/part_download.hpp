#pragma once
// One part of a larger file, fetched into a store that outlives a failed or killed run:
// the next attempt keeps the bytes already there and asks only for the rest.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "net/download.hpp"
#include "support/error.hpp"

namespace pelira {

struct PartDownload {
  std::string url;
  std::string expectedMD5;
  std::chrono::duration<double> timeout;
};

// Where a part's bytes go and what an earlier attempt left there. Called from the thread
// that runs the download.
class PartStore {
 public:
  virtual ~PartStore() = default;
  // Hands the kept bytes to `take` in order; returns how many there were.
  virtual Result<std::uint64_t> readKept(
      const std::function<void(std::span<const char>)>& take) = 0;
  // Forgets every kept byte: what follows starts the part.
  virtual Status restart() = 0;
  // Adds bytes after the kept ones.
  virtual Status append(std::span<const char> piece) = 0;
  // Makes every appended byte kept, so that the next attempt continues after it.
  virtual Status flush() = 0;
};

// Continues the store after its kept bytes with "Range: bytes=N-": a 206 whose
// Content-Range starts at N is appended, a 200 restarts the store, any other answer ends
// that request and the part is asked for again whole. The MD5 covers every byte of the
// part: the kept ones are hashed before the rest streams in. A continued part that fails
// its MD5 is fetched once more whole. Fails with "md5 mismatch, expect X got Y" (store
// restarted), the cap's "Get \"<url>\": body larger than <n> bytes" (store restarted), the
// store's own failure, or the transfer's, which keeps the bytes that came for the next
// attempt.
Status downloadPart(const PartDownload& part, PartStore& store, const DownloadSettings& settings);

// Whether a Content-Range value ("bytes N-M/T", T may be "*") starts at `from` and runs
// to the end of the body.
bool contentRangeContinuesAt(std::string_view contentRange, std::uint64_t from);

}  // namespace pelira
