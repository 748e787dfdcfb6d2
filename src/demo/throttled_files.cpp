#include "demo/throttled_files.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/text.hpp"
#include "support/unicode.hpp"

namespace pelira {

namespace {

// Small steps keep the pace even: a fraction of a second's bytes, then a pause.
constexpr int kStepsPerSecond = 8;

// Handlers are matched as regular expressions; a file name must match only itself.
std::string literalPattern(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '_' || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

void serveOne(httplib::Server& server, const std::string& urlPath, const std::string& file,
              std::uint64_t size, std::uint64_t bytesPerSecond) {
  const std::size_t step =
      static_cast<std::size_t>(std::max<std::uint64_t>(bytesPerSecond / kStepsPerSecond, 1));
  server.Get(literalPattern(urlPath),
             [file, size, step](const httplib::Request&, httplib::Response& res) {
               auto in = std::make_shared<std::ifstream>(fsPath(file), std::ios::binary);
               res.set_content_provider(
                   static_cast<std::size_t>(size), "application/octet-stream",
                   [in, step](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                     std::vector<char> buffer(std::min(step, length));
                     in->clear();
                     in->seekg(static_cast<std::streamoff>(offset));
                     in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                     const auto got = static_cast<std::size_t>(in->gcount());
                     if (got == 0 || !sink.write(buffer.data(), got)) return false;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kStepsPerSecond));
                     return true;
                   });
             });
}

}  // namespace

Status serveFilesThrottled(httplib::Server& server, const std::string& folder,
                           const std::string& urlPrefix, std::uint64_t bytesPerSecond) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fsPath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto size = it->file_size(ec);
    if (ec) break;
    // Only the names found here are served, so no request path reaches another file.
    serveOne(server, urlPrefix + "/" + pathUtf8(it->path().filename()), pathUtf8(it->path()), size,
             bytesPerSecond);
  }
  if (ec) return failf("list {}: {}", folder, systemErrorText(ec));
  return {};
}

}  // namespace pelira
