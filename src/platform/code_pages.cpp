#include "platform/code_pages.hpp"

#include "support/unicode.hpp"

namespace pelira {

std::string textFromProgram(std::string_view bytes, OutputEncoding encoding) {
  if (encoding == OutputEncoding::Raw) return validUtf8(bytes);
  return decodeProgramText(bytes, codePageDecoder(encoding));
}

}  // namespace pelira
