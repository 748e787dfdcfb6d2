#include "app/cached_nic.hpp"

#include "pipeline/nic_choice.hpp"

namespace pelira {

Result<std::string> CachedNic::get() {
  std::lock_guard lock(mu_);
  const TimePoint now = clock_.now();
  if (!last_ || now - detectedAt_ >= kNicDetectionLifetime) {
    last_ = GetNic(adapters_);
    detectedAt_ = now;
  }
  return *last_;
}

}  // namespace pelira
