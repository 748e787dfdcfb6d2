#pragma once
// Files opened without stdio's buffer, so what the copy does is all that is done.

#include <cstdio>
#include <string>

#include "support/scoped.hpp"
#include "support/unicode.hpp"

namespace pelira::testing {

inline FilePtr openUnbuffered(const std::string& path, const char* mode) {
  FilePtr f(openFileUtf8(path, mode));
  if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

}  // namespace pelira::testing
