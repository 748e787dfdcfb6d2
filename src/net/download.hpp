#pragma once
// Verified downloads: one HTTP GET of one URL into one file under a whole-request time
// limit, optionally checked against an MD5. Errors come back unprefixed; callers wrap.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/proxy_environment.hpp"
#include "support/error.hpp"

namespace pelira {

// Told how a download goes, on the thread that runs it: the whole file's size when the
// server gives it, and the bytes on disk after each piece (a continued part's kept bytes
// included; fewer than before when it starts over).
struct DownloadWatch {
  std::function<void(std::uint64_t bytes)> onTotal;
  std::function<void(std::uint64_t bytes)> onBytes;
};

struct DownloadSettings {
  // Extra CA bundle trusted besides the system's roots; empty in production (tests only).
  std::string extraCaFile;
  // Where HTTP_PROXY, HTTPS_PROXY and NO_PROXY are read (the program: its own environment);
  // unset: every download goes direct. A URL they name no proxy for follows the host's
  // own proxy configuration where it has one (Windows), else goes direct.
  EnvLookup proxyVariables;
  // The most bytes a body may have, 0 for no cap: a server that sends more (or never
  // stops) ends the download with "Get \"<url>\": body larger than <n> bytes".
  std::uint64_t maxBytes = 0;
  DownloadWatch watch{};
};

// Fetches url into dest. dest is removed first, and is absent after any failure.
Status DownloadFileWithTimeout(const std::string& url, const std::string& dest, long timeoutSeconds,
                               const DownloadSettings& settings);

// Download, then (when expectedMD5 is not empty) "md5 mismatch, expect X got Y" with
// dest removed on a mismatch. The time limit's fraction is dropped.
Status downloadWithMD5(const std::string& url, const std::string& dest,
                       const std::string& expectedMD5, std::chrono::duration<double> timeout,
                       const DownloadSettings& settings);

// 32 lower-case hex digits of the file's MD5, streamed through a fixed 32 KiB buffer.
// Fails with "open <path>: ..." or "read <path>: ...".
Result<std::string> fileMD5(const std::string& path);

// True when both MD5 texts have the same length and agree ignoring letter case.
bool md5Matches(const std::string& expected, const std::string& actual);

}  // namespace pelira
