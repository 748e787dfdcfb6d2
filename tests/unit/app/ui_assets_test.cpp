#include "app/ui_assets.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace pelira {
namespace {

std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(PELIRA_SOURCE_DIR) + "/ui/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiAssets, PageFilesAreEmbeddedByteForByteWithTheirTypes) {
  struct Case {
    const char* path;
    const char* mimeType;
  };
  for (const Case& c : {Case{"index.html", "text/html; charset=utf-8"},
                        Case{"bridge.js", "text/javascript; charset=utf-8"},
                        Case{"logic.js", "text/javascript; charset=utf-8"},
                        Case{"assets/logo-4da062.png", "image/png"},
                        Case{"assets/icon-close.svg", "image/svg+xml"}}) {
    SCOPED_TRACE(c.path);
    const UiAsset* asset = findUiAsset(c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->mimeType, c.mimeType);
    const std::string onDisk = readSourceFile(c.path);
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(asset->bytes, onDisk);
  }
}

TEST(UiAssets, UnknownOrNonCanonicalPathsAreNotFound) {
  for (const char* path : {"", "/index.html", "missing.html", "assets", "../ui/index.html",
                           "index.htm", "assets/logo-4da062.png/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(findUiAsset(path), nullptr);
  }
}

}  // namespace
}  // namespace pelira
