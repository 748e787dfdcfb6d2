#pragma once
// The security headers every answer that carries the page (or anything else of ours)
// goes out with: the page runs only its own scripts, talks only to where it came from,
// is shown in no other page's frame and submits no forms; types are not guessed and no
// address leaks to another site as a referrer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelira {

inline constexpr std::string_view kContentSecurityPolicy = "Content-Security-Policy";

// The policy; with a nonce, the one inline script carrying that nonce may run too.
std::string contentSecurityPolicy(std::string_view scriptNonce = {});

// Name and value of each header, the policy among them.
std::vector<std::pair<std::string, std::string>> pageSecurityHeaders(
    std::string_view scriptNonce = {});

}  // namespace pelira
