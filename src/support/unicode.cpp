#include "support/unicode.hpp"

#include <cstring>
#include <string>
#include <type_traits>

namespace pelira {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step through UTF-8: the code point at `at` and how many bytes it takes, or, for an
// ill-formed sequence, nullopt-like `valid == false` with the length of its maximal
// ill-formed subpart (at least one byte), the unit the standard replaces by one U+FFFD.
struct Step {
  char32_t codePoint = 0;
  std::size_t length = 1;
  bool valid = false;
};

Step decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= text.size()) return {0, i, false};
    const unsigned char next = byte(i);
    if (next < low || next > high) return {0, i, false};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need + 1, true};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Where the system's names are UTF-16: Windows, whose wchar_t has 16 bits.
constexpr bool kWideNames =
    std::is_same_v<std::filesystem::path::value_type, wchar_t> && sizeof(wchar_t) == 2;

// fopen with the system's own kind of name. A template, so that the wide branch, which
// names the C runtime's _wfopen, is only compiled where names are wide.
template <class Char>
std::FILE* openNative(const Char* name, const char* mode) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::fopen(name, mode);
  } else {
    const std::basic_string<Char> wideMode(mode, mode + std::strlen(mode));
    return _wfopen(name, wideMode.c_str());
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Step step = decodeAt(text, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string validUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const Step step = decodeAt(text, at);
    if (step.valid) {
      out.append(text.substr(at, step.length));
    } else {
      out.append(kReplacementCharacter);
    }
    at += step.length;
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = decodeAt(utf8, at);
    at += step.length;
    const char32_t c = step.valid ? step.codePoint : kReplacement;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::filesystem::path fsPath(std::string_view utf8) {
  if constexpr (kWideNames) {
    const std::u16string wide = utf16FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
  } else {
    return std::filesystem::path(std::string(utf8));
  }
}

std::string pathUtf8(const std::filesystem::path& path) {
  if constexpr (kWideNames) {
    const auto& native = path.native();
    return utf8FromUtf16(std::u16string(native.begin(), native.end()));
  } else {
    return std::string(path.native().begin(), path.native().end());
  }
}

std::FILE* openFileUtf8(std::string_view path, const char* mode) {
  const std::filesystem::path name = fsPath(path);
  return openNative(name.c_str(), mode);
}

}  // namespace pelira
