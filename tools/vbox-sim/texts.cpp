#include "texts.hpp"

#include <ctime>

#include <fmt/format.h>

namespace vboxsim {

namespace {

std::string prefixLines(std::string_view prefix, std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end == text.size() && start == end && start != 0) break;
    out += prefix;
    out.append(text.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  return out;
}

struct StateNames {
  std::string_view state;
  std::string_view shortName;
  std::string_view longName;
  std::string_view enumName;
};

constexpr StateNames kStates[] = {
    {"poweroff", "poweroff", "powered off", "PoweredOff"},
    {"saved", "saved", "saved", "Saved"},
    {"aborted", "aborted", "aborted", "Aborted"},
    {"running", "running", "running", "Running"},
    {"paused", "paused", "paused", "Paused"},
    {"starting", "starting", "starting", "Starting"},
    {"stopping", "stopping", "stopping", "Stopping"},
    {"saving", "saving", "saving", "Saving"},
    {"restoring", "restoring", "restoring", "Restoring"},
    {"gurumeditation", "gurumeditation", "guru meditation", "Stuck"},
};

const StateNames* findState(std::string_view state) {
  for (const auto& s : kStates) {
    if (s.state == state) return &s;
  }
  return nullptr;
}

}  // namespace

// Each line in the host's language; the Details and Context lines are never translated.
static std::string translatedLines(const HostStyle& host, std::string_view text) {
  if (!host.translated) return std::string(text);
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    out += line.starts_with("Details:") || line.starts_with("Context:") ? std::string(line)
                                                                        : host.tr(line);
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

std::string errorLines(const HostStyle& host, std::string_view text) {
  return prefixLines(host.progName() + ": error: ", translatedLines(host, text));
}

std::string warningLines(const HostStyle& host, std::string_view text) {
  return prefixLines(host.progName() + ": warning: ", translatedLines(host, text));
}

std::string renderComError(const HostStyle& host, const ComError& error) {
  std::string out;
  for (const auto& line : error.message) out += errorLines(host, line);
  out += errorLines(
      host, fmt::format("Details: code {} (0x{:08x}), component {}, interface {}, callee {}",
                        host.hresultName(error.code.name), error.code.value, error.component,
                        error.interface, host.callee()));
  return out;
}

std::string progressSucceeded() {
  return "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n";
}

std::string progressFailed(const HostStyle& host, HResult code, int reachedPercent) {
  std::string out;
  for (int p = 0; p <= reachedPercent && p < 100; p += 10) out += fmt::format("{}%...", p);
  out += host.hresultName(code.name);
  out += '\n';
  return out;
}

std::string logo() {
  return fmt::format(
      "Oracle VM VirtualBox Command Line Management Interface Version {}\n"
      "Copyright (C) 2005-2024 Oracle and/or its affiliates\n\n",
      kVBoxVersion);
}

std::string syntaxError(const HostStyle& host, std::string_view message, std::string_view usage) {
  std::string out = logo();
  out += errorLines(host, message);
  out += '\n';
  out += "Usage:\n";
  out += usage;
  if (!usage.empty() && usage.back() != '\n') out += '\n';
  return out;
}

std::string stateShortName(std::string_view state) {
  const auto* s = findState(state);
  return s ? std::string(s->shortName) : "unknown";
}

std::string stateLongName(std::string_view state) {
  const auto* s = findState(state);
  return s ? std::string(s->longName) : "unknown";
}

std::string stateEnumName(std::string_view state) {
  const auto* s = findState(state);
  return s ? std::string(s->enumName) : "Null";
}

std::string machineReadableEscape(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string vboxTimestamp(std::int64_t epochMs) {
  std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}000000", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     epochMs % 1000);
}

}  // namespace vboxsim
