#include "support/program_text.hpp"

#include "support/unicode.hpp"

namespace pelira {

std::string decodeProgramText(std::string_view bytes, const CodePageDecoder& decoder) {
  ProgramTextDecoder lines(decoder);
  std::string text = lines.feed(bytes);
  text += lines.finish();
  return text;
}

std::string ProgramTextDecoder::decodeLine(std::string_view line) const {
  if (isValidUtf8(line)) return std::string(line);
  if (!decoder_) return validUtf8(line);
  try {
    return validUtf8(decoder_(line));
  } catch (...) {
    return validUtf8(line);
  }
}

std::string ProgramTextDecoder::feed(std::string_view chunk) {
  // What was held back holds no line end: only the new bytes need looking at.
  const std::size_t fresh = open_.size();
  open_.append(chunk);
  std::string ready;
  std::size_t start = 0;
  for (std::size_t end = open_.find('\n', fresh); end != std::string::npos;
       end = open_.find('\n', start)) {
    ready += decodeLine(std::string_view(open_).substr(start, end + 1 - start));
    start = end + 1;
  }
  // An ASCII byte at a character's start is that character in UTF-8 and in the code pages
  // Windows uses (where later bytes of a character may look like ASCII, the lead does not).
  std::size_t ascii = start;
  while (ascii < open_.size() && static_cast<unsigned char>(open_[ascii]) < 0x80) ++ascii;
  ready.append(open_, start, ascii - start);
  open_.erase(0, ascii);
  return ready;
}

std::string ProgramTextDecoder::finish() {
  std::string rest = open_.empty() ? std::string() : decodeLine(open_);
  open_.clear();
  return rest;
}

}  // namespace pelira
