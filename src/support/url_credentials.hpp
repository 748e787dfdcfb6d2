#pragma once
// Addresses such as http://user:password@host/... carry a login; wherever an address is
// logged or shown, the login goes first.

#include <string>
#include <string_view>

namespace pelira {

// text with the user-info ("user:password@") of every URL in it removed; everything else,
// including an '@' in a path or query, as it was.
std::string withoutUrlCredentials(std::string_view text);

}  // namespace pelira
