#pragma once
// A fresh directory for one test, removed with everything in it afterwards. Its names are
// UTF-8 text like the product's: under the Windows suites it lies in the Chinese account's
// temporary folder, so every test that uses one also tests non-ASCII names.

#include <filesystem>
#include <string>
#include <vector>

#include "support/unicode.hpp"

namespace pelira::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return pathUtf8(path_); }
  // path()/name as text.
  std::string file(const std::string& name) const { return pathUtf8(path_ / fsPath(name)); }

 private:
  std::filesystem::path path_;
};

// `names` one inside the other under `dir`, with this platform's separator, the way the
// product joins its paths.
template <class... Names>
std::string inDir(const std::string& dir, const Names&... names) {
  std::filesystem::path path = fsPath(dir);
  ((path /= fsPath(names)), ...);
  return pathUtf8(path);
}

// Writes bytes to a file, creating parent directories.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The same for a UTF-8 path.
inline void writeFile(const std::string& path, const std::string& bytes) {
  writeFile(fsPath(path), bytes);
}
inline void writeFile(const char* path, const std::string& bytes) {
  writeFile(fsPath(path), bytes);
}
// Whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The same for a UTF-8 path.
inline std::string readFile(const std::string& path) {
  return readFile(fsPath(path));
}
inline std::string readFile(const char* path) {
  return readFile(fsPath(path));
}
// Lines of a text, without their line breaks; a last empty line is none.
std::vector<std::string> splitLines(const std::string& text);
// Lines ended by CR LF, as the log writes them; a last piece without one is a line too,
// so a torn line shows.
std::vector<std::string> splitCrlfLines(const std::string& text);
// Lines of a file; none when it cannot be read.
std::vector<std::string> readLines(const std::filesystem::path& path);
inline std::vector<std::string> readLines(const std::string& path) {
  return readLines(fsPath(path));
}

}  // namespace pelira::testing
