/*
 * Turns manifest text into one main entry and a list of parts ordered by their numeric suffix. The
 * two parse functions only cut their input into lines, from memory or from a file, and hand them
 * to the same builder, so the same rules hold for both. A suffix of zero or more makes a line a
 * part; any other name is a candidate for the main entry. The first bad line ends the parse, while
 * a missing main entry shows only in finish(), which moves the collected entries out and so must
 * be the builder's last call.
 */
#include "pipeline/image_manifest.hpp"

#include "support/scoped.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace pelira {

namespace {

// Byte length of the white-space character at s[i], or 0. Covers ASCII white space and
// the Unicode space characters (UTF-8), so a manifest edited with a non-breaking space
// splits the same way.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Past the end this gives 0, which matches no byte tested below, so a character cut off by the
  // end of the line is not taken for a space.
  auto byte = [&](std::size_t k) -> unsigned char {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  unsigned char c = byte(i);
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:  // U+0085, U+00A0
      return (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return (byte(i + 1) == 0x9A && byte(i + 2) == 0x80) ? 3 : 0;
    // For example E2 80 8A (U+200A) is a space, but E2 80 8B (U+200B) is not.
    case 0xE2: {
      unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3;                              // U+2000..U+200A, U+2028, U+2029, U+202F
      if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
      return 0;
    }
    case 0xE3:  // U+3000
      return (byte(i + 1) == 0x80 && byte(i + 2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// The first two white-space separated fields; fewer than two gives nullopt.
std::optional<std::pair<std::string_view, std::string_view>> firstTwoFields(std::string_view line) {
  std::string_view fields[2];
  int found = 0;
  std::size_t i = 0;
  while (i < line.size() && found < 2) {
    std::size_t n = spaceAt(line, i);
    if (n > 0) {
      i += n;
      continue;
    }
    // Stepping by single bytes is enough: in UTF-8 a continuation byte never equals a lead byte,
    // so no space is found inside another character.
    std::size_t start = i;
    while (i < line.size() && spaceAt(line, i) == 0) ++i;
    fields[found++] = line.substr(start, i - start);
  }
  // Text after the second field is not looked at: "abc disk.0 extra" gives "abc" and "disk.0".
  if (found < 2) return std::nullopt;
  return std::pair{fields[0], fields[1]};
}

bool isPlainFileName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos;
}

class ManifestBuilder {
 public:
  Status addLine(std::string_view line) {
    if (line.size() > kMaxManifestLine) {
      return failf("manifest line too long (more than {} bytes)", kMaxManifestLine);
    }
    auto fields = firstTwoFields(line);
    // Blank lines and lines with a single field are skipped, not refused.
    if (!fields) return {};
    // The line has the MD5 first, the entry has the name first, hence the swapped fields.
    manifestEntry entry{std::string(fields->second), std::string(fields->first), -1};
    std::int64_t index = splitSuffixIndex(entry.Name);
    // Names such as "disk.img" and "disk.-5" end up here. The first one becomes the main entry and
    // later ones are dropped without an error.
    if (index < 0) {
      if (!main_) main_ = std::move(entry);
      return {};
    }
    if (!isPlainFileName(entry.Name)) {
      return failf("invalid part entry \"{}\": not a plain file name", entry.Name);
    }
    // Two entries for one name would have two tasks writing the same file.
    if (!names_.insert(entry.Name).second) {
      return failf("duplicate part entry \"{}\"", entry.Name);
    }
    // Tested before the insertion, so exactly kMaxImageParts parts still pass.
    if (parts_.size() == kMaxImageParts) {
      return failf("manifest lists more than {} parts", kMaxImageParts);
    }
    entry.Index = index;
    parts_.push_back(std::move(entry));
    return {};
  }

  Result<ImageManifest> finish() {
    if (!main_) return fail("manifest missing main file entry");
    // Stable, because different names can share an index: "disk.1" and "disk.01" are both 1 and
    // keep the order of their lines.
    std::stable_sort(parts_.begin(), parts_.end(),
                     [](const auto& a, const auto& b) { return a.Index < b.Index; });
    return ImageManifest{std::move(*main_), std::move(parts_)};
  }

 private:
  std::optional<manifestEntry> main_;
  std::vector<manifestEntry> parts_;
  std::set<std::string> names_;
};

}  // namespace

std::int64_t splitSuffixIndex(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return -1;
  std::string_view digits = name.substr(dot + 1);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Catches both "disk." and a lone sign as in "disk.+".
  if (digits.empty()) return -1;
  // The magnitude may reach 2^63 for the most negative value.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so magnitude cannot overflow. With the positive limit
    // 9223372036854775807, a magnitude of 922337203685477580 may still take the digit 7, but 8 is
    // refused.
    if (magnitude > (limit - digit) / 10) return -1;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // 2^63 has no positive int64 to negate, so the minimum is returned directly.
  return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
}

Result<ImageManifest> parseManifestText(std::string_view text) {
  ManifestBuilder builder;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A final line feed leaves nothing behind it, and a last line without one is taken whole. A
    // carriage return stays in the line, where it counts as white space.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (auto added = builder.addLine(line); !added) return std::unexpected(added.error());
  }
  return builder.finish();
}

Result<ImageManifest> parseManifest(const std::string& path) {
  FilePtr file(openFileUtf8(path, "rb"));
  if (!file) return failf("open {}: {}", path, systemErrorText(errno));
  ManifestBuilder builder;
  std::string line;
  bool more = true;
  while (more) {
    line.clear();
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    // One byte past the limit is enough to know the line is too long.
    while ((c = std::getc(file.get())) != EOF && c != '\n' && line.size() <= kMaxManifestLine) {
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF) {
      // Checked before the line is used, so an entry cut short by a read error is not parsed as if
      // it were complete.
      if (std::ferror(file.get())) {
        return failf("read {}: {}", path, systemErrorText(errno));
      }
      more = false;
    }
    if (auto added = builder.addLine(line); !added) return std::unexpected(added.error());
  }
  return builder.finish();
}

}  // namespace pelira
