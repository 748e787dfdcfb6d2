#pragma once
// What the image step has put into the image so far, kept beside it so that a run killed
// at any moment is continued by the next: which parts were verified (and their sizes),
// and how many bytes of each unfinished part were written. Each record is one short
// append; a record cut short by a kill is ignored. A journal is read back only for the
// image it was written for.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image_manifest.hpp"
#include "support/error.hpp"
#include "support/scoped.hpp"

namespace pelira {

// What a journal holds, by the part's index in the manifest's order.
struct ImageJournalState {
  std::map<std::size_t, std::uint64_t> verified;  // part -> its size
  std::map<std::size_t, std::uint64_t> written;   // unfinished part -> bytes in place
};

// The image a journal is for: its MD5 and every part's name and MD5 (letter case aside).
std::string imageIdentity(const ImageManifest& manifest);

// The journal at path when it was written for `identity`; nullopt when it is missing,
// unreadable or of another image.
std::optional<ImageJournalState> readImageJournal(const std::string& path,
                                                  const std::string& identity);

class ImageJournal {
 public:
  // Continues the journal at path when it is `identity`'s, else starts it empty. Fails
  // with "open <path>: ..." or "write <path>: ...".
  static Result<ImageJournal> open(const std::string& path, const std::string& identity);
  // Empties the journal: nothing of the image is kept.
  Status restart();

  // What the journal held when it was opened (empty after restart()).
  const ImageJournalState& kept() const { return kept_; }

  // Safe from several threads; failures name the journal: "write <path>: ...".
  Status recordWritten(std::size_t part, std::uint64_t bytes);
  Status recordVerified(std::size_t part, std::uint64_t size);

  ImageJournal(ImageJournal&& other) noexcept
      : path_(std::move(other.path_)),
        identity_(std::move(other.identity_)),
        file_(std::move(other.file_)),
        kept_(std::move(other.kept_)) {}

 private:
  ImageJournal(std::string path, std::string identity)
      : path_(std::move(path)), identity_(std::move(identity)) {}
  Status append(const std::string& record);

  std::string path_;
  std::string identity_;
  std::mutex mu_;
  FilePtr file_;
  ImageJournalState kept_;
};

}  // namespace pelira
