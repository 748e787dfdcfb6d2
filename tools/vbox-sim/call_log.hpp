#pragma once
// The record of every VBoxManage command line received, for tests to assert on:
// one JSON object per line in VBOXSIM_HOME/calls.jsonl, passwords masked.

#include <cstdint>
#include <string>
#include <vector>

#include "state_store.hpp"

namespace vboxsim {

// The arguments with every password value replaced by "***" (--password X,
// --password=X, --password:X; also --settingspw).
std::vector<std::string> maskSecrets(const std::vector<std::string>& args);

// Appends {"time": ms, "pid": n, "args": [...]} to calls.jsonl; the caller holds the lock.
pelira::Status logCall(const SimFiles& files, const std::vector<std::string>& args,
                       std::int64_t nowMs);

}  // namespace vboxsim
