#pragma once
// A file written and read at given offsets, from several threads at once, through one
// handle: pieces of a download land in their place in the order they arrive.

#include <cstdint>
#include <span>
#include <string>

#include "support/error.hpp"
#include "support/scoped.hpp"

namespace pelira {

class PositionedFile {
 public:
  // Opens path for reading and writing, never through a link (openGuardedFile): `fresh`
  // empties it (creating it when missing), otherwise it must exist. Fails with
  // "open <path>: <reason>".
  static Result<PositionedFile> open(const std::string& path, bool fresh);

  // Fails with "write <path>: <reason>".
  Status writeAt(std::uint64_t offset, std::span<const char> bytes);
  // Fills bytes from offset; fewer only at the end of the file. "read <path>: <reason>".
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> bytes);
  // Makes the file exactly size bytes long; reserve also claims the disk space where the
  // system can do so without writing it. "resize <path>: <reason>".
  Status resize(std::uint64_t size);
  Status reserve(std::uint64_t size);
  Result<std::uint64_t> size();
  // Asks the system to start writing the range to storage without waiting for it, so
  // that sync() has less left to wait for. Only a hint.
  void startWriteback(std::uint64_t offset, std::uint64_t length);
  // Puts every byte written on stable storage. "sync <path>: <reason>".
  Status sync();

  const std::string& path() const { return path_; }

 private:
  PositionedFile(std::string path, FilePtr file) : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;
  FilePtr file_;
};

}  // namespace pelira
