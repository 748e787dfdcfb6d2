#pragma once
// Trimming the white space users leave around what they type.

#include <string_view>

namespace pelira {

// text without leading and trailing white space (the Unicode White_Space set: ASCII
// blanks and line breaks, no-break and ideographic spaces and the like).
std::string_view trimSpace(std::string_view text);

}  // namespace pelira
