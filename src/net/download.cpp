#include "net/download.hpp"
#include "support/text.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;
constexpr long kMaxRedirects = 10;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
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
    // fopen creates with mode 0666 before the umask.
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
      error_ = fmt::format("open {}: {}", path_, systemErrorText(errno));
      return false;
    }
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    return true;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
  std::optional<std::string> error_;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* dest = static_cast<DestinationFile*>(user);
  std::size_t n = size * count;
  // Any short count makes curl end the transfer with a write error.
  return dest->write(data, n) ? n : 0;
}

// Adds the extra CA bundle to the store curl already filled with the system's roots.
CURLcode addExtraCa(CURL*, void* sslCtx, void* user) {
  const auto* caFile = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (store == nullptr || X509_STORE_load_file(store, caFile->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string schemeOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  char* scheme = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return {};
  }
  std::string out(scheme);
  curl_free(scheme);
  return out;
}

// The GET itself. Returns the final response status on success.
Result<long> fetchToFile(const std::string& url, const std::string& dest, long timeoutSeconds,
                         const DownloadSettings& settings) {
  removeQuietly(dest);
  initCurlOnce();

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return failf("Get \"{}\": cannot create HTTP client", url);
  CURL* h = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  DestinationFile file(dest);
  // Explicit values, also when empty, so curl does not consult variables of its own
  // choosing (ALL_PROXY, lower-case only http_proxy).
  ProxyChoice proxy;
  if (settings.proxyVariables) proxy = proxyFromEnvironment(schemeOf(url), settings.proxyVariables);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds > 0 ? timeoutSeconds : 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &file);
  if (!settings.extraCaFile.empty()) {
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addExtraCa) != CURLE_OK) {
      return failf("Get \"{}\": extra CA file not supported by this TLS backend", url);
    }
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &settings.extraCaFile);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    file.closeQuietly();
    removeQuietly(dest);
    if (file.error()) return fail(*file.error());
    return failf("Get \"{}\": {}", url, errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
  }
  if (!file.finish()) {
    removeQuietly(dest);
    return fail(*file.error());
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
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
