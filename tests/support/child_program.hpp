#pragma once
// A program run as a child process, in a process group of its own so that whatever it
// started dies with it: its standard output read as it comes, killed with SIGKILL at the
// point the test names, and reaped.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelira::testing {

class ChildProgram {
 public:
  struct Outcome {
    bool killed = false;
    bool hung = false;  // killed by the guard, not at the point
    int exitCode = -1;  // -1 unless it exited by itself
    std::string output;
  };

  ChildProgram() = default;
  // A child still running is killed and reaped.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts program with args, in this process's environment with `env` set on top.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {});

  // Kills the child's whole process group once; safe from any thread.
  void kill();
  // The running child's process id (0 before start).
  pid_t pid() {
    std::lock_guard lk(mu_);
    return pid_;
  }

  // Reads the child's output until it ends, asking `due` after each read and every few
  // milliseconds whether to kill it now; then reaps it. The guard is a safety net, not a
  // time limit under test: a child that neither reaches its point nor ends within it is
  // killed and reported as hung, so a broken test cannot hang.
  Outcome finish(const std::function<bool(const std::string& output)>& due,
                 std::chrono::seconds guard = std::chrono::seconds(90));

 private:
  std::mutex mu_;
  pid_t pid_ = 0;
  bool killed_ = false;
  int out_ = -1;
};

}  // namespace pelira::testing
