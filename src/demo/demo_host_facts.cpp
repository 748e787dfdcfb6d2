#include "demo/demo_host_facts.hpp"

namespace pelira {

namespace {

class DemoHostFacts final : public HostFacts {
 public:
  explicit DemoHostFacts(std::unique_ptr<HostFacts> real) : real_(std::move(real)) {}
  Result<std::uint64_t> physicalMemoryBytes() override { return real_->physicalMemoryBytes(); }
  Result<Virtualization> virtualization() override {
    return Virtualization{.available = true, .hypervisorPresent = false};
  }
  bool canCreateIn(const std::string& path) override { return real_->canCreateIn(path); }

 private:
  std::unique_ptr<HostFacts> real_;
};

}  // namespace

std::unique_ptr<HostFacts> makeDemoHostFacts(std::unique_ptr<HostFacts> real) {
  return std::make_unique<DemoHostFacts>(std::move(real));
}

}  // namespace pelira
