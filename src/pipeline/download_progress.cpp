#include "pipeline/download_progress.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pelira {

namespace {

// The weight of the latest interval in the smoothed rate: enough to follow a real change
// within a few seconds, little enough that one slow interval does not swing the estimate.
constexpr double kRateWeight = 0.3;

}  // namespace

std::string downloadProgressJson(const DownloadProgressReport& report) {
  nlohmann::json out{{"step", report.step},
                     {"bytesDone", report.bytesDone},
                     {"bytesTotal", nullptr},
                     {"bytesPerSecond", report.bytesPerSecond},
                     {"secondsLeft", nullptr}};
  if (report.bytesTotal) out["bytesTotal"] = *report.bytesTotal;
  if (report.secondsLeft) out["secondsLeft"] = *report.secondsLeft;
  return out.dump();
}

DownloadProgress::DownloadProgress(Clock& clock, DownloadProgressSink sink, std::string step,
                                   std::size_t slots)
    : clock_(clock),
      sink_(std::move(sink)),
      step_(std::move(step)),
      slots_(std::max<std::size_t>(slots, 1)) {}

void DownloadProgress::setBytes(std::size_t slot, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (slot >= slots_.size()) return;
  slots_[slot].bytes = bytes;
  reportLocked(false);
}

void DownloadProgress::setTotal(std::size_t slot, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (slot >= slots_.size()) return;
  slots_[slot].total = bytes;
}

void DownloadProgress::flush() {
  std::lock_guard lock(mu_);
  reportLocked(true);
}

void DownloadProgress::reportLocked(bool force) {
  if (!sink_) return;
  const TimePoint now = clock_.now();
  if (!force && lastReport_ && now - *lastReport_ < kMinInterval) return;

  DownloadProgressReport report{.step = step_};
  std::uint64_t total = 0;
  bool totalKnown = true;
  for (const Slot& slot : slots_) {
    report.bytesDone += slot.bytes;
    if (slot.total) {
      // A server's size can undercount (an encoded body); what is on disk is the floor.
      total += std::max(*slot.total, slot.bytes);
    } else {
      totalKnown = false;
    }
  }
  if (totalKnown) report.bytesTotal = total;

  if (lastReport_) {
    const double seconds = std::chrono::duration<double>(now - *lastReport_).count();
    if (seconds > 0) {
      // A download that started over counts as no progress, not as a negative rate.
      const std::uint64_t gained =
          report.bytesDone > lastReportedBytes_ ? report.bytesDone - lastReportedBytes_ : 0;
      const double latest = static_cast<double>(gained) / seconds;
      rate_ = rateKnown_ ? kRateWeight * latest + (1 - kRateWeight) * rate_ : latest;
      rateKnown_ = true;
    }
  }
  report.bytesPerSecond = rate_;
  if (report.bytesTotal && rate_ > 0) {
    const std::uint64_t left =
        *report.bytesTotal > report.bytesDone ? *report.bytesTotal - report.bytesDone : 0;
    report.secondsLeft = static_cast<double>(left) / rate_;
  }
  lastReport_ = now;
  lastReportedBytes_ = report.bytesDone;
  sink_(report);
}

DownloadSettings watchedBy(DownloadSettings settings, DownloadProgress& progress,
                           std::size_t slot) {
  settings.watch.onTotal = [&progress, slot](std::uint64_t bytes) {
    progress.setTotal(slot, bytes);
  };
  settings.watch.onBytes = [&progress, slot](std::uint64_t bytes) {
    progress.setBytes(slot, bytes);
  };
  return settings;
}

std::string stepKeyOf(std::string_view tag) {
  constexpr std::string_view kOpen = "[step:";
  if (tag.starts_with(kOpen)) tag.remove_prefix(kOpen.size());
  if (tag.ends_with(']')) tag.remove_suffix(1);
  return std::string(tag);
}

}  // namespace pelira
