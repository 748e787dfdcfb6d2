#include "net/download.hpp"

#include "net/download_request.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "platform/guarded_files.hpp"
#include "platform/http_get.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(fsPath(path), ec);
}

// The destination, created when the first body byte arrives (or after an empty body),
// written through one fixed buffer.
class DestinationFile {
 public:
  explicit DestinationFile(std::string path) : path_(std::move(path)) {}
  ~DestinationFile() { closeQuietly(); }

  bool write(const char* data, std::size_t n) {
    if (!file_ && !open()) return false;
    if (std::fwrite(data, 1, n, file_) != n) {
      error_ = fmt::format("write {}: {}", path_, systemErrorText(errno));
      return false;
    }
    return true;
  }

  // Creates the file if no byte came, and pushes buffered bytes to the system. The file
  // is not synced to stable storage.
  bool finish() {
    if (!file_ && !open()) return false;
    if (std::fflush(file_) != 0) {
      error_ = fmt::format("write {}: {}", path_, systemErrorText(errno));
      return false;
    }
    closeQuietly();
    return true;
  }

  void closeQuietly() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool open() {
    // Mode 0666 before the umask, as fopen gives; never through a planted link.
    auto opened = openGuardedFile(path_, "wb");
    if (!opened) {
      error_ = opened.error().message();
      return false;
    }
    file_ = opened->release();
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    return true;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
  std::optional<std::string> error_;
};

// The URL's scheme ("http", "HTTPS", ...), or "" when it has none.
std::string_view schemeOf(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  for (const char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return scheme;
}

// Without proxy variables to read every download goes direct; with them, a URL none
// of them covers is left to the host's own proxy configuration.
HttpProxy proxyFor(const std::string& url, const DownloadSettings& settings) {
  if (!settings.proxyVariables) return {};
  const ProxyChoice choice = proxyFromEnvironment(schemeOf(url), settings.proxyVariables);
  if (choice.proxy.empty())
    return {.mode = HttpProxy::Mode::HostDefault, .address = {}, .bypass = {}};
  return {.mode = HttpProxy::Mode::Named, .address = choice.proxy, .bypass = choice.noProxy};
}

}  // namespace

HttpGetRequest downloadRequest(const std::string& url, long timeoutSeconds,
                               const DownloadSettings& settings) {
  return {.url = url,
          .timeoutSeconds = timeoutSeconds,
          .proxy = proxyFor(url, settings),
          .extraCaFile = settings.extraCaFile,
          .rangeFrom = 0};
}

Error bodyPastCap(const std::string& url, const DownloadSettings& settings) {
  return Error(fmt::format("Get \"{}\": body larger than {} bytes", url, settings.maxBytes));
}

namespace {

// The GET itself. Returns the final response status on success.
Result<long> fetchToFile(const std::string& url, const std::string& dest, long timeoutSeconds,
                         const DownloadSettings& settings) {
  removeQuietly(dest);
  DestinationFile file(dest);
  const HttpGetRequest request = downloadRequest(url, timeoutSeconds, settings);
  std::uint64_t received = 0;
  bool overCap = false;
  const DownloadWatch& watch = settings.watch;
  auto onHead = [&](const HttpResponseHead& head) {
    if (watch.onTotal && head.contentLength && head.status >= 200 && head.status <= 299) {
      watch.onTotal(*head.contentLength);
    }
    return true;
  };
  auto status = httpGet(
      request,
      [&](std::span<const char> piece) {
        received += piece.size();
        if (settings.maxBytes > 0 && received > settings.maxBytes) {
          overCap = true;
          return false;
        }
        if (!file.write(piece.data(), piece.size())) return false;
        if (watch.onBytes) watch.onBytes(received);
        return true;
      },
      onHead);
  if (!status) {
    file.closeQuietly();
    removeQuietly(dest);
    if (overCap) return std::unexpected(bodyPastCap(url, settings));
    // A refused write ends the transfer too; the file's own error says why.
    if (file.error()) return fail(*file.error());
    return std::unexpected(status.error());
  }
  if (!file.finish()) {
    removeQuietly(dest);
    return fail(*file.error());
  }
  return *status;
}

}  // namespace

bool md5Matches(const std::string& expected, const std::string& actual) {
  if (expected.size() != actual.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (lower(expected[i]) != lower(actual[i])) return false;
  }
  return true;
}

Status DownloadFileWithTimeout(const std::string& url, const std::string& dest, long timeoutSeconds,
                               const DownloadSettings& settings) {
  auto status = fetchToFile(url, dest, timeoutSeconds, settings);
  if (!status) return std::unexpected(status.error());
  return {};
}

Status downloadWithMD5(const std::string& url, const std::string& dest,
                       const std::string& expectedMD5, std::chrono::duration<double> timeout,
                       const DownloadSettings& settings) {
  auto status = fetchToFile(url, dest, static_cast<long>(timeout.count()), settings);
  if (!status) return std::unexpected(status.error());
  if (expectedMD5.empty()) {
    // Without a checksum an error page would pass as the file; refuse it instead.
    if (*status < 200 || *status > 299) {
      removeQuietly(dest);
      return failf("Get \"{}\": unexpected HTTP status {}", url, *status);
    }
    return {};
  }
  auto actual = fileMD5(dest);
  if (!actual) return std::unexpected(actual.error());
  if (!md5Matches(expectedMD5, *actual)) {
    removeQuietly(dest);
    return failf("md5 mismatch, expect {} got {}", expectedMD5, *actual);
  }
  return {};
}

}  // namespace pelira
