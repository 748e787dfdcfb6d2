#include <windows.h>

#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http_get.hpp"
#include "platform/proxy_bypass_list.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/url_reference.hpp"

namespace pelira {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 32 * 1024;
constexpr int kMaxRedirects = 10;

struct InternetClose {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

// Windows' own texts for the errors a download meets most, for systems whose winhttp.dll
// carries no message table (Wine).
std::optional<std::string> knownWinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "a connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "a security error occurred";
    default:
      return std::nullopt;
  }
}

// The text of a WinHTTP error (its texts live in winhttp.dll), else the system's.
std::string winHttpErrorText(DWORD code) {
  const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = fromWide(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = knownWinHttpText(code).value_or("");
  if (text.empty()) return fmt::format("WinHTTP error {}", code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The whole-request time limit. Each blocking call also gets the time that is left as
// its own timeout, and a watchdog closes the current request when the limit passes, so
// neither a slow trickle nor a silent peer outlasts it.
class Deadline {
 public:
  explicit Deadline(long seconds) : seconds_(seconds) {
    if (seconds <= 0) return;
    end_ = Clock::now() + std::chrono::seconds(seconds);
    watchdog_ = std::thread([this] { watch(); });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  long seconds() const { return seconds_; }

  // The request the watchdog closes on expiry.
  void watch(HINTERNET request) {
    std::lock_guard lock(mu_);
    current_ = request;
  }
  // Takes the request back; false when the watchdog has closed it already.
  bool release() {
    std::lock_guard lock(mu_);
    const bool open = current_ != nullptr;
    current_ = nullptr;
    return open;
  }

  bool expired() const {
    std::lock_guard lock(mu_);
    return expired_ || (end_ && Clock::now() >= *end_);
  }

  // Milliseconds left for the next blocking call (at least 1); 0 without a limit,
  // which WinHTTP reads as "no timeout".
  int remainingMs() const {
    if (!end_) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    if (cv_.wait_until(lock, *end_, [this] { return done_; })) return;
    expired_ = true;
    // Cancels a call blocked on the request; its owner sees the failure and the flag.
    if (current_ != nullptr) WinHttpCloseHandle(current_);
    current_ = nullptr;
  }

  long seconds_;
  std::optional<Clock::time_point> end_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  HINTERNET current_ = nullptr;
  std::thread watchdog_;
};

// Undoes the Content-Encoding we asked for (gzip or deflate); passes other bodies on.
class BodyDecoder {
 public:
  explicit BodyDecoder(const HttpBodySink& sink) : sink_(sink) {}
  ~BodyDecoder() {
    if (inflating_) inflateEnd(&stream_);
  }
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Returns an error text, or nullopt; `refused` is set when the sink said no.
  std::optional<std::string> start(std::wstring_view encoding) {
    if (encoding.empty() || encoding == L"identity") return std::nullopt;
    if (encoding != L"gzip" && encoding != L"x-gzip" && encoding != L"deflate") {
      return fmt::format("unsupported content encoding \"{}\"", fromWide(encoding));
    }
    // 15 + 32: a zlib or a gzip header, whichever the body has.
    if (inflateInit2(&stream_, 15 + 32) != Z_OK) return "cannot start decompression";
    inflating_ = true;
    return std::nullopt;
  }

  std::optional<std::string> feed(const char* data, std::size_t size) {
    if (!inflating_) {
      if (!sink_(std::span(data, size))) refused = true;
      return std::nullopt;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    while (stream_.avail_in > 0 && !ended_) {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return fmt::format("error decoding the body: {}", stream_.msg ? stream_.msg : zError(rc));
      }
      ended_ = rc == Z_STREAM_END;
      const std::size_t produced = out_.size() - stream_.avail_out;
      if (produced > 0 && !sink_(std::span<const char>(out_.data(), produced))) {
        refused = true;
        return std::nullopt;
      }
      if (rc == Z_BUF_ERROR && stream_.avail_out != 0) break;
    }
    return std::nullopt;
  }

  std::optional<std::string> finish() const {
    if (inflating_ && !ended_) return "error decoding the body: it ends early";
    return std::nullopt;
  }

  bool refused = false;

 private:
  const HttpBodySink& sink_;
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::vector<char> out_ = std::vector<char>(kBufferSize);
};

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

std::optional<Target> crack(const std::wstring& url, DWORD& error) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    error = GetLastError();
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    return std::nullopt;
  }
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The fragment stays with the client.
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
  t.pathAndQuery += extra;
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  return t;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

bool isRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::wstring lowerAscii(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// "http://host:port/" as the variables give it becomes "host:port": WinHTTP talks plain
// HTTP to a proxy anyway, and not every implementation takes a URL there.
std::string proxyServerName(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

InternetHandle openSession(const HttpProxy& proxy) {
  const wchar_t* agent = L"pelira-console";
  if (proxy.mode == HttpProxy::Mode::Named) {
    const std::wstring name = toWide(proxyServerName(proxy.address));
    const std::string bypass = winHttpBypassList(proxy.bypass);
    const std::wstring bypassWide = toWide(bypass);
    return InternetHandle(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(),
                                      bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypassWide.c_str(),
                                      0));
  }
  if (proxy.mode == HttpProxy::Mode::HostDefault) {
    // Automatic proxy (Windows 8.1 and later) takes in the user's settings too; older
    // systems have only the machine-wide setting.
    InternetHandle session(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session) return session;
    return InternetHandle(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return InternetHandle(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
}

class Transfer {
 public:
  Transfer(const HttpGetRequest& request, const HttpBodySink& sink)
      : request_(request), sink_(sink), deadline_(request.timeoutSeconds) {}

  Result<long> run() {
    if (!request_.extraCaFile.empty()) {
      return failf("Get \"{}\": extra CA file not supported by this TLS backend", request_.url);
    }
    session_ = openSession(request_.proxy);
    if (!session_) return failure(GetLastError());
    std::string url = request_.url;
    for (int redirects = 0;; ++redirects) {
      auto answer = exchange(url);
      if (!answer) return std::unexpected(answer.error());
      if (answer->location.empty()) return answer->status;
      if (redirects == kMaxRedirects) {
        return failf("Get \"{}\": Maximum ({}) redirects followed", request_.url, kMaxRedirects);
      }
      url = resolveUrlReference(url, answer->location);
      const std::wstring scheme = lowerAscii(toWide(url.substr(0, url.find(':'))));
      if (scheme != L"http" && scheme != L"https") {
        return failf("Get \"{}\": redirect to an unsupported protocol \"{}\"", request_.url,
                     fromWide(scheme));
      }
    }
  }

 private:
  struct Answer {
    long status = 0;
    std::string location;  // set when the answer is a redirect to follow
  };

  // One request and its whole answer: a redirect's location, or the body sent on.
  Result<Answer> exchange(const std::string& url) {
    DWORD error = 0;
    const auto target = crack(toWide(url), error);
    if (!target) return failure(error);
    InternetHandle connection(
        WinHttpConnect(session_.get(), target->host.c_str(), target->port, 0));
    if (!connection) return failure(GetLastError());
    HINTERNET request = WinHttpOpenRequest(
        connection.get(), L"GET", target->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0);
    if (request == nullptr) return failure(GetLastError());
    deadline_.watch(request);
    auto answer = exchangeOn(request);
    if (deadline_.release()) WinHttpCloseHandle(request);
    return answer;
  }

  Result<Answer> exchangeOn(HINTERNET request) {
    // Redirects are followed here, so that their count, their protocols and the time
    // limit are ours to check.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    const wchar_t* acceptEncoding = L"Accept-Encoding: gzip, deflate";
    if (!WinHttpAddRequestHeaders(request, acceptEncoding, static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return failure(GetLastError());
    }
    if (!limitNextCall(request) ||
        !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !limitNextCall(request) || !WinHttpReceiveResponse(request, nullptr)) {
      return failure(GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return failure(GetLastError());
    }
    Answer answer{.status = static_cast<long>(status), .location = {}};
    if (isRedirect(status)) {
      if (auto location = header(request, WINHTTP_QUERY_LOCATION)) {
        answer.location = fromWide(*location);
        return answer;
      }
    }
    if (auto copied = copyBody(request); !copied) return std::unexpected(copied.error());
    return answer;
  }

  Status copyBody(HINTERNET request) {
    BodyDecoder decoder(sink_);
    const auto encoding = header(request, WINHTTP_QUERY_CONTENT_ENCODING);
    if (auto problem = decoder.start(lowerAscii(encoding.value_or(L"")))) {
      return failf("Get \"{}\": {}", request_.url, *problem);
    }
    std::optional<unsigned long long> expected;
    if (auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      expected = std::wcstoull(length->c_str(), nullptr, 10);
    }
    unsigned long long received = 0;
    auto buffer = std::make_unique<char[]>(kBufferSize);
    for (;;) {
      // Asking what is there first returns each piece as it arrives, rather than
      // waiting for a whole buffer.
      DWORD available = 0;
      if (!limitNextCall(request) || !WinHttpQueryDataAvailable(request, &available)) {
        return failure(GetLastError(), received, expected);
      }
      DWORD n = 0;
      if (available > 0 &&
          !WinHttpReadData(request, buffer.get(),
                           std::min(available, static_cast<DWORD>(kBufferSize)), &n)) {
        return failure(GetLastError(), received, expected);
      }
      if (n == 0) break;
      received += n;
      if (auto problem = decoder.feed(buffer.get(), n)) {
        return failf("Get \"{}\": {}", request_.url, *problem);
      }
      if (decoder.refused) return failf("Get \"{}\": the body was not taken", request_.url);
    }
    if (expected && received < *expected) {
      return failf("Get \"{}\": transfer closed with {} bytes remaining to read", request_.url,
                   *expected - received);
    }
    if (auto problem = decoder.finish()) return failf("Get \"{}\": {}", request_.url, *problem);
    return {};
  }

  // Gives the next blocking call on `request` no more than the time that is left.
  bool limitNextCall(HINTERNET request) {
    if (deadline_.seconds() <= 0) return true;
    if (deadline_.expired()) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    const int ms = deadline_.remainingMs();
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
  }

  std::unexpected<Error> failure(DWORD code, unsigned long long received = 0,
                                 std::optional<unsigned long long> expected = std::nullopt) {
    if (deadline_.expired() || (code == ERROR_WINHTTP_TIMEOUT && deadline_.seconds() > 0)) {
      std::string progress = fmt::format("{} bytes received", received);
      if (expected) progress = fmt::format("{} out of {} bytes received", received, *expected);
      return failf("Get \"{}\": operation timed out after {} second{} with {}", request_.url,
                   deadline_.seconds(), deadline_.seconds() == 1 ? "" : "s", progress);
    }
    return failf("Get \"{}\": {}", request_.url, winHttpErrorText(code));
  }

  const HttpGetRequest& request_;
  const HttpBodySink& sink_;
  Deadline deadline_;
  InternetHandle session_;
};

}  // namespace

Result<long> httpGet(const HttpGetRequest& request, const HttpBodySink& sink) {
  return Transfer(request, sink).run();
}

}  // namespace pelira
