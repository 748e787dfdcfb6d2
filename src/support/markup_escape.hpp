#pragma once
// Text placed inside XML or HTML, in an element or a quoted attribute.

#include <string>
#include <string_view>

namespace pelira {

// text with & < > " ' as character references.
std::string escapeMarkup(std::string_view text);

}  // namespace pelira
