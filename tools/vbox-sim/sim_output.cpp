#include "sim_output.hpp"

#include <iconv.h>

#include <string>

namespace vboxsim {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string toCodePage(std::string_view utf8, unsigned codePage) {
  if (codePage == 0 || codePage == 65001) return std::string(utf8);
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = std::min(sequenceLength(lead), utf8.size() - at);
    if (lead < 0x80) {
      out += utf8[at++];
      continue;
    }
    // One character at a time, so that one the code page lacks becomes one "?".
    std::string in(utf8.substr(at, length));
    char buffer[8];
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
      out += '?';
    } else {
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    }
    at += length;
  }
  ::iconv_close(cd);
  return out;
}

bool isEscapedMachineReadableLine(std::string_view line) {
  const std::size_t eq = line.find("=\"");
  return eq != std::string_view::npos && line.find('\\', eq) != std::string_view::npos;
}

void Output::outMachineReadable(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    append(out_, line, isEscapedMachineReadableLine(line));
    start = end;
  }
}

void Output::append(std::string& to, std::string_view text, bool utf8) {
  const std::string encoded = utf8 ? std::string(text) : toCodePage(text, codePage_);
  if (!crlf_) {
    to.append(encoded);
    return;
  }
  for (char c : encoded) {
    if (c == '\n') to += '\r';
    to += c;
  }
}

}  // namespace vboxsim
