#include "sim_config.hpp"
#include "translation.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace vboxsim {

namespace {

std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

pelira::Result<std::int64_t> parseInt(const std::string& key, const std::string& text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return pelira::failf("{}: not a whole number: '{}'", key, text);
  }
  return v;
}

pelira::Result<bool> parseBool(const std::string& key, const std::string& text) {
  if (text == "true" || text == "on" || text == "1") return true;
  if (text == "false" || text == "off" || text == "0") return false;
  return pelira::failf("{}: expected true or false, got '{}'", key, text);
}

std::vector<std::string> splitComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

pelira::Result<Environment> readEnvironment() {
  Environment env;
  auto home = envVar("VBOXSIM_HOME");
  if (!home)
    return pelira::fail("VBOXSIM_HOME is not set: it names the simulator's state directory");
  std::error_code ec;
  env.cwd = std::filesystem::current_path(ec);
  env.home = std::filesystem::absolute(*home, ec).lexically_normal();
  env.hostOs = envVar("VBOXSIM_HOST_OS");
  env.guestPassword = envVar("VBOXSIM_GUEST_PASSWORD");
  env.lcAll = envVar("LC_ALL");
  env.lcMessages = envVar("LC_MESSAGES");
  env.lang = envVar("LANG");
  env.userLocale = envVar("VBOXSIM_USER_LOCALE");
  env.ansiCodePage = envVar("VBOXSIM_ANSI_CODEPAGE");
  env.drives = envVar("VBOXSIM_DRIVES");
  return env;
}

HostStyle hostStyle(const SimConfig& config, const Environment& env) {
  HostStyle host;
  host.windows = simulatesWindows(config, env);
  if (host.windows) {
    host.translated = localeTranslates(env.userLocale.value_or(""));
    if (env.ansiCodePage) {
      auto page = parseInt("VBOXSIM_ANSI_CODEPAGE", *env.ansiCodePage);
      if (page && *page > 0 && *page < 65536) host.ansiCodePage = static_cast<unsigned>(*page);
    }
    // "c=/path;z=/": drive letters and the folders that hold them.
    const std::string drives = env.drives.value_or("");
    for (std::size_t start = 0; start < drives.size();) {
      std::size_t end = drives.find(';', start);
      if (end == std::string::npos) end = drives.size();
      const std::string entry = drives.substr(start, end - start);
      if (entry.size() > 2 && entry[1] == '=' &&
          std::isalpha(static_cast<unsigned char>(entry[0]))) {
        host.drives[static_cast<char>(std::tolower(static_cast<unsigned char>(entry[0])))] =
            entry.substr(2);
      }
      start = end + 1;
    }
  } else {
    host.translated = localeTranslates(linuxMessageLocale(env.lcAll, env.lcMessages, env.lang));
  }
  return host;
}

bool simulatesWindows(const SimConfig& config, const Environment& env) {
  std::string os = config.hostOs.value_or(env.hostOs.value_or("linux"));
  return os == "windows" || os == "Windows" || os == "win";
}

std::string effectiveGuestPassword(const SimConfig& config, const Environment& env) {
  if (config.guestPassword) return *config.guestPassword;
  return env.guestPassword.value_or(kDefaultGuestPassword);
}

std::optional<std::vector<std::string>> knownHostInterfaces(const SimConfig& config, bool windows) {
  if (config.hostInterfaces) return *config.hostInterfaces;
  if (windows) return std::nullopt;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    auto name = entry.path().filename().string();
    if (name != "lo") names.push_back(name);
  }
  return names;
}

nlohmann::json configToJson(const SimConfig& c) {
  nlohmann::json j{{"bootDelayMs", c.bootDelayMs},
                   {"acpiShutdownDelayMs", c.acpiShutdownDelayMs},
                   {"lockAfterPoweroffMs", c.lockAfterPoweroffMs},
                   {"guestUser", c.guestUser},
                   {"guestAdditionsVersion", c.guestAdditionsVersion},
                   {"strictBridgedAdapters", c.strictBridgedAdapters},
                   {"clockOffsetMs", c.clockOffsetMs}};
  if (c.guestPassword) j["guestPassword"] = *c.guestPassword;
  if (c.hostOs) j["hostOs"] = *c.hostOs;
  if (c.hostInterfaces) j["hostInterfaces"] = *c.hostInterfaces;
  return j;
}

