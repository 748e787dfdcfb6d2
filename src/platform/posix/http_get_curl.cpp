#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_get.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr long kBufferSize = 32 * 1024;
constexpr long kMaxRedirects = 10;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share.
struct Receiver {
  CURL* easy;
  const HttpBodySink& sink;
  const HttpHeadSink& onHead;
  std::string contentRange;  // of the latest response: redirects and 1xx come first
  // Of the latest response too, read from its header: a HEAD answer has it without a body.
  std::optional<std::uint64_t> contentLength;
  bool headTaken = false;
  bool headRefused = false;

  // Once, before the first body piece.
  bool passHead() {
    if (headTaken) return !headRefused;
    headTaken = true;
    if (!onHead) return true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    HttpResponseHead head{.status = status, .contentRange = contentRange, .contentLength = {}};
    if (length >= 0) {
      head.contentLength = static_cast<std::uint64_t>(length);
    } else {
      head.contentLength = contentLength;
    }
    headRefused = !onHead(head);
    return !headRefused;
  }
};

// The value of a header line of the given name ("name:", lower case), without the blanks
// around it; none for a line of another header.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !equalsIgnoringCase(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    receiver->contentRange.clear();
    receiver->contentLength.reset();
  }
  if (auto value = headerValue(line, "content-range:"))
    receiver->contentRange = std::string(*value);
  if (auto value = headerValue(line, "content-length:")) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec == std::errc{} && end == value->data() + value->size()) receiver->contentLength = length;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  // Any short count makes curl end the transfer with a write error.
  if (!receiver->passHead()) return 0;
  return receiver->sink(std::span<const char>(data, n)) ? n : 0;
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

bool startsWithHttps(std::string_view url) {
  return equalsIgnoringCase(url.substr(0, std::min<std::size_t>(url.size(), 6)), "https:");
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<long> httpGet(const HttpGetRequest& request, const HttpBodySink& sink,
                     const HttpHeadSink& onHead) {
  initCurlOnce();
  const std::string& url = request.url;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return failf("Get \"{}\": cannot create HTTP client", url);
  CURL* h = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Explicit values, also when empty, so curl does not consult variables of its own
  // choosing (ALL_PROXY, lower-case only http_proxy). Linux has no host-wide proxy
  // setting of its own, so the host default is a direct connection.
  const bool named = request.proxy.mode == HttpProxy::Mode::Named;
  const std::string proxy = named ? request.proxy.address : "";
  const std::string noProxy = named ? request.proxy.bypass : "";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download asked for over https never falls back to plain http on a redirect.
  const bool secure = startsWithHttps(url);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds > 0 ? request.timeoutSeconds : 0L);
  // A range counts bytes of the body as stored, so it is asked for without encoding.
  const std::string range = request.rangeFrom > 0 ? fmt::format("{}-", request.rangeFrom) : "";
  if (range.empty()) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }
  if (request.headOnly) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  Receiver receiver{
      .easy = h, .sink = sink, .onHead = onHead, .contentRange = {}, .contentLength = {}};
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
  if (!request.extraCaFile.empty()) {
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addExtraCa) != CURLE_OK) {
      return failf("Get \"{}\": extra CA file not supported by this TLS backend", url);
    }
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.extraCaFile);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure) {
    // By now the effective address is the one the redirect named.
    const char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &next);
    if (next != nullptr && equalsIgnoringCase(std::string_view(next).substr(0, 5), "http:")) {
      return failf("Get \"{}\": {}", url, kHttpsDowngradeRefused);
    }
  }
  if (receiver.headRefused || (rc == CURLE_OK && !receiver.passHead())) {
    return failf("Get \"{}\": the response was not taken", url);
  }
  if (rc != CURLE_OK) {
    return failf("Get \"{}\": {}", url, errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace pelira
