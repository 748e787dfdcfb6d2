#pragma once
// What the program knows about how it was built.

#include <string>

namespace pelira {

inline constexpr const char* kNotAvailable = "N/A";

// The ten values fixed at build time, in the order the version report prints them;
// each is "N/A" when the build did not set it.
struct BuildValues {
  std::string Name = kNotAvailable;
  std::string ToolchainVersion = kNotAvailable;
  std::string GitCommit = kNotAvailable;
  std::string CommitDate = kNotAvailable;
  std::string GitState = kNotAvailable;
  std::string BuiltDate = kNotAvailable;
  std::string BuiltComments = kNotAvailable;
  std::string OsArch = kNotAvailable;
  std::string Compiler = kNotAvailable;
  std::string GitTag = kNotAvailable;
};

// The version-control metadata of the source tree the build was made from; an entry
// is empty when it is unknown (no repository, no git).
struct VcsMetadata {
  std::string Revision;
  std::string Time;      // commit time, RFC 3339 in UTC
  std::string Modified;  // "true" when the tree had local changes, else "false"
};

struct BuildInfo {
  BuildValues values;
  VcsMetadata vcs;
};

// The values recorded when the program was built. Defined by a unit that the build
// generates for the pelira-console executable only, so that the refresh on every
// build relinks nothing else.
BuildInfo compiledBuildInfo();

}  // namespace pelira