pelira::Result<SimConfig> configFromJson(const nlohmann::json& j) {
  SimConfig c;
  try {
    c.bootDelayMs = j.value("bootDelayMs", c.bootDelayMs);
    c.acpiShutdownDelayMs = j.value("acpiShutdownDelayMs", c.acpiShutdownDelayMs);
    c.lockAfterPoweroffMs = j.value("lockAfterPoweroffMs", c.lockAfterPoweroffMs);
    c.guestUser = j.value("guestUser", c.guestUser);
    c.guestAdditionsVersion = j.value("guestAdditionsVersion", c.guestAdditionsVersion);
    c.strictBridgedAdapters = j.value("strictBridgedAdapters", c.strictBridgedAdapters);
    c.clockOffsetMs = j.value("clockOffsetMs", c.clockOffsetMs);
    if (j.contains("guestPassword")) c.guestPassword = j.at("guestPassword").get<std::string>();
    if (j.contains("hostOs")) c.hostOs = j.at("hostOs").get<std::string>();
    if (j.contains("hostInterfaces")) {
      c.hostInterfaces = j.at("hostInterfaces").get<std::vector<std::string>>();
    }
  } catch (const nlohmann::json::exception& e) {
    return pelira::failf("config.json: {}", e.what());
  }
  return c;
}

pelira::Status setConfigValue(SimConfig& c, const std::string& key, const std::string& value) {
  auto setInt = [&](std::int64_t& field) -> pelira::Status {
    auto v = parseInt(key, value);
    if (!v) return std::unexpected(v.error());
    field = *v;
    return {};
  };
  if (key == "bootDelayMs") return setInt(c.bootDelayMs);
  if (key == "acpiShutdownDelayMs") return setInt(c.acpiShutdownDelayMs);
  if (key == "lockAfterPoweroffMs") return setInt(c.lockAfterPoweroffMs);
  if (key == "clockOffsetMs") return setInt(c.clockOffsetMs);
  if (key == "guestUser") {
    c.guestUser = value;
    return {};
  }
  if (key == "guestPassword") {
    c.guestPassword = value;
    return {};
  }
  if (key == "guestAdditionsVersion") {
    c.guestAdditionsVersion = value;
    return {};
  }
  if (key == "hostOs") {
    if (value != "linux" && value != "windows") {
      return pelira::failf("hostOs: expected linux or windows, got '{}'", value);
    }
    c.hostOs = value;
    return {};
  }
  if (key == "hostInterfaces") {
    c.hostInterfaces = splitComma(value);
    return {};
  }
  if (key == "strictBridgedAdapters") {
    auto v = parseBool(key, value);
    if (!v) return std::unexpected(v.error());
    c.strictBridgedAdapters = *v;
    return {};
  }
  return pelira::failf("unknown config key '{}'", key);
}

pelira::Status unsetConfigValue(SimConfig& c, const std::string& key) {
  SimConfig defaults;
  if (key == "guestPassword") {
    c.guestPassword.reset();
  } else if (key == "hostOs") {
    c.hostOs.reset();
  } else if (key == "hostInterfaces") {
    c.hostInterfaces.reset();
  } else if (key == "bootDelayMs") {
    c.bootDelayMs = defaults.bootDelayMs;
  } else if (key == "acpiShutdownDelayMs") {
    c.acpiShutdownDelayMs = defaults.acpiShutdownDelayMs;
  } else if (key == "lockAfterPoweroffMs") {
    c.lockAfterPoweroffMs = defaults.lockAfterPoweroffMs;
  } else if (key == "clockOffsetMs") {
    c.clockOffsetMs = defaults.clockOffsetMs;
  } else if (key == "guestUser") {
    c.guestUser = defaults.guestUser;
  } else if (key == "guestAdditionsVersion") {
    c.guestAdditionsVersion = defaults.guestAdditionsVersion;
  } else if (key == "strictBridgedAdapters") {
    c.strictBridgedAdapters = defaults.strictBridgedAdapters;
  } else {
    return pelira::failf("unknown config key '{}'", key);
  }
  return {};
}

}  // namespace vboxsim
