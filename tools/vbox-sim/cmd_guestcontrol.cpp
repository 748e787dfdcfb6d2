// guestcontrol <vm> run --username U (--password P | --passwordfile F) [--exe X]
//              [--timeout ms] -- <args>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "guest_sandbox.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"
#include "support/text.hpp"

namespace vboxsim {

namespace {

constexpr size_t kMaxPasswordLength = 511;

}  // namespace

int failGuestSession(CommandContext& ctx, std::string_view reason) {
  ctx.io.err(
      renderComError(ctx.host, {{fmt::format("Waiting for guest process failed: {}", reason)},
                                hresult::IprtError,
                                "GuestSessionWrap",
                                "IGuestSession"}));
  return kExitFailure;
}

namespace {

// The first line of the file (`real` is where `file` lives on this machine), cut at the
// first control character.
pelira::Result<std::string> readPasswordFile(const std::string& file,
                                             const std::filesystem::path& real) {
  std::string line;
  if (file == "stdin") {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(real, std::ios::binary);
    if (!in) return pelira::failf("Cannot open password file '{}' (VERR_FILE_NOT_FOUND)", file);
    std::getline(in, line);
  }
  size_t end = 0;
  while (end < line.size() && !std::iscntrl(static_cast<unsigned char>(line[end]))) ++end;
  line.resize(end);
  if (line.size() > kMaxPasswordLength) {
    return pelira::failf("Provided password in file '{}' is too long", file);
  }
  return line;
}

std::string shellQuote(const std::string& s) {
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

std::string colonMac(const std::string& mac) {
  if (mac.size() != 12) return "08:00:27:4e:c1:a2";
  std::string out;
  for (size_t i = 0; i < 12; i += 2) {
    if (!out.empty()) out += ':';
    out += pelira::toLowerAscii(mac[i]);
    out += pelira::toLowerAscii(mac[i + 1]);
  }
  return out;
}

bool isShell(const std::string& image) {
  return image == "/bin/sh" || image == "/bin/bash" || image == "/usr/bin/sh" ||
         image == "/usr/bin/bash";
}

// VBoxManage's exit code for the guest process's outcome.
int mapGuestExit(const GuestRunResult& r) {
  if (r.timedOut) return 20;
  if (r.termSignal != 0) return 18;
  if (r.exitCode == 0) return 0;
  if (r.exitCode >= 1 && r.exitCode <= 93) return r.exitCode + 32;
  return 126;
}

}  // namespace

int runGuestControl(CommandContext& ctx) {
  auto parsed = parseArgs(ctx.args, fixedOptions({{"--username|--user", true},
                                                  {"--domain", true},
                                                  {"--password", true},
                                                  {"--passwordfile", true},
                                                  {"--verbose|-v", false},
                                                  {"--quiet|-q", false},
                                                  {"--exe", true},
                                                  {"--timeout", true},
                                                  {"--arg0", true},
                                                  {"--putenv|-E", true},
                                                  {"--unquoted-args", false},
                                                  {"--ignore-orphaned-processes", false},
                                                  {"--profile", false},
                                                  {"--no-wait-stdout", false},
                                                  {"--wait-stdout", false},
                                                  {"--no-wait-stderr", false},
                                                  {"--wait-stderr", false},
                                                  {"--dos2unix", false},
                                                  {"--unix2dos", false}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  const auto& pos = parsed->positionals;
  if (pos.empty()) return failSyntax(ctx, "No VM specified");
  if (pos.size() < 2) return failSyntax(ctx, "Missing sub-command");
  if (pos[1] != "run") return failSyntax(ctx, fmt::format("Unknown sub-command: '{}'", pos[1]));
  const std::string& vmArg = pos[0];

  std::optional<std::string> password;
  int passwordCount = 0;
  for (const auto& o : parsed->options) {
    if (o.name == "--password") {
      password = o.value;
      ++passwordCount;
    } else if (o.name == "--passwordfile") {
      auto read = readPasswordFile(o.value, ctx.resolve(o.value).real);
      if (!read) {
        ctx.io.err(errorLines(ctx.host, read.error().message()));
        return kExitFailure;
      }
      password = *read;
      ++passwordCount;
    }
  }
  if (passwordCount > 1) ctx.io.err(warningLines(ctx.host, "Password is given more than once."));
  auto user = parsed->last("--username");
  if (!user || user->empty()) return failSyntax(ctx, "No user name specified!");

  std::vector<std::string> programArgs(pos.begin() + 2, pos.end());
  programArgs.insert(programArgs.end(), parsed->trailing.begin(), parsed->trailing.end());
  std::string image;
  std::vector<std::string> argv;
  if (auto exe = parsed->last("--exe")) {
    image = *exe;
    argv = programArgs;  // 7.0: argv[0] comes from --arg0 or the image
  } else {
    if (programArgs.empty()) return failSyntax(ctx, "No command to execute specified!");
    image = programArgs[0];
    argv.assign(programArgs.begin() + 1, programArgs.end());
  }
  long timeoutMs = 0;
  if (auto t = parsed->last("--timeout")) {
    try {
      timeoutMs = std::stol(*t);
    } catch (...) {
      return failSyntax(ctx, fmt::format("Invalid timeout value '{}'", *t));
    }
  }

  Machine* machine = findMachine(ctx.state(), vmArg);
  if (machine == nullptr) return failMachineNotFound(ctx, vmArg);
  if (machine->state != "running") {
    ctx.io.err(errorLines(ctx.host, fmt::format("Machine \"{}\" is not running (currently {})!",
                                                vmArg, stateLongName(machine->state))));
    return kExitFailure;
  }
  if (guestRunLevel(*machine, ctx.now, ctx.config()) < 2) {
    return failGuestSession(ctx, kGuestNotReady);
  }
  if (*user != ctx.config().guestUser ||
      password.value_or("") != effectiveGuestPassword(ctx.config(), ctx.env)) {
    return failGuestSession(ctx, kGuestLoginRefused);
  }

  std::string command;
  if (isShell(image) && argv.size() == 2 && argv[0] == "-c") {
    command = argv[1];
  } else {
    command = "exec " + shellQuote(image);
    for (const auto& a : argv) {
      command += ' ';
      command += shellQuote(a);
    }
  }
  GuestSandboxOptions options;
  options.machineStateDir = ctx.session.files().machineDir(machine->uuid).string();
  options.command = command;
  options.timeoutMs = timeoutMs;
  if (!machine->nics[0].mac.empty()) options.nicMac = colonMac(machine->nics[0].mac);

  // The guest runs without the state lock: other calls go on meanwhile, as with VirtualBox.
  if (auto saved = ctx.session.save(); !saved) {
    ctx.io.err(errorLines(ctx.host, saved.error().message()));
    return kExitFailure;
  }
  ctx.session.release();

  auto unavailable = guestSandboxUnavailableReason();
  if (!unavailable.empty()) {
    ctx.io.err(errorLines(
        ctx.host, fmt::format("vbox-sim cannot run guest commands on this host: {}", unavailable)));
    return kExitFailure;
  }
  auto result = runInGuestSandbox(options);
  if (!result) {
    ctx.io.err(errorLines(ctx.host, fmt::format("vbox-sim could not run the guest command: {}",
                                                result.error().message())));
    return kExitFailure;
  }
  ctx.io.outRaw(result->output);
  return mapGuestExit(*result);
}

}  // namespace vboxsim
