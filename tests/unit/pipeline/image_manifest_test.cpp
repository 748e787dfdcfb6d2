#include "pipeline/image_manifest.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(SplitSuffixIndex, ReadsTheSignedDecimalAfterTheLastDot) {
  const struct {
    const char* name;
    std::int64_t want;
  } cases[] = {
      {"zrvm1.ova", -1},
      {"noextension", -1},
      {"empty.", -1},
      {"part.7", 7},
      {"part.007", 7},
      {"part.+4", 4},
      {"part.-3", -3},
      {"part.-0", 0},
      {"a.1.2", 2},
      {"a.1b", -1},
      {"a.0x1", -1},
      {"a.1_000", -1},
      {"a.+", -1},
      {"a.-", -1},
      {"a.+-1", -1},
      {"a.9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"a.9223372036854775808", -1},
      {"a.-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"a.-9223372036854775809", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSuffixIndex(c.name), c.want) << c.name;
}

std::string summary(const ImageManifest& m) {
  std::string out = m.Main.MD5 + " " + m.Main.Name + " |";
  for (const auto& p : m.Parts) out += " " + p.Name + "=" + std::to_string(p.Index);
  return out;
}

TEST(ParseManifest, AcceptedManifests) {
  const struct {
    const char* name;
    std::string text;
    std::string want;  // summary()
  } cases[] = {
      {"one line is the whole image", "abc img.ova\n", "abc img.ova |"},
      {"no final line feed", "abc img.ova", "abc img.ova |"},
      {"parts sorted by index", "m img.ova\nc img.ova.3\na img.ova.1\nb img.ova.2\n",
       "m img.ova | img.ova.1=1 img.ova.2=2 img.ova.3=3"},
      {"numeric not textual order", "m img.ova\nb img.ova.10\na img.ova.007\n",
       "m img.ova | img.ova.007=7 img.ova.10=10"},
      {"main line may come last", "a img.ova.0\nm img.ova\n", "m img.ova | img.ova.0=0"},
      {"first candidate wins", "m1 first.ova\nm2 second.ova\n", "m1 first.ova |"},
      {"negative suffix is a candidate", "m img.-1\nm2 other.ova\n", "m img.-1 |"},
      {"blank, short, CR LF and third fields have no effect",
       "\n   \nlonely\r\n  m  img.ova  extra fields\r\n\ta\timg.ova.1\tx\r\n",
       "m img.ova | img.ova.1=1"},
      {"unicode spaces split fields", "m\xC2\xA0img.ova\xE3\x80\x80tail\na\xE2\x80\x83img.ova.1\n",
       "m img.ova | img.ova.1=1"},
      {"letter case of the md5 kept", "ABCDEF img.ova\n", "ABCDEF img.ova |"},
      {"line of exactly 64 KiB", "m img.ova\n" + std::string(65536 - 3, 'x') + " y\n",
       "m img.ova |"},
  };
  for (const auto& c : cases) {
    auto parsed = parseManifestText(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(summary(*parsed), c.want) << c.name;
  }
}

std::string manifestWithParts(std::size_t count) {
  std::string text = "m img.ova\n";
  for (std::size_t i = 1; i <= count; ++i) text += "a img.ova." + std::to_string(i) + "\n";
  return text;
}

TEST(ParseManifest, RejectedManifests) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"empty", "", "manifest missing main file entry"},
      {"every name numbered", "a x.1\nb x.2\n", "manifest missing main file entry"},
      {"only short lines", "justonefield\n", "manifest missing main file entry"},
      {"part in a sub-directory", "m img.ova\na sub/img.ova.1\n",
       "invalid part entry \"sub/img.ova.1\": not a plain file name"},
      {"part going up", "m img.ova\na ../img.ova.1\n",
       "invalid part entry \"../img.ova.1\": not a plain file name"},
      {"backslash", "m img.ova\na sub\\img.ova.1\n",
       "invalid part entry \"sub\\img.ova.1\": not a plain file name"},
      {"drive colon", "m img.ova\na c:img.ova.1\n",
       "invalid part entry \"c:img.ova.1\": not a plain file name"},
      {"same part twice", "m img.ova\na img.ova.1\nb img.ova.1\n",
       "duplicate part entry \"img.ova.1\""},
      {"line over 64 KiB", "m img.ova\n" + std::string(65537, 'x') + "\n",
       "manifest line too long (more than 65536 bytes)"},
      {"more parts than the cap", manifestWithParts(kMaxImageParts + 1),
       "manifest lists more than 4096 parts"},
  };
  for (const auto& c : cases) {
    auto parsed = parseManifestText(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().message(), c.want) << c.name;
  }
}

TEST(ParseManifest, AsManyPartsAsTheCapAreTaken) {
  auto parsed = parseManifestText(manifestWithParts(kMaxImageParts));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->Parts.size(), kMaxImageParts);
}

TEST(ParseManifest, FileIsReadLineByLineWithTheSameRules) {
  TempDir dir;
  writeFile(dir.path() / "ok", "b img.ova.2\r\nm img.ova\r\na img.ova.1");
  auto parsed = parseManifest(dir.file("ok"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(summary(*parsed), "m img.ova | img.ova.1=1 img.ova.2=2");

  writeFile(dir.path() / "long", "m img.ova\n" + std::string(65537, 'x'));
  auto tooLong = parseManifest(dir.file("long"));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "manifest line too long (more than 65536 bytes)");

  writeFile(dir.path() / "edge", "m img.ova\n" + std::string(65536, 'x'));
  EXPECT_TRUE(parseManifest(dir.file("edge")).has_value());

  auto missing = parseManifest(dir.file("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + dir.file("absent") + ": no such file or directory");
}

}  // namespace
}  // namespace pelira
