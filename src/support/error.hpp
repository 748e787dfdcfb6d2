#pragma once
// Errors are values. A layer adds context by wrapping: "prefix: inner text".

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace pelira {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T = void>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

// "prefix: inner"
inline std::unexpected<Error> wrap(std::string_view prefix, const Error& inner) {
  return fail(fmt::format("{}: {}", prefix, inner.message()));
}

}  // namespace pelira
