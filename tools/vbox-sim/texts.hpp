#pragma once
// VBoxManage's own texts: error blocks, progress bars, logo, state names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim_host.hpp"

namespace vboxsim {

inline constexpr std::string_view kVBoxVersion = "7.0.18";
inline constexpr std::string_view kVBoxRevision = "162988";

struct HResult {
  std::string_view name;
  std::uint32_t value;
};

namespace hresult {
inline constexpr HResult ObjectNotFound{"VBOX_E_OBJECT_NOT_FOUND", 0x80bb0001};
inline constexpr HResult InvalidVmState{"VBOX_E_INVALID_VM_STATE", 0x80bb0002};
inline constexpr HResult FileError{"VBOX_E_FILE_ERROR", 0x80bb0004};
inline constexpr HResult IprtError{"VBOX_E_IPRT_ERROR", 0x80bb0005};
inline constexpr HResult InvalidObjectState{"VBOX_E_INVALID_OBJECT_STATE", 0x80bb0007};
inline constexpr HResult ObjectInUse{"VBOX_E_OBJECT_IN_USE", 0x80bb000c};
inline constexpr HResult AccessDenied{"E_ACCESSDENIED", 0x80070005};
inline constexpr HResult InvalidArg{"E_INVALIDARG", 0x80070057};
inline constexpr HResult Unexpected{"E_UNEXPECTED", 0x8000ffff};
inline constexpr HResult Failure{"NS_ERROR_FAILURE", 0x80004005};
}  // namespace hresult

// One failed COM call: message lines, Details and (unless it came from a progress object)
// Context.
struct ComError {
  std::vector<std::string> message;
  HResult code;
  std::string component;  // "MachineWrap"
  std::string interface;  // "IMachine"
};

// Every line of text prefixed "<prog>: error: ".
std::string errorLines(const HostStyle& host, std::string_view text);
// Every line of text prefixed "<prog>: warning: ".
std::string warningLines(const HostStyle& host, std::string_view text);

// Message, Details and Context lines of a failed call.
std::string renderComError(const HostStyle& host, const ComError& error);

// "0%...10%...…100%" with its line end.
std::string progressSucceeded();
// The 7.0 failure form: the steps reached, then the result code on the same line.
std::string progressFailed(const HostStyle& host, HResult code, int reachedPercent = 0);

// The banner printed with help and syntax errors.
std::string logo();
// Logo, the error, a blank line and the command's usage; the caller exits 2.
std::string syntaxError(const HostStyle& host, std::string_view message, std::string_view usage);

// machineStateToName short form ("poweroff"), long form ("powered off") and the
// stringified enum ("PoweredOff").
std::string stateShortName(std::string_view state);
std::string stateLongName(std::string_view state);
std::string stateEnumName(std::string_view state);

// Value of a key="value" line of --machinereadable: backslashes and quotes escaped.
std::string machineReadableEscape(std::string_view value);

// "2023-02-06T02:18:47.191000000" for a time in milliseconds since the epoch.
std::string vboxTimestamp(std::int64_t epochMs);

}  // namespace vboxsim
