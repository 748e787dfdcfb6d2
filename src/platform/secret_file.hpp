#pragma once
// A short-lived file that only this user can read, for handing a secret to a child
// program without putting it on its command line.

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

struct DesktopUser;

class SecretFile {
 public:
  // Creates a fresh file in the system temp directory, readable and writable by the
  // owner only, holding exactly `contents`; its name ends in `suffix` (e.g. ".html", for
  // programs that go by the extension). Fails with "create secret file: <reason>".
  static Result<SecretFile> create(std::string_view contents, std::string_view suffix = {});
  // The same for `reader` (who runs the program it is handed to): on Linux the file
  // becomes theirs; on Windows it sits in a fresh folder of its own in the system's temp
  // folder that `reader` may read and the administrators control, and nobody else may
  // enter (removed with the file).
  static Result<SecretFile> createFor(const DesktopUser& reader, std::string_view contents,
                                      std::string_view suffix = {});

  SecretFile(SecretFile&& other) noexcept;
  SecretFile& operator=(SecretFile&& other) noexcept;
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  // Removes the file (failure ignored).
  ~SecretFile();

  // Absolute path of the file.
  const std::string& path() const { return path_; }

 private:
  explicit SecretFile(std::string path, std::string folder = {})
      : path_(std::move(path)), folder_(std::move(folder)) {}
  void remove() noexcept;

  std::string path_;
  // A folder made for the file alone, removed after it; empty when there is none.
  std::string folder_;
};

}  // namespace pelira
