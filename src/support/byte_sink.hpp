#pragma once
// Anything that takes raw bytes: the run log, a capture buffer, a test recorder.

#include <cstddef>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Returns the number of bytes taken, or the sink's error.
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
};

}  // namespace pelira
