#include "sim_process.hpp"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "registry.hpp"

namespace vboxsim::testing {

namespace {

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

SimHome::SimHome() : home_(dir_.path() / "home"), data_(dir_.path() / "data") {
  std::filesystem::create_directories(data_);
}

SimHome::~SimHome() {
  // Guest sandboxes leave overlay work directories without permissions.
  removeTreeForcefully(dir_.path());
}

std::string SimHome::commandLine(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& outFile, const std::string& errFile) const {
  std::string cmd =
      "cd " + quote(dir_.str()) +
      " && env -u VBOXSIM_HOST_OS -u VBOXSIM_GUEST_PASSWORD -u VBOXSIM_USER_LOCALE"
      " -u VBOXSIM_ANSI_CODEPAGE -u VBOXSIM_DRIVES -u LC_ALL -u LC_MESSAGES"
      // English unless a test asks for another language, whatever this machine speaks.
      " LANG=C.UTF-8 VBOXSIM_HOME=" +
      quote(home_.string());
  for (const auto& [k, v] : env) cmd += " " + k + "=" + quote(v);
  cmd += " " + quote(kSim);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " </dev/null >" + quote(outFile) + " 2>" + quote(errFile);
  return cmd;
}

SimRun SimHome::run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env) const {
  static std::atomic<int> counter{0};
  int n = counter++;
  auto outFile = (dir_.path() / ("out." + std::to_string(n))).string();
  auto errFile = (dir_.path() / ("err." + std::to_string(n))).string();
  int status = std::system(commandLine(args, env, outFile, errFile).c_str());
  SimRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = pelira::testing::readFile(outFile);
  r.err = pelira::testing::readFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return r;
}

void SimHome::importZrvm1() const {
  auto r = run({"import", kTestOva, "--vsys", "0", "--basefolder", data_.string(), "--vsys", "0",
                "--cpus", "4", "--vsys", "0", "--memory", "8192"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace vboxsim::testing
