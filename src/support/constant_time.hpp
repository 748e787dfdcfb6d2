#pragma once
// Comparison of secrets whose running time does not depend on where they first differ.

#include <string_view>

namespace pelira {

// True when both texts are equal. Only the length may leak through timing.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace pelira
