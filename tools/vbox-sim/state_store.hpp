#pragma once
// The simulator's files under VBOXSIM_HOME, and exclusive access to them: every call
// holds an flock on home/state.lock around its read-modify-write.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "faults.hpp"
#include "sim_config.hpp"
#include "state_model.hpp"
#include "support/error.hpp"

namespace vboxsim {

struct SimFiles {
  std::filesystem::path home;

  std::filesystem::path lock() const { return home / "state.lock"; }
  std::filesystem::path state() const { return home / "state.json"; }
  std::filesystem::path config() const { return home / "config.json"; }
  std::filesystem::path faults() const { return home / "faults.json"; }
  std::filesystem::path calls() const { return home / "calls.jsonl"; }
  // Per-machine directory; the guest sandbox keeps the guest's files below it.
  std::filesystem::path machineDir(const std::string& uuid) const {
    return home / "machines" / uuid;
  }
};

// The lock on home/state.lock; released when destroyed or by release().
class HomeLock {
 public:
  // Creates home if needed and blocks until the lock is held.
  static pelira::Result<HomeLock> acquire(const SimFiles& files);
  HomeLock(HomeLock&& other) noexcept;
  HomeLock& operator=(HomeLock&&) = delete;
  HomeLock(const HomeLock&) = delete;
  ~HomeLock();
  void release();

 private:
  explicit HomeLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// JSON from a file; `fallback` when the file does not exist.
pelira::Result<nlohmann::json> readJsonFile(const std::filesystem::path& path,
                                            const nlohmann::json& fallback);
// Replaces a file atomically (temporary file and rename), owner-only.
pelira::Status writeJsonFile(const std::filesystem::path& path, const nlohmann::json& json);
// Appends one line to a file, creating it owner-only.
pelira::Status appendLine(const std::filesystem::path& path, const std::string& line);

// One call's exclusive view of state, config and faults. Changes are written by save();
// the lock goes with release() or the destructor.
class Session {
 public:
  static pelira::Result<Session> open(const SimFiles& files);

  SimState state;
  SimConfig config;
  FaultBook faults;

  // Writes whatever changed since open(); fails once released.
  pelira::Status save();
  // Lets other calls in; nothing may be saved afterwards.
  void release() {
    lock_.release();
    held_ = false;
  }
  bool held() const { return held_; }
  const SimFiles& files() const { return files_; }

 private:
  Session(SimFiles files, HomeLock lock) : files_(std::move(files)), lock_(std::move(lock)) {}
  SimFiles files_;
  HomeLock lock_;
  bool held_ = true;
  nlohmann::json savedState_;
  nlohmann::json savedConfig_;
  nlohmann::json savedFaults_;
};

}  // namespace vboxsim
