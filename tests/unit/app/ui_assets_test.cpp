#include "app/ui_assets.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelira {
namespace {

const std::filesystem::path kPageSources = PELIRA_SOURCE_DIR "/ui";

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
    const std::string onDisk = testing::readFile(kPageSources / c.path);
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
