#pragma once
// The installation record config.json: its exact bytes, and how it is read back.

#include <string>
#include <string_view>

#include "pipeline/options.hpp"
#include "support/error.hpp"

namespace pelira {

inline constexpr std::string_view kInstallRecordName = "config.json";

// One compact JSON object with the six keys in their fixed order, no line break at the
// end; `<`, `>` and `&` escaped as \u003c, \u003e, \u0026; other non-ASCII text kept as
// UTF-8 (invalid bytes become \ufffd).
std::string encodeInstallRecord(const PrepareResult& record);

// Decodes a record: unknown keys ignored, missing ones left zero, keys matched exactly or
// else ignoring letter case, a value of the wrong JSON type an error. The variant is
// returned as stored (empty when missing). Errors carry no prefix.
Result<PrepareResult> decodeInstallRecord(std::string_view bytes);

}  // namespace pelira
