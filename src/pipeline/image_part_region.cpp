/*
 * Writes each part's bytes to its place in the image and lets other threads wait for them.
 * PartBoard is a table under one mutex; a change to it wakes all waiters, and each tests its own
 * condition again. PartRegion gathers appended bytes into pieces and publishes each count first in
 * the journal, then on the board, after the bytes were written. Places follow from the sizes of
 * earlier parts, so a part that gets neither a size nor an end blocks the later ones in
 * offsetOf().
 */
#include "pipeline/image_part_region.hpp"

#include <algorithm>

namespace pelira {

namespace {

// A kill costs at most this much of each part under way: the bytes are recorded in the
// journal, and shown to the hasher, in pieces of this size.
constexpr std::size_t kPieceSize = 256 * 1024;

}  // namespace

void PartBoard::setSize(std::size_t part, std::uint64_t size) {
  {
    std::lock_guard lock(mu_);
    // The first size stays, since offsetOf() may already have placed later parts by it.
    if (parts_[part].size) return;
    parts_[part].size = size;
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> PartBoard::sizeOf(std::size_t part) const {
  std::lock_guard lock(mu_);
  return parts_[part].size;
}

std::optional<std::uint64_t> PartBoard::total() const {
  std::lock_guard lock(mu_);
  std::uint64_t sum = 0;
  for (const auto& p : parts_) {
    if (!p.size) return std::nullopt;
    sum += *p.size;
  }
  return sum;
}

std::optional<std::uint64_t> PartBoard::offsetOf(std::size_t part) {
  std::unique_lock lock(mu_);
  for (;;) {
    std::uint64_t sum = 0;
    bool waiting = false;
    // Goes through all earlier parts before waiting: if part 0 is still pending but part 1 ended
    // without a size, part 2 gets nullopt at once. Sizes of 100 and 50 place part 2 at 150, and
    // part 0 gets 0 without waiting.
    for (std::size_t i = 0; i < part; ++i) {
      if (parts_[i].size) {
        sum += *parts_[i].size;
      } else if (parts_[i].settled) {
        return std::nullopt;
      } else {
        waiting = true;
      }
    }
    if (!waiting) return sum;
    changed_.wait(lock);
  }
}

void PartBoard::setWritten(std::size_t part, std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    // Counts of 300, 0 and 200 in turn make one restart and 500 bytes arrived.
    if (bytes < parts_[part].written) ++parts_[part].restarts;
    if (bytes > parts_[part].written) arrived_ += bytes - parts_[part].written;
    parts_[part].written = bytes;
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> PartBoard::waitArrived(std::uint64_t seen, std::uint64_t step,
                                                    std::stop_token stop) {
  std::unique_lock lock(mu_);
  const bool arrived = changed_.wait(lock, stop, [&] {
    // The seen value must be 0 or an earlier result, as a larger one would wrap the subtraction.
    // The second case lets a last remainder smaller than step through; after that only a stop ends
    // the wait.
    return arrived_ - seen >= step || (settled_ == parts_.size() && arrived_ > seen);
  });
  if (!arrived) return std::nullopt;
  return arrived_;
}

void PartBoard::settle(std::size_t part, bool verified) {
  {
    std::lock_guard lock(mu_);
    // Counted once per part even if settled twice, because waitArrived() compares the count with
    // the number of parts.
    if (!parts_[part].settled) ++settled_;
    parts_[part].settled = true;
    parts_[part].verified = verified;
  }
  changed_.notify_all();
}

PartBoard::View PartBoard::waitPast(std::size_t part, std::uint64_t seen, std::uint64_t restarts) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] {
    const Part& p = parts_[part];
    // The restart test is needed beside the byte count: a reader at 300 would otherwise sleep on
    // while the part fell to 0 and came back to 200.
    return p.written > seen || p.restarts != restarts || p.settled;
  });
  return viewLocked(part);
}

// The caller holds mu_.
PartBoard::View PartBoard::viewLocked(std::size_t part) const {
  const Part& p = parts_[part];
  return {
      .written = p.written, .restarts = p.restarts, .settled = p.settled, .verified = p.verified};
}

PartRegion::PartRegion(PositionedFile& image, ImageJournal& journal, PartBoard& board,
                       std::size_t part, std::uint64_t offset, std::uint64_t kept)
    : image_(image), journal_(journal), board_(board), part_(part), offset_(offset), kept_(kept) {}

Result<std::uint64_t> PartRegion::readKept(const std::function<void(std::span<const char>)>& take) {
  unrecorded_ = 0;
  const auto buffer = std::make_unique<char[]>(kPieceSize);
  std::uint64_t read = 0;
  while (read < kept_) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, kept_ - read));
    auto got = image_.readAt(offset_ + read, std::span(buffer.get(), want));
    if (!got) return std::unexpected(got.error());
    take(std::span<const char>(buffer.get(), *got));
    read += *got;
    if (*got < want) break;  // the image ends early: only what is there counts
  }
  // If 600 KiB were recorded but the image holds 300 KiB of them, the count is lowered to 300 KiB
  // in the journal too. Otherwise the journal is already right and only the board needs telling.
  if (read != kept_) {
    if (auto recorded = record(read); !recorded) return std::unexpected(recorded.error());
  } else {
    board_.setWritten(part_, kept_);
  }
  return kept_;
}

Status PartRegion::restart() {
  unrecorded_ = 0;
  return record(0);
}

Status PartRegion::append(std::span<const char> piece) {
  // Checked before the write, since bytes past the part's end would land in the next part's place.
  // While the size is unknown nothing is checked.
  if (const auto size = board_.sizeOf(part_); size && kept_ + unrecorded_ + piece.size() > *size) {
    return failf("body larger than the {} bytes the host announced", *size);
  }
  // Straight from the transfer's buffer into the image: no copy of our own.
  if (auto written = image_.writeAt(offset_ + kept_ + unrecorded_, piece); !written) {
    return written;
  }
  unrecorded_ += piece.size();
  // Pieces are not split at the boundary: appends of 200 KiB and 100 KiB become one record of 300
  // KiB.
  if (unrecorded_ >= kPieceSize) return flush();
  return {};
}

Status PartRegion::flush() {
  if (unrecorded_ == 0) return {};
  const std::uint64_t from = kept_;
  const std::uint64_t now = kept_ + unrecorded_;
  unrecorded_ = 0;
  // The disk takes each piece as it comes rather than all at the final sync.
  image_.startWriteback(offset_ + from, now - from);
  return record(now);
}

Status PartRegion::record(std::uint64_t bytes) {
  kept_ = bytes;
  // The journal after the bytes: it never counts one the image does not hold.
  auto recorded = journal_.recordWritten(part_, bytes);
  // The board is told even if the journal failed, since the bytes are in the image; the caller
  // still gets the failure.
  board_.setWritten(part_, bytes);
  return recorded;
}

}  // namespace pelira
