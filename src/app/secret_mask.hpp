#pragma once
// Secrets out of what leaves the machine in a diagnostics bundle: the values we know
// (the guest password, the page's token) wherever they appear, and the value of anything
// that is named like a secret (token=, "password": …, --password …, session cookies).

#include <string>
#include <string_view>
#include <vector>

namespace pelira {

inline constexpr std::string_view kMaskedSecret = "******";

// text with every known secret and every secret-named value replaced by kMaskedSecret.
// Known secrets shorter than 4 bytes are left alone: masking them would hide ordinary words.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& knownSecrets);

}  // namespace pelira
