#pragma once
// One HTTP(S) GET whose body is handed over piece by piece: redirects followed (at most
// 10, http and https only, and from an https address to https only), a time limit on the whole
// request, the proxy chosen by the caller, server certificates checked against the system's roots.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "support/error.hpp"

namespace pelira {

struct HttpProxy {
  enum class Mode {
    Direct,
    // The host's own proxy configuration where it has one (Windows); direct elsewhere.
    HostDefault,
    // `address` for every host but those `bypass` lists (NO_PROXY syntax).
    Named,
  };
  Mode mode = Mode::Direct;
  std::string address;
  std::string bypass;
};

struct HttpGetRequest {
  std::string url;
  long timeoutSeconds = 0;  // connecting, redirects, headers and the whole body; 0: none
  HttpProxy proxy;
  // PEM bundle trusted besides the system's roots; empty in production (tests only).
  std::string extraCaFile;
  // Above 0: asks for the body from this byte on ("Range: bytes=N-"), uncompressed, so
  // that the offset means the same bytes whatever the server would have encoded.
  std::uint64_t rangeFrom = 0;
  // Asks with HEAD: the final response's head reaches onHead, and no body comes.
  bool headOnly = false;
};

// The final response's status line and the headers a caller decides on, handed over
// before its first body piece (or before the end of an empty body).
struct HttpResponseHead {
  long status = 0;
  std::string contentRange;  // empty when the response has none
  // The body's length as the server states it (before decoding); none when it does not.
  std::optional<std::uint64_t> contentLength{};
};
// False ends the transfer before any body piece; the caller knows why.
using HttpHeadSink = std::function<bool(const HttpResponseHead& head)>;

// Takes each piece of the decoded body as it arrives; false ends the transfer.
using HttpBodySink = std::function<bool(std::span<const char> piece)>;

// The reason given when an https address redirects to a plain http one.
inline constexpr const char* kHttpsDowngradeRefused = "refused a redirect from https to plain http";

// The final response's status once its whole body went to `sink`, or the failure as
// "Get \"<url>\": <reason>". A body piece refused by `sink`, or a head refused by
// `onHead`, also fails the request; the refusing side knows why.
Result<long> httpGet(const HttpGetRequest& request, const HttpBodySink& sink,
                     const HttpHeadSink& onHead = {});

}  // namespace pelira
