#pragma once
// Runs the built vbox-sim as a child process against a private VBOXSIM_HOME.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"

namespace vboxsim::testing {

struct SimRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

using pelira::testing::kSim;
using pelira::testing::kTestOva;
using pelira::testing::splitLines;

class SimHome {
 public:
  SimHome();
  ~SimHome();

  const std::filesystem::path& home() const { return home_; }
  // A directory for machines and disks, outside the state directory.
  const std::filesystem::path& data() const { return data_; }

  // Runs vbox-sim with these arguments; extra environment variables as given (the
  // inherited VBOXSIM_* and locale variables are cleared first, and LANG is C.UTF-8).
  SimRun run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) const;

  // The shell command line that run() would execute, for callers running many at once.
  std::string commandLine(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& outFile,
                          const std::string& errFile) const;

  // Imports the test appliance as zrvm1 under data() with a zero boot delay unless told.
  void importZrvm1() const;

 private:
  pelira::testing::TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path data_;
};

}  // namespace vboxsim::testing
