#pragma once
// How far a step's downloads have come, told to the page a few times a second: bytes on
// disk summed over every download the step has under way, the total once every one of
// them knows its size, a smoothed rate and the time that rate leaves.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/download.hpp"
#include "platform/clock.hpp"

namespace pelira {

struct DownloadProgressReport {
  std::string step;  // the step tag's key ("virtualbox", "vmimage")
  std::uint64_t bytesDone = 0;
  std::optional<std::uint64_t> bytesTotal{};
  double bytesPerSecond = 0;
  std::optional<double> secondsLeft{};  // known total and a rate above zero
  friend bool operator==(const DownloadProgressReport&, const DownloadProgressReport&) = default;
};

// Where reports go; empty: nowhere. Called from download threads.
using DownloadProgressSink = std::function<void(const DownloadProgressReport&)>;

// The report as the page reads it: {"step","bytesDone","bytesTotal","bytesPerSecond",
// "secondsLeft"}, an unknown total or time left as null.
std::string downloadProgressJson(const DownloadProgressReport& report);

// One tracker per step; each download it sums has a slot. Safe from several threads.
class DownloadProgress {
 public:
  // Reports are at least this far apart, but for the last one.
  static constexpr Duration kMinInterval = std::chrono::milliseconds(250);

  DownloadProgress(Clock& clock, DownloadProgressSink sink, std::string step,
                   std::size_t slots = 1);

  // The slot's bytes on disk, kept ones of a continued download included. Fewer than
  // before (a download started over) lowers the sum.
  void setBytes(std::size_t slot, std::uint64_t bytes);
  // The slot's whole size, once known.
  void setTotal(std::size_t slot, std::uint64_t bytes);
  // Reports the current state now, whatever the interval.
  void flush();

 private:
  struct Slot {
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
  };
  void reportLocked(bool force);

  Clock& clock_;
  DownloadProgressSink sink_;
  std::string step_;
  std::mutex mu_;
  std::vector<Slot> slots_;
  std::optional<TimePoint> lastReport_;
  std::uint64_t lastReportedBytes_ = 0;
  double rate_ = 0;
  bool rateKnown_ = false;
};

// settings whose watch tells progress about the given slot.
DownloadSettings watchedBy(DownloadSettings settings, DownloadProgress& progress,
                           std::size_t slot = 0);

// The key inside a step tag: "vmimage" of "[step:vmimage]".
std::string stepKeyOf(std::string_view tag);

}  // namespace pelira
