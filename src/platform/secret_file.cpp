#include "platform/secret_file.hpp"

namespace pelira {

SecretFile::SecretFile(SecretFile&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::move(other.folder_)) {
  other.path_.clear();
  other.folder_.clear();
}

SecretFile& SecretFile::operator=(SecretFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    folder_ = std::move(other.folder_);
    other.path_.clear();
    other.folder_.clear();
  }
  return *this;
}

SecretFile::~SecretFile() {
  remove();
}

}  // namespace pelira
