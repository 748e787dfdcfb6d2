#include "shell/page_headers.hpp"

namespace pelira {

std::string contentSecurityPolicy(std::string_view scriptNonce) {
  std::string scripts = "script-src 'self'";
  if (!scriptNonce.empty()) scripts += " 'nonce-" + std::string(scriptNonce) + "'";
  // The page's look lives in its own <style> element; its QR code arrives as a data: image.
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::vector<std::pair<std::string, std::string>> pageSecurityHeaders(std::string_view scriptNonce) {
  return {
      {std::string(kContentSecurityPolicy), contentSecurityPolicy(scriptNonce)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
}

}  // namespace pelira
