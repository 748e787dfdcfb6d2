#include "platform/positioned_file.hpp"

#include <cstdio>

#include "platform/guarded_files.hpp"

namespace pelira {

Result<PositionedFile> PositionedFile::open(const std::string& path, bool fresh) {
  auto opened = openGuardedFile(path, fresh ? "w+b" : "r+b");
  if (!opened) return std::unexpected(opened.error());
  // Only the descriptor is used: stdio's buffer and position would be shared by threads.
  std::setvbuf(opened->get(), nullptr, _IONBF, 0);
  return PositionedFile(path, std::move(*opened));
}

}  // namespace pelira
