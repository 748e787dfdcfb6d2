#pragma once
// What the sandbox's child processes do, worked out completely before the fork: the
// children only walk these records with system calls, so they never allocate memory in a
// copy of a multi-threaded process.

#include <string>
#include <vector>

namespace vboxsim::sandbox {

// One action inside the new namespaces before the guest command starts.
struct SetupStep {
  enum class Kind {
    MakeMountsPrivate,    // nothing mounted later travels back to the host
    ChangeDir,            // path
    MakeDir,              // path, mode
    Mount,                // source on path: fsType, flags, data
    BindFileIfPresent,    // source over path, when path is a regular file
    WriteFile,            // path with content (in source), mode
    Symlink,              // path pointing at source
    SetUpNetwork,         // the plan's network card and lo
    PivotRoot,            // path becomes /; the old root is detached
    RemountRootReadOnly,  // the root itself; its sub-mounts stay writable
  };
  Kind kind;
  std::string path{};
  std::string source{};
  std::string fsType{};
  std::string data{};
  unsigned long flags = 0;
  unsigned mode = 0755;
  bool optional = false;  // a failure is ignored and leaves path as it is
  std::string what{};     // for messages: "mount overlay on /etc"
};

// One run of a program with its argument vector.
struct ToolCall {
  std::vector<std::string> args{};
  std::string input{};        // fed to its standard input (at most a pipe's buffer)
  std::vector<char*> argv{};  // filled by SandboxPlan::freeze()
};

// `ip -batch -` runs: the card as a dummy, or, on kernels without the dummy driver, as one
// end of a veth pair, which looks the same to the guest. Each also brings lo up.
struct NetworkSetup {
  ToolCall withDummy;
  ToolCall withVeth;
};

struct SandboxPlan {
  // The supervisor's working directory, entered while it still has the caller's rights
  // (the guest's account may not be able to reach it); plan paths are relative to it.
  std::string enterFirst{};
  // When started by root: the unprivileged account the supervisor becomes before it
  // creates the user namespace, so the guest's root is that account on the host.
  long dropToUid = -1;
  long dropToGid = -1;
  bool userNamespace = false;
  std::string uidMap{};  // "0 <uid> 1\n" for the user namespace
  std::string gidMap{};
  std::vector<SetupStep> steps{};
  NetworkSetup network;
  bool runCommand = true;  // false: stop after the steps (the availability probe)
  ToolCall command;        // the guest's /bin/sh -c <command>
  std::vector<std::string> environment{};
  std::vector<char*> envp{};  // filled by freeze()
  long timeoutMs = 0;

  // Builds the argument and environment arrays; the plan must not move afterwards.
  void freeze();
};

struct HostLayout {
  std::string ipTool{};        // absolute path of `ip`
  bool userNamespace = false;  // map uid/gid to root in a user namespace
  bool dropFromRoot = false;   // started by root: become uid/gid first
  unsigned uid = 0;            // the caller's, or the unprivileged account's after a drop
  unsigned gid = 0;
};

// Guest root for one machine. guestDir holds upper/, work/ and root/ (the mount point);
// topLevel lists "/" as name, kind and symlink target.
struct TopLevelEntry {
  std::string name{};
  bool isSymlink = false;
  std::string linkTarget{};
  // Closed to other accounts on the host (/root): the guest gets an empty one of its own
  // rather than a view of the host's, which it could not read anyway without real root.
  bool hostPrivate = false;
};

struct GuestPlanInput {
  std::string guestDir{};
  std::vector<TopLevelEntry> topLevel{};
  std::string nicName{};
  std::string nicMac{};
  std::string command{};
  long timeoutMs = 0;
};

// Directory names under "/" that get no overlay of their own.
bool isSpecialTopLevel(const std::string& name);

SandboxPlan buildGuestPlan(const GuestPlanInput& input, const HostLayout& host);

// Namespaces, an overlay, /proc and the network card in a scratch mount point, no command.
SandboxPlan buildProbePlan(const std::string& scratchDir, const HostLayout& host);

}  // namespace vboxsim::sandbox
