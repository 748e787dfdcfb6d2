/*
 * Fetches a URL over WinHTTP with GET or HEAD and hands the decoded body to the caller's sink
 * piece by piece. httpGet runs one Transfer, which opens a session for the chosen proxy and makes
 * one exchange per URL, following redirects itself until an answer has no location. An exchange
 * opens its own connection and request, puts the request under the deadline's watch, reads the
 * head and then copies the body through a ContentDecoder. One deadline spans the whole chain of
 * redirects, and failed WinHTTP calls get their message from failure().
 */
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/http_get.hpp"
#include "platform/proxy_bypass_list.hpp"
#include "platform/windows/content_decoder.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/winhttp_deadline.hpp"
#include "platform/windows/winhttp_error_text.hpp"
#include "support/url_reference.hpp"

namespace pelira {

namespace {

constexpr std::size_t kBufferSize = 32 * 1024;
constexpr int kMaxRedirects = 10;

// unique_ptr skips its deleter for a null pointer, so a failed open closes nothing.
struct InternetClose {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// Splits an http or https URL for WinHttpConnect and WinHttpOpenRequest. `error` is written only
// when the result is empty.
std::optional<Target> crack(const std::wstring& url, DWORD& error) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 beside a null pointer asks for a pointer into `url` instead of a copy. Those
  // parts are not null-terminated, so they are copied below by length.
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
  // For "/a?x=1#top" the path is "/a" and the extra part "?x=1#top", which is cut to "?x=1".
  if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
  t.pathAndQuery += extra;
  if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
  return t;
}

// Asks twice: the first call has no buffer and fails, leaving the needed size in bytes, terminator
// included; the second fills the buffer and sets the size without the terminator. "gzip" takes 10
// bytes, then 8, so the text ends at 4 characters. A header that is absent gives an empty result.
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

// Other 3xx codes, such as 304, count as final answers.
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

// A null result leaves the reason in GetLastError, which run() reads at once.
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

// Keeps references to the request and both sinks, so it must not outlive them; httpGet builds and
// runs it within one expression.
class Transfer {
 public:
  Transfer(const HttpGetRequest& request, const HttpBodySink& sink, const HttpHeadSink& onHead)
      : request_(request), sink_(sink), onHead_(onHead), deadline_(request.timeoutSeconds) {}

