#include "pipeline/image_parts.hpp"

#include <fstream>
#include <stop_token>

#include <gtest/gtest.h>

#include "pipeline/image_journal.hpp"
#include "pipeline/image_part_region.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace pelira {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(ImageFileURL, TrailingSlashesGoBeforeOneIsAdded) {
  EXPECT_EQ(imageFileURL("https://h/iso/v1", "a.md5"), "https://h/iso/v1/a.md5");
  EXPECT_EQ(imageFileURL("https://h/iso/v1//", "a.md5"), "https://h/iso/v1/a.md5");
  EXPECT_EQ(imageFileURL("", "a.md5"), "/a.md5");
}

ImageManifest manifestOf(std::string mainMD5, std::string part2MD5) {
  ImageManifest m;
  m.Main = {.Name = "x.ova", .MD5 = std::move(mainMD5), .Index = -1};
  m.Parts = {{.Name = "x.ova.1", .MD5 = "aa", .Index = 1},
             {.Name = "x.ova.2", .MD5 = std::move(part2MD5), .Index = 2}};
  return m;
}

TEST(ImageIdentity, IsTheImagesAndEveryPartsMD5LetterCaseAside) {
  const std::string identity = imageIdentity(manifestOf("ab12", "cc"));
  EXPECT_EQ(identity, imageIdentity(manifestOf("AB12", "CC")));
  EXPECT_NE(identity, imageIdentity(manifestOf("ab13", "cc")));
  EXPECT_NE(identity, imageIdentity(manifestOf("ab12", "cd")));
}

TEST(ImageJournal, KeepsItsRecordsAcrossRunsAndIgnoresOneCutShort) {
  TempDir dir;
  const std::string path = dir.file("image.journal");
  {
    auto journal = ImageJournal::open(path, "id-1");
    ASSERT_TRUE(journal) << journal.error().message();
    EXPECT_TRUE(journal->kept().verified.empty());
    ASSERT_TRUE(journal->recordWritten(0, 4096));
    ASSERT_TRUE(journal->recordVerified(0, 5000));
    ASSERT_TRUE(journal->recordWritten(1, 8192));
  }
  // A kill in the middle of a record: the size it names is not the one it was writing.
  std::ofstream(fsPath(path), std::ios::app) << "v 1 81";
  {
    auto journal = ImageJournal::open(path, "id-1");
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->kept().verified, (std::map<std::size_t, std::uint64_t>{{0, 5000}}));
    EXPECT_EQ(journal->kept().written, (std::map<std::size_t, std::uint64_t>{{1, 8192}}));
    ASSERT_TRUE(journal->recordWritten(1, 0));  // the part started over
    ASSERT_TRUE(journal->recordVerified(1, 700));
  }
  auto state = readImageJournal(path, "id-1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->verified, (std::map<std::size_t, std::uint64_t>{{0, 5000}, {1, 700}}));
  EXPECT_TRUE(state->written.empty());
}

TEST(ImageJournal, AnotherImagesJournalIsNotReadAndStartsOver) {
  TempDir dir;
  const std::string path = dir.file("image.journal");
  {
    auto journal = ImageJournal::open(path, "id-1");
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->recordVerified(0, 5000));
  }
  EXPECT_FALSE(readImageJournal(path, "id-2"));
  auto journal = ImageJournal::open(path, "id-2");
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->kept().verified.empty());
  EXPECT_FALSE(readImageJournal(path, "id-1"));
  EXPECT_TRUE(readImageJournal(path, "id-2"));
  // Cut before its first line ended: no journal at all.
  std::ofstream(fsPath(path), std::ios::trunc) << "pelira image journal 1 id-";
  EXPECT_FALSE(readImageJournal(path, "id-2"));
}

// What wakes the sync behind the download: a step of bytes in place by all parts together,
// or the last part's end with anything not yet seen. A rewrite after a restart counts.
TEST(PartBoard, BytesInPlaceWakeTheSyncByTheStepOrOnceEveryPartHasEnded) {
  PartBoard board(2);
  std::stop_source stop;
  board.setWritten(0, 60);
  board.setWritten(1, 30);
  EXPECT_EQ(board.waitArrived(0, 90, stop.get_token()), 90u);
  board.setWritten(0, 10);  // a restart
  board.setWritten(0, 40);
  EXPECT_EQ(board.waitArrived(90, 30, stop.get_token()), 120u);

  board.settle(0, true);
  board.settle(1, true);
  EXPECT_EQ(board.waitArrived(100, 1000, stop.get_token()), 120u);

  stop.request_stop();
  EXPECT_EQ(board.waitArrived(120, 1, stop.get_token()), std::nullopt)
      << "everything was seen: only the stop ends the wait";
}

}  // namespace
}  // namespace pelira
