#include "platform/windows/environment_block.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// The name part of "NAME=value". Entries such as "=C:=C:\dir" (a drive's current folder)
// begin with their own '='.
std::wstring_view nameOf(std::wstring_view entry) {
  std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> currentEntries() {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    entries.emplace_back(entry);
    p += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace

std::wstring childEnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries = currentEntries();
  for (const auto& added : extra) {
    std::wstring entry = toWide(added);
    std::wstring_view name = nameOf(entry);
    std::erase_if(entries, [&](const std::wstring& e) { return sameName(nameOf(e), name); });
    entries.push_back(std::move(entry));
  }
  // Windows keeps its own block sorted by name, ignoring case; some programs expect it.
  std::ranges::stable_sort(entries, [](const std::wstring& a, const std::wstring& b) {
    std::wstring_view na = nameOf(a);
    std::wstring_view nb = nameOf(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  // An empty block still needs both zeros.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace pelira
