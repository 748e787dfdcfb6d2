// The simulator's own subcommands: faults on demand, settings, the clock, the call log.
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "machine_timeline.hpp"
#include "registry.hpp"
#include "settings_file.hpp"
#include "state_store.hpp"
#include "vbox_sim.hpp"

namespace vboxsim {

namespace {

constexpr const char* kAdminUsage =
    "vbox-sim fault add --command <subcommand|*> --kind <lock|notready|notfound|authfail|"
    "guestnotready|fail|delay> [--count N] [--match TEXT] [--ms N] [--message TEXT] [--exit N]\n"
    "vbox-sim fault list | clear\n"
    "vbox-sim fault set-state <vm> <poweroff|running|paused|aborted|saved|starting|stopping|"
    "inaccessible|accessible>\n"
    "vbox-sim config show | get <key> | set <key> <value> | unset <key>\n"
    "vbox-sim clock now | advance <seconds> | reset\n"
    "vbox-sim calls\n";

CallResult usage(const std::string& message) {
  return {2, "", fmt::format("vbox-sim: {}\nUsage:\n{}", message, kAdminUsage)};
}

CallResult failure(const std::string& message) {
  return {1, "", "vbox-sim: " + message + "\n"};
}

CallResult faultCommand(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) return usage("fault: missing action");
  const auto& action = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (action == "list") return {0, faultsToJson(session.faults).dump(2) + "\n", ""};
  if (action == "clear") {
    session.faults.rules.clear();
    return {0, "", ""};
  }
  if (action == "add") {
    auto parsed = parseArgs(rest, fixedOptions({{"--command", true},
                                                {"--kind", true},
                                                {"--count", true},
                                                {"--match", true},
                                                {"--ms|--delay-ms", true},
                                                {"--message", true},
                                                {"--exit", true}}));
    if (!parsed) return usage(parsed.error().message());
    auto command = parsed->last("--command");
    auto kindText = parsed->last("--kind");
    if (!command || !kindText) return usage("fault add needs --command and --kind");
    auto kind = parseFaultKind(*kindText);
    if (!kind) return usage(kind.error().message());
    FaultRule rule;
    rule.id = session.faults.nextId++;
    rule.command = *command;
    rule.kind = *kind;
    rule.match = parsed->last("--match").value_or("");
    rule.message = parsed->last("--message").value_or("");
    try {
      rule.remaining = std::stoi(parsed->last("--count").value_or("1"));
      rule.delayMs = std::stoll(parsed->last("--ms").value_or("0"));
      rule.exitCode = std::stoi(parsed->last("--exit").value_or("1"));
    } catch (...) {
      return usage("--count, --ms and --exit take whole numbers");
    }
    if (rule.remaining < 1) return usage("--count must be at least 1");
    session.faults.rules.push_back(rule);
    return {0, fmt::format("fault {} added\n", rule.id), ""};
  }
  if (action == "set-state") {
    if (rest.size() != 2) return usage("fault set-state <vm> <state>");
    Machine* m = findMachine(session.state, rest[0]);
    if (m == nullptr) return failure(fmt::format("no machine '{}'", rest[0]));
    const auto& state = rest[1];
    auto now = simNowMs(session.config);
    static const char* const kStates[] = {"poweroff", "running",  "paused",  "aborted",
                                          "saved",    "starting", "stopping"};
    if (state == "inaccessible" || state == "accessible") {
      m->inaccessible = state == "inaccessible";
    } else {
      const char* found = nullptr;
      for (const char* s : kStates) {
        if (state == s) found = s;
      }
      if (found == nullptr) return usage(fmt::format("unknown state '{}'", state));
      if (state == "running" || state == "paused" || state == "starting") m->startedAtMs = 0;
      enterState(*m, found, now, session.config);
      // A crashed VM process leaves no session behind.
      if (state == "aborted") m->unlockUntilMs = 0;
    }
    if (auto saved = saveSettingsFile(session.state, *m); !saved)
      return failure(saved.error().message());
    return {0, "", ""};
  }
  return usage(fmt::format("fault: unknown action '{}'", action));
}

CallResult configCommand(Session& session, const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "show") {
    auto json = configToJson(session.config);
    if (json.contains("guestPassword")) json["guestPassword"] = "***";
    return {0, json.dump(2) + "\n", ""};
  }
  if (args[0] == "get" && args.size() == 2) {
    auto json = configToJson(session.config);
    if (!json.contains(args[1])) return failure(fmt::format("config key '{}' is not set", args[1]));
    auto value = json[args[1]];
    return {0, (value.is_string() ? value.get<std::string>() : value.dump()) + "\n", ""};
  }
  if (args[0] == "set" && args.size() == 3) {
    if (auto set = setConfigValue(session.config, args[1], args[2]); !set) {
      return usage(set.error().message());
    }
    return {0, "", ""};
  }
  if (args[0] == "unset" && args.size() == 2) {
    if (auto unset = unsetConfigValue(session.config, args[1]); !unset) {
      return usage(unset.error().message());
    }
    return {0, "", ""};
  }
  return usage("config: expected show, get <key>, set <key> <value> or unset <key>");
}

CallResult clockCommand(Session& session, const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "now") {
    return {0, fmt::format("{}\n", simNowMs(session.config)), ""};
  }
  if (args[0] == "advance" && args.size() == 2) {
    double seconds = 0;
    try {
      seconds = std::stod(args[1]);
    } catch (...) {
      return usage("clock advance takes seconds");
    }
    session.config.clockOffsetMs += static_cast<std::int64_t>(seconds * 1000);
    return {0, "", ""};
  }
  if (args[0] == "reset") {
    session.config.clockOffsetMs = 0;
    return {0, "", ""};
  }
  return usage("clock: expected now, advance <seconds> or reset");
}

}  // namespace

bool isAdminCommand(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const auto& c = args[0];
  return c == "fault" || c == "config" || c == "clock" || c == "calls";
}

CallResult runAdmin(const std::vector<std::string>& args, const Environment& env) {
  SimFiles files{env.home};
  auto session = Session::open(files);
  if (!session) return failure(session.error().message());
  std::vector<std::string> rest(args.begin() + 1, args.end());
  CallResult result;
  if (args[0] == "fault") {
    result = faultCommand(*session, rest);
  } else if (args[0] == "config") {
    result = configCommand(*session, rest);
  } else if (args[0] == "clock") {
    result = clockCommand(*session, rest);
  } else {
    std::ifstream in(files.calls());
    std::stringstream text;
    text << in.rdbuf();
    result = {0, text.str(), ""};
  }
  if (result.exitCode == 0) {
    if (auto saved = session->save(); !saved) return failure(saved.error().message());
  }
  return result;
}

}  // namespace vboxsim