  Result<long> run() {
    // Refused before anything is sent, so a caller who relies on the extra CA file never gets an
    // answer obtained without it.
    if (!request_.extraCaFile.empty()) {
      return failf("Get \"{}\": extra CA file not supported by this TLS backend", request_.url);
    }
    session_ = openSession(request_.proxy);
    if (!session_) return failure(GetLastError());
    std::string url = request_.url;
    const bool secure = lowerAscii(toWide(url.substr(0, url.find(':')))) == L"https";
    // `redirects` counts those already followed: with a limit of 10, up to 11 exchanges are made,
    // and a redirect in the eleventh is the error.
    for (int redirects = 0;; ++redirects) {
      auto answer = exchange(url);
      if (!answer) return std::unexpected(answer.error());
      if (answer->location.empty()) return answer->status;
      if (redirects == kMaxRedirects) {
        return failf("Get \"{}\": Maximum ({}) redirects followed", request_.url, kMaxRedirects);
      }
      // A relative location is resolved against the URL just fetched, not the one the caller gave.
      url = resolveUrlReference(url, answer->location);
      const std::wstring scheme = lowerAscii(toWide(url.substr(0, url.find(':'))));
      if (scheme != L"http" && scheme != L"https") {
        return failf("Get \"{}\": redirect to an unsupported protocol \"{}\"", request_.url,
                     fromWide(scheme));
      }
      // `secure` comes from the first URL, so a request begun on https never moves to http, at
      // whichever hop the redirect comes.
      if (secure && scheme != L"https") {
        return failf("Get \"{}\": {}", request_.url, kHttpsDowngradeRefused);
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
    // Held as a raw handle because the deadline has a say in its closing: it is closed here only
    // when release() returns true. The early returns are in exchangeOn, so none can skip the
    // release.
    HINTERNET request =
        WinHttpOpenRequest(connection.get(), request_.headOnly ? L"HEAD" : L"GET",
                           target->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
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
    // A range counts bytes of the body as stored, so it is asked for without encoding.
    const std::wstring extraHeader =
        request_.rangeFrom > 0 ? toWide(fmt::format("Range: bytes={}-", request_.rangeFrom))
                               : std::wstring(L"Accept-Encoding: gzip, deflate");
    if (!WinHttpAddRequestHeaders(request, extraHeader.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return failure(GetLastError());
    }
    // The limit is worked out anew before each blocking call, so receiving gets only what sending
    // left. When limitNextCall fails it has set the last error itself, so GetLastError is right
    // for each of the four calls.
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
    // Returning here keeps a followed redirect from the caller's sinks: neither its head nor its
    // body is passed on. A redirect status without a Location goes on below as a final answer.
    if (isRedirect(status)) {
      if (auto location = header(request, WINHTTP_QUERY_LOCATION)) {
        answer.location = fromWide(*location);
        return answer;
      }
    }
    if (onHead_) {
      const auto contentRange = header(request, WINHTTP_QUERY_CONTENT_RANGE);
      HttpResponseHead head{.status = answer.status,
                            .contentRange = fromWide(contentRange.value_or(L"")),
                            .contentLength = {}};
      // This is the length as sent, so for a compressed body it counts the compressed bytes.
      if (auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
        head.contentLength = std::wcstoull(length->c_str(), nullptr, 10);
      }
      if (!onHead_(head)) return failf("Get \"{}\": the response was not taken", request_.url);
    }
    // An answer to HEAD may state the length of a body it does not carry, which copyBody would
    // report as a short transfer.
    if (request_.headOnly) return answer;
    if (auto copied = copyBody(request); !copied) return std::unexpected(copied.error());
    return answer;
  }

  // `received` counts bytes as read, before decoding, because Content-Length counts the same ones.
  Status copyBody(HINTERNET request) {
    ContentDecoder decoder(sink_);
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
      // A piece larger than the buffer is read in part, and the next round asks for the rest. With
      // nothing available, n stays 0 and the loop ends.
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
    // With 1000 bytes announced and 400 received, the message says 600 remain. Without a
    // Content-Length there is nothing to compare. Checking before finish() reports a cut
    // connection as such, rather than as a decoding problem.
    if (expected && received < *expected) {
      return failf("Get \"{}\": transfer closed with {} bytes remaining to read", request_.url,
                   *expected - received);
    }
    if (auto problem = decoder.finish()) return failf("Get \"{}\": {}", request_.url, *problem);
    return {};
  }

  // Gives the next blocking call on `request` no more than the time that is left.
  bool limitNextCall(HINTERNET request) {
    // Zero or less means no time limit, and the request's timeouts stay as they are.
    if (deadline_.seconds() <= 0) return true;
    if (deadline_.expired()) {
      // Callers read GetLastError after a false result, so running out of time here looks the same
      // as a timeout from WinHTTP.
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    const int ms = deadline_.remainingMs();
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
  }

  // An expired deadline outranks the code, since a call it interrupts may report something else.
  // WinHTTP's own timeout is worded this way only if a limit was set. With a limit of 30 the text
  // ends "after 30 seconds with 400 out of 1000 bytes received".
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
  const HttpHeadSink& onHead_;
  WinHttpDeadline deadline_;
  InternetHandle session_;
};

}  // namespace

// Any final HTTP status is a value, 404 included; an error means that the transfer itself failed
// or was refused.
Result<long> httpGet(const HttpGetRequest& request, const HttpBodySink& sink,
                     const HttpHeadSink& onHead) {
  return Transfer(request, sink, onHead).run();
}

}  // namespace pelira
