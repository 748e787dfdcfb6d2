#include "app/version_report.hpp"

#include <string_view>

#include <fmt/format.h>

#include "platform/host_defaults.hpp"

namespace pelira {
namespace {

bool isSet(const std::string& value) {
  return value != kNotAvailable;
}

// An empty metadata entry leaves the value at "N/A".
void fillFrom(std::string& value, const std::string& fallback) {
  if (!isSet(value) && !fallback.empty()) value = fallback;
}

}  // namespace

Toolchain currentToolchain() {
  Toolchain t;
#if defined(__clang__)
  t.Name = "Clang";
  t.Version = fmt::format("{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
  t.Compiler = "clang";
#elif defined(__GNUC__)
  t.Name = "GCC";
  t.Version = fmt::format("{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  t.Compiler = "gcc";
#elif defined(_MSC_VER)
  t.Name = "MSVC";
  t.Version = fmt::format("{}", _MSC_FULL_VER);
  t.Compiler = "msvc";
#else
  t.Name = "C++";
  t.Version = kNotAvailable;
  t.Compiler = "unknown";
#endif

  t.Os = std::string(hostOsName());

#if defined(__x86_64__) || defined(_M_X64)
  t.Arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  t.Arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  t.Arch = "386";
#elif defined(__arm__) || defined(_M_ARM)
  t.Arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  t.Arch = "riscv64";
#else
  t.Arch = "unknown";
#endif
  return t;
}

bool isVersionRequest(int argc, const char* const* argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return false;
  const std::string_view first = argv[1];
  return first == "version" || first == "--version" || first == "-version";
}

std::vector<ReportLine> versionReportLines(BuildValues v, const VcsMetadata& vcs,
                                           const Toolchain& toolchain) {
  fillFrom(v.GitCommit, vcs.Revision);
  fillFrom(v.CommitDate, vcs.Time);
  if (vcs.Modified == "true") fillFrom(v.GitState, "dirty");
  fillFrom(v.ToolchainVersion, toolchain.Version);
  fillFrom(v.OsArch, fmt::format("{}/{}", toolchain.Os, toolchain.Arch));
  fillFrom(v.Compiler, toolchain.Compiler);

  std::vector<ReportLine> lines;
  auto always = [&](std::string label, const std::string& value) {
    lines.push_back({std::move(label), value});
  };
  auto whenSet = [&](std::string label, const std::string& value) {
    if (isSet(value)) lines.push_back({std::move(label), value});
  };
  whenSet("Name", v.Name);
  always(toolchain.Name + " version", v.ToolchainVersion);
  always("Git commit", v.GitCommit);
  always("Commit date", v.CommitDate);
  whenSet("Git state", v.GitState);
  whenSet("Built date", v.BuiltDate);
  whenSet("Built comments", v.BuiltComments);
  always("OS/Arch", v.OsArch);
  always("Compiler", v.Compiler);
  whenSet("Git tag", v.GitTag);
  return lines;
}

bool runVersionReport(int argc, const char* const* argv, const BuildInfo& build, std::FILE* out) {
  if (!isVersionRequest(argc, argv)) return false;
  for (const ReportLine& line : versionReportLines(build.values, build.vcs, currentToolchain())) {
    fmt::print(out, "{}:\t{}\n", line.label, line.value);
  }
  std::fflush(out);
  return true;
}

}  // namespace pelira
