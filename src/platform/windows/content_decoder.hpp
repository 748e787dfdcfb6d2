#pragma once
// Undoing a response's Content-Encoding on the way to the body sink, for HTTP clients
// that do not do it themselves.

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/http_get.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

// Undoes the Content-Encoding we asked for (gzip or deflate); passes other bodies on.
class ContentDecoder {
 public:
  explicit ContentDecoder(const HttpBodySink& sink) : sink_(sink) {}
  ~ContentDecoder() {
    if (inflating_) inflateEnd(&stream_);
  }
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Each step returns an error text or nullopt; `refused` tells that the sink said no.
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
  std::vector<char> out_ = std::vector<char>(32 * 1024);
};

}  // namespace pelira
