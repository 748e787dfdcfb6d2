#pragma once
// Security attributes for a folder that one other account may read, for handing it a file
// of ours: that account reads, the administrators control it, and no one else (Everyone,
// Users, the parent folder's entries) gets in.

#include <windows.h>

#include <string>
#include <vector>

#include "support/error.hpp"

namespace pelira {

class ReaderFolderSecurity {
 public:
  ReaderFolderSecurity() = default;
  ReaderFolderSecurity(const ReaderFolderSecurity&) = delete;
  ReaderFolderSecurity& operator=(const ReaderFolderSecurity&) = delete;

  // `readerSid` is the reader's security identifier as text ("S-1-5-21-..."); anything
  // else fails with "not a security identifier: <text>".
  Status init(const std::string& readerSid);
  // For CreateDirectoryW and CreateFileW; valid after init() while this object lives. Its
  // entries are inherited by what is made in the folder.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> reader_;
  std::vector<unsigned char> administrators_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace pelira
