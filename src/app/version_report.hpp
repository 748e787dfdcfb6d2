#pragma once
// The report printed instead of opening the window when the first argument is
// "version", "--version" or "-version".

#include <cstdio>
#include <string>
#include <vector>

#include "app/build_info.hpp"

namespace pelira {

// The compiler that built this code and the platform it targets.
struct Toolchain {
  std::string Name;      // "GCC": the report's label is "<Name> version"
  std::string Version;   // "12.2.0"
  std::string Os;        // "linux", "windows"
  std::string Arch;      // "amd64", "arm64"
  std::string Compiler;  // short name: "gcc", "clang", "msvc"
};

struct ReportLine {
  std::string label;
  std::string value;
  friend bool operator==(const ReportLine&, const ReportLine&) = default;
};

// The toolchain of this build, from the compiler's own macros.
Toolchain currentToolchain();

// True when there is a first argument and it is exactly "version", "--version" or
// "-version".
bool isVersionRequest(int argc, const char* const* argv);

// The lines to print, in order: values still "N/A" are filled from the version-control
// metadata and the toolchain, then lines whose value may be absent are left out.
std::vector<ReportLine> versionReportLines(BuildValues values, const VcsMetadata& vcs,
                                           const Toolchain& toolchain);

// When argv asks for the report, prints it to out as "label:\tvalue\n" lines and
// returns true; otherwise prints nothing and returns false.
bool runVersionReport(int argc, const char* const* argv, const BuildInfo& build, std::FILE* out);

}  // namespace pelira
