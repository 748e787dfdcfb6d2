#pragma once
// The host adapter the machine's network card attaches to; the network step and the
// status query ask the same question.

#include <string>

#include "platform/network_adapters.hpp"
#include "support/error.hpp"

namespace pelira {

// The adapter to attach to: the first wired one, else the first wireless one, else the
// fallback's answer. Fails with the query's error when the query failed, else with
// "no suitable network adapter found".
Result<std::string> GetNic(NetworkAdapterSource& adapters);

}  // namespace pelira
