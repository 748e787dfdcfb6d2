#pragma once
// Output of other programs made UTF-8 before anyone reads it. A Windows program writes to
// a pipe in a code page (VBoxManage in the ANSI one, console tools in the console's), and
// VBoxManage even mixes that with UTF-8 in one stream, so the unit of decoding is the
// line: a line that is valid UTF-8 stays as it is, any other line is read from the code
// page, and what is still not UTF-8 after that is replaced. Nothing here throws on a byte.

#include <functional>
#include <string>
#include <string_view>

namespace pelira {

// Reads bytes written in a code page as UTF-8 (the platform's; see platform/code_pages.hpp).
using CodePageDecoder = std::function<std::string(std::string_view)>;

// The whole of `bytes` decoded line by line as described above. A null decoder leaves
// ill-formed lines to the replacement alone.
std::string decodeProgramText(std::string_view bytes, const CodePageDecoder& decoder);

// The same for a stream that arrives in pieces (a child's pipe).
class ProgramTextDecoder {
 public:
  explicit ProgramTextDecoder(CodePageDecoder decoder) : decoder_(std::move(decoder)) {}

  // The text ready after `chunk`: its complete lines, decoded, and the start of the line
  // still open as far as it is plain ASCII, which reads the same in every code page, so a
  // progress line ("0%...10%...") is seen while it grows.
  std::string feed(std::string_view chunk);
  // The rest of the open line at the end of the stream.
  std::string finish();

 private:
  std::string decodeLine(std::string_view line) const;

  CodePageDecoder decoder_;
  std::string open_;  // the open line's bytes not handed on yet; starts at a character
};

}  // namespace pelira
