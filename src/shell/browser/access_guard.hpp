#pragma once
// Who may talk to the browser shell: requests addressed to this loopback server by name
// (against DNS rebinding) that carry this start's random token.

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelira {

// A fresh token of 32 lower-case hex digits from the system's random generator; fails
// when the generator cannot give bytes.
Result<std::string> newAccessToken();

// Whether a Host header value names this server: "127.0.0.1" or "localhost" (any case),
// alone or with ":<port>" equal to port.
bool isLoopbackHost(std::string_view host, int port);

// Token equality in time independent of where the texts differ; an empty expected
// token matches nothing.
bool tokenMatches(std::string_view given, std::string_view expected);

}  // namespace pelira
