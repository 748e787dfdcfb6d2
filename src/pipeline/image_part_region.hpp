#pragma once
// The image's parts as the workers that write them and the thread that hashes the image
// share them: each part's size and place, its bytes in place, and how it ended.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "net/part_download.hpp"
#include "pipeline/image_journal.hpp"
#include "platform/positioned_file.hpp"

namespace pelira {

class PartBoard {
 public:
  explicit PartBoard(std::size_t parts) : parts_(parts) {}

  // The part's size; the first one told counts.
  void setSize(std::size_t part, std::uint64_t size);
  std::optional<std::uint64_t> sizeOf(std::size_t part) const;
  // The sum of the sizes once every part knows its own.
  std::optional<std::uint64_t> total() const;
  // Blocks until every part before this one knows its size, and returns their sum: the
  // part's place in the image; nullopt when one of them ended without a size.
  std::optional<std::uint64_t> offsetOf(std::size_t part);

  // The part's bytes in place from its start; fewer than before is a restart.
  void setWritten(std::size_t part, std::uint64_t bytes);
  void settle(std::size_t part, bool verified);

  struct View {
    std::uint64_t written = 0;
    std::uint64_t restarts = 0;
    bool settled = false;
    bool verified = false;
  };
  // Blocks until `step` bytes more than `seen` were put in place by all parts together
  // (bytes a restart writes again count again), or every part has settled with more than
  // `seen`; returns the bytes put in place, nullopt once `stop` is requested.
  std::optional<std::uint64_t> waitArrived(std::uint64_t seen, std::uint64_t step,
                                           std::stop_token stop);

  // Blocks until the part has more than `seen` bytes in place, has restarted more often
  // than `restarts`, or has settled.
  View waitPast(std::size_t part, std::uint64_t seen, std::uint64_t restarts);

 private:
  struct Part {
    std::optional<std::uint64_t> size;
    std::uint64_t written = 0;
    std::uint64_t restarts = 0;
    bool settled = false;
    bool verified = false;
  };
  View viewLocked(std::size_t part) const;

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t arrived_ = 0;
  std::size_t settled_ = 0;
  std::vector<Part> parts_;
};

// One part's place in the image as a download's store: bytes go to the image as they
// come and are recorded in the journal and on the board piece by piece.
class PartRegion final : public PartStore {
 public:
  PartRegion(PositionedFile& image, ImageJournal& journal, PartBoard& board, std::size_t part,
             std::uint64_t offset, std::uint64_t kept);

  Result<std::uint64_t> readKept(const std::function<void(std::span<const char>)>& take) override;
  Status restart() override;
  // Fails with "body larger than the <n> bytes the host announced" past the part's size.
  Status append(std::span<const char> piece) override;
  Status flush() override;

  // The bytes in place.
  std::uint64_t size() const { return kept_; }

 private:
  Status record(std::uint64_t bytes);

  PositionedFile& image_;
  ImageJournal& journal_;
  PartBoard& board_;
  std::size_t part_;
  std::uint64_t offset_;
  std::uint64_t kept_;
  std::uint64_t unrecorded_ = 0;  // in the image after kept_, not yet recorded
};

}  // namespace pelira
