#include "support/url_reference.hpp"

#include <optional>

namespace pelira {
namespace {

// The five parts of RFC 3986's generic syntax; absent parts are nullopt.
struct UrlParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

bool isSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

UrlParts split(std::string_view url) {
  UrlParts parts;
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (const auto question = url.find('?'); question != std::string_view::npos) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  if (const auto colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (std::size_t i = 0; i < colon && valid; ++i) valid = isSchemeChar(url[i], i == 0);
    // A colon after the first slash belongs to the path.
    if (valid && url.substr(0, colon).find('/') == std::string_view::npos) {
      parts.scheme = url.substr(0, colon);
      url = url.substr(colon + 1);
    }
  }
  if (url.starts_with("//")) {
    const auto slash = url.find('/', 2);
    parts.authority = url.substr(2, slash == std::string_view::npos ? url.npos : slash - 2);
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  parts.path = url;
  return parts;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = in.find('/', 1);
      const std::size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// RFC 3986, 5.2.3. Built by appending: GCC 12 warns falsely (-Wrestrict) about
// operator+ on strings at -O3.
std::string mergePaths(const UrlParts& base, std::string_view reference) {
  std::string out;
  if (base.authority && base.path.empty()) {
    out = "/";
  } else if (const auto slash = base.path.rfind('/'); slash != std::string_view::npos) {
    out.assign(base.path.substr(0, slash + 1));
  }
  out.append(reference);
  return out;
}

std::string join(std::string_view scheme, std::optional<std::string_view> authority,
                 std::string_view path, std::optional<std::string_view> query,
                 std::optional<std::string_view> fragment) {
  std::string out(scheme);
  out += ':';
  if (authority) (out += "//") += *authority;
  out += path;
  if (query) (out += '?') += *query;
  if (fragment) (out += '#') += *fragment;
  return out;
}

}  // namespace

std::string resolveUrlReference(std::string_view base, std::string_view reference) {
  const UrlParts b = split(base);
  const UrlParts r = split(reference);
  const std::string_view baseScheme = b.scheme.value_or("");
  if (r.scheme) {
    return join(*r.scheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);
  }
  if (r.authority) {
    return join(baseScheme, r.authority, removeDotSegments(r.path), r.query, r.fragment);
  }
  if (r.path.empty()) {
    return join(baseScheme, b.authority, b.path, r.query ? r.query : b.query, r.fragment);
  }
  const std::string path = r.path.starts_with('/') ? removeDotSegments(r.path)
                                                   : removeDotSegments(mergePaths(b, r.path));
  return join(baseScheme, b.authority, path, r.query, r.fragment);
}

}  // namespace pelira
