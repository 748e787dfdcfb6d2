#pragma once
// The commands themselves, on the same service, drivers, settings, record and log as the
// window. Exit codes: 0 success, 1 the run failed, 2 usage error.

#include <cstdio>
#include <memory>

#include "app/app_runtime.hpp"
#include "cli/cli_arguments.hpp"
#include "support/byte_sink.hpp"

namespace pelira {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Bytes to a C stream: the command line keeps the service's own failures on standard
// error, so standard output stays the command's.
std::shared_ptr<ByteSink> streamSink(std::FILE* stream);

// Runs one parsed command. terminal: out is a terminal.
int runCliCommand(const CliArguments& args, AppRuntime& runtime, std::FILE* out, std::FILE* err,
                  bool terminal);

}  // namespace pelira
