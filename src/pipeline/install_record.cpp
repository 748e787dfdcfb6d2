#include "pipeline/install_record.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pelira {
namespace {

using Json = nlohmann::ordered_json;

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at the front of text, rejecting overlong forms, surrogates
// and values past U+10FFFF. Sets len to the bytes used (1 for an invalid byte).
char32_t decodeRune(std::string_view text, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  len = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t rune = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, rune = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, rune = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, rune = lead & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() <= need) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  len = need + 1;
  return rune;
}

// JSON string escaping as the record has always been written: the HTML-sensitive
// characters and the two JavaScript line separators escaped, other text as UTF-8.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          out += fmt::format("\\u{:04x}", c);
          break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t rune = decodeRune(text.substr(i), len);
    if (rune == kInvalid) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

enum class Field { Uid, AppPath, VmDiskPath, VmDiskSizeGB, VmDiskVariant, NeedReinstall };

struct FieldName {
  std::string_view name;
  Field field;
};
constexpr std::array<FieldName, 6> kFields = {{
    {"Uid", Field::Uid},
    {"AppPath", Field::AppPath},
    {"VmDiskPath", Field::VmDiskPath},
    {"VmDiskSizeGB", Field::VmDiskSizeGB},
    {"VmDiskVariant", Field::VmDiskVariant},
    {"NeedReinstall", Field::NeedReinstall},
}};

// Letter case folded the Unicode way: besides ASCII, the Kelvin sign folds to k and the
// long s to s, so those spellings of a key match too.
std::optional<std::string> foldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    std::size_t len = 0;
    const char32_t rune = decodeRune(key.substr(i), len);
    if (rune >= 'A' && rune <= 'Z') {
      out += static_cast<char>(rune - 'A' + 'a');
    } else if (rune < 0x80) {
      out += static_cast<char>(rune);
    } else if (rune == 0x212A) {
      out += 'k';
    } else if (rune == 0x017F) {
      out += 's';
    } else {
      return std::nullopt;  // no field name holds other characters
    }
    i += len;
  }
  return out;
}

std::optional<Field> fieldFor(std::string_view key) {
  for (const auto& f : kFields) {
    if (f.name == key) return f.field;
  }
  auto folded = foldKey(key);
  if (!folded) return std::nullopt;
  for (const auto& f : kFields) {
    if (foldKey(f.name) == folded) return f.field;
  }
  return std::nullopt;
}

std::string_view jsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

std::unexpected<Error> typeError(const Json& value, std::string_view field, std::string_view type) {
  std::string kind(jsonKind(value));
  if (value.is_number()) kind = fmt::format("{} {}", kind, value.dump());
  return failf("cannot unmarshal {} into field {} of type {}", kind, field, type);
}

Status decodeInt(const Json& value, std::string_view name, std::int64_t& target) {
  if (value.is_null()) return {};
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    target = value.get<std::int64_t>();
    return {};
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    target = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  return typeError(value, name, "int64");
}

Status decodeString(const Json& value, std::string_view name, std::string& target) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(value, name, "string");
  target = value.get<std::string>();
  return {};
}

Status decodeBool(const Json& value, std::string_view name, bool& target) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return typeError(value, name, "bool");
  target = value.get<bool>();
  return {};
}

Status decodeField(Field field, const Json& value, PrepareResult& record) {
  switch (field) {
    case Field::Uid:
      return decodeInt(value, "Uid", record.Uid);
    case Field::AppPath:
      return decodeString(value, "AppPath", record.AppPath);
    case Field::VmDiskPath:
      return decodeString(value, "VmDiskPath", record.VmDiskPath);
    case Field::VmDiskSizeGB:
      return decodeInt(value, "VmDiskSizeGB", record.VmDiskSizeGB);
    case Field::VmDiskVariant:
      return decodeString(value, "VmDiskVariant", record.VmDiskVariant);
    case Field::NeedReinstall:
      return decodeBool(value, "NeedReinstall", record.NeedReinstall);
  }
  return {};
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well.
std::string parseErrorText(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

std::string encodeInstallRecord(const PrepareResult& record) {
  std::string out = "{\"Uid\":";
  out += std::to_string(record.Uid);
  out += ",\"AppPath\":";
  appendString(out, record.AppPath);
  out += ",\"VmDiskPath\":";
  appendString(out, record.VmDiskPath);
  out += ",\"VmDiskSizeGB\":";
  out += std::to_string(record.VmDiskSizeGB);
  out += ",\"VmDiskVariant\":";
  appendString(out, record.VmDiskVariant);
  out += ",\"NeedReinstall\":";
  out += record.NeedReinstall ? "true" : "false";
  out += '}';
  return out;
}

Result<PrepareResult> decodeInstallRecord(std::string_view bytes) {
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const Json::exception& e) {
    return fail(parseErrorText(e.what()));
  }
  PrepareResult record;
  if (document.is_null()) return record;
  if (!document.is_object()) {
    return failf("cannot unmarshal {} into the installation record", jsonKind(document));
  }
  // Keys in the order written: when two spellings name one field, the later one wins.
  for (const auto& [key, value] : document.items()) {
    auto field = fieldFor(key);
    if (!field) continue;
    if (auto decoded = decodeField(*field, value, record); !decoded) {
      return std::unexpected(decoded.error());
    }
  }
  return record;
}

}  // namespace pelira
