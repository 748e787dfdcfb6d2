#pragma once
// std::filesystem for tests that name files with UTF-8 strings, as the product does. A
// std::string handed to std::filesystem directly goes through the C runtime's locale on
// Windows and loses every non-ASCII character, and the Windows suites' temporary folder
// lies under the account 张三. Tests write `namespace fs = pelira::testing::utf8fs;`:
// these overloads take the strings, std::filesystem's own the paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/unicode.hpp"

namespace pelira::testing::utf8fs {

using namespace std::filesystem;  // the types: path, perms, directory_iterator, ...

using std::filesystem::copy_file;
using std::filesystem::create_directories;
using std::filesystem::create_directory;
using std::filesystem::current_path;
using std::filesystem::exists;
using std::filesystem::file_size;
using std::filesystem::is_directory;
using std::filesystem::is_empty;
using std::filesystem::is_regular_file;
using std::filesystem::is_symlink;
using std::filesystem::last_write_time;
using std::filesystem::permissions;
using std::filesystem::remove;
using std::filesystem::remove_all;
using std::filesystem::rename;
using std::filesystem::resize_file;
using std::filesystem::status;
using std::filesystem::symlink_status;
using std::filesystem::temp_directory_path;

#define PELIRA_UTF8_FS_ONE(name)                                \
  inline auto name(const std::string& p) {                      \
    return std::filesystem::name(fsPath(p));                    \
  }                                                             \
  inline auto name(const char* p) {                             \
    return std::filesystem::name(fsPath(p));                    \
  }                                                             \
  inline auto name(const std::string& p, std::error_code& ec) { \
    return std::filesystem::name(fsPath(p), ec);                \
  }                                                             \
  inline auto name(const char* p, std::error_code& ec) {        \
    return std::filesystem::name(fsPath(p), ec);                \
  }
PELIRA_UTF8_FS_ONE(exists)
PELIRA_UTF8_FS_ONE(status)
PELIRA_UTF8_FS_ONE(symlink_status)
PELIRA_UTF8_FS_ONE(is_directory)
PELIRA_UTF8_FS_ONE(is_regular_file)
PELIRA_UTF8_FS_ONE(is_symlink)
PELIRA_UTF8_FS_ONE(is_empty)
PELIRA_UTF8_FS_ONE(file_size)
PELIRA_UTF8_FS_ONE(remove)
PELIRA_UTF8_FS_ONE(remove_all)
PELIRA_UTF8_FS_ONE(create_directory)
PELIRA_UTF8_FS_ONE(create_directories)
#undef PELIRA_UTF8_FS_ONE

inline void rename(const std::string& from, const std::string& to) {
  std::filesystem::rename(fsPath(from), fsPath(to));
}
inline void rename(const std::string& from, const std::string& to, std::error_code& ec) {
  std::filesystem::rename(fsPath(from), fsPath(to), ec);
}
inline void permissions(const std::string& p, perms prms,
                        perm_options opts = perm_options::replace) {
  std::filesystem::permissions(fsPath(p), prms, opts);
}
inline void permissions(const std::string& p, perms prms, std::error_code& ec) {
  std::filesystem::permissions(fsPath(p), prms, ec);
}
inline void permissions(const std::string& p, perms prms, perm_options opts, std::error_code& ec) {
  std::filesystem::permissions(fsPath(p), prms, opts, ec);
}
inline bool copy_file(const std::string& from, const std::string& to) {
  return std::filesystem::copy_file(fsPath(from), fsPath(to));
}
inline void resize_file(const std::string& p, std::uintmax_t size) {
  std::filesystem::resize_file(fsPath(p), size);
}

}  // namespace pelira::testing::utf8fs
