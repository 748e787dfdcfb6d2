#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <vector>

namespace pelira::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path()/name as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// `names` one inside the other under `dir`, with this platform's separator, the way the
// product joins its paths.
template <class... Names>
std::string inDir(const std::string& dir, const Names&... names) {
  std::filesystem::path path(dir);
  ((path /= names), ...);
  return path.string();
}

// Writes bytes to a file, creating parent directories.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Lines of a text, without their line breaks; a last empty line is none.
std::vector<std::string> splitLines(const std::string& text);
// Lines ended by CR LF, as the log writes them; a last piece without one is a line too,
// so a torn line shows.
std::vector<std::string> splitCrlfLines(const std::string& text);
// Lines of a file; none when it cannot be read.
std::vector<std::string> readLines(const std::filesystem::path& path);

}  // namespace pelira::testing
