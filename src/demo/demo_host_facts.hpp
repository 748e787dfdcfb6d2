#pragma once
// The host as the demo's stand-in hypervisor sees it: it needs no processor
// virtualisation, so the demo answers as a machine that has it, while memory and folder
// rights are the real host's.

#include <memory>

#include "platform/host_facts.hpp"

namespace pelira {

std::unique_ptr<HostFacts> makeDemoHostFacts(std::unique_ptr<HostFacts> real);

}  // namespace pelira
