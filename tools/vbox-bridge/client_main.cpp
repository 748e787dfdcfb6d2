// vbox-bridge: the VBoxManage the Windows build runs under Wine in the demo and the
// Windows suites. It hands its arguments to vbox-bridge-server, which runs the Linux
// stand-in vbox-sim, and gives back vbox-sim's output and exit status as its own.
// PELIRA_VBOX_BRIDGE names the server's rendezvous file. vbox-sim is told to be the
// Windows this runs on: its drives, its ANSI code page and its user's language, so that
// it writes what VBoxManage writes there.
// winsock2.h must come before windows.h, and shellapi.h after it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_protocol.hpp"
#include "path_translation.hpp"
#include "platform/code_pages.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/wine_paths.hpp"
#include "support/unicode.hpp"

namespace {

using nlohmann::json;

void writeTo(DWORD stream, const std::string& bytes) {
  HANDLE h = GetStdHandle(stream);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

int failWith(const std::string& message) {
  writeTo(STD_ERROR_HANDLE, "vbox-bridge: " + message + "\n");
  return 1;
}

// The user's locale as VirtualBox names it ("zh_CN"), from which VBoxManage on Windows
// picks the language of its messages.
std::string userLocale() {
  wchar_t language[9] = {};
  wchar_t country[9] = {};
  const LCID lcid = GetUserDefaultLCID();
  if (GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, language, 9) == 0) return "C";
  if (GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 9) == 0) {
    return pelira::fromWide(language);
  }
  return pelira::fromWide(language) + "_" + pelira::fromWide(country);
}

// "c=/prefix/dosdevices/c:/;z=/": where each of the prefix's drives lives on Linux.
std::string driveMap() {
  std::string map;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('a' + i);
    auto unix = pelira::unixPathUnderWine(std::string(1, letter) + ":\\");
    if (!unix) continue;
    if (!map.empty()) map += ';';
    map += std::string(1, letter) + "=" + *unix;
  }
  return map;
}

std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(pelira::fromWide(argv[i]));
  LocalFree(argv);
  return args;
}

std::string environmentValue(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? pelira::fromWide(buffer) : std::string();
}

// The VBOXSIM_* variables, with Windows paths made Linux ones.
json forwardedEnvironment() {
  json env = json::object();
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::string text = pelira::fromWide(entry);
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = text.substr(0, eq);
    std::string value = text.substr(eq + 1);
    if (!name.starts_with(vboxbridge::kForwardedPrefix)) continue;
    if (vboxbridge::isWindowsAbsolutePath(value)) {
      if (auto unix = pelira::unixPathUnderWine(value)) value = *unix;
    }
    env[name] = value;
  }
  FreeEnvironmentStringsW(block);
  // What the caller did not set is this Windows' own.
  const auto otherwise = [&](const char* name, const std::string& value) {
    if (!env.contains(name)) env[name] = value;
  };
  otherwise("VBOXSIM_HOST_OS", "windows");
  otherwise("VBOXSIM_ANSI_CODEPAGE", std::to_string(pelira::systemAnsiCodePage()));
  otherwise("VBOXSIM_USER_LOCALE", userLocale());
  otherwise("VBOXSIM_DRIVES", driveMap());
  return env;
}

bool sendAll(SOCKET s, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    int n = send(s, p, static_cast<int>(left), 0);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveExactly(SOCKET s, char* buffer, std::size_t n) {
  while (n > 0) {
    int got = recv(s, buffer, static_cast<int>(n), 0);
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int main() {
  const std::string rendezvousPath = environmentValue(L"PELIRA_VBOX_BRIDGE");
  if (rendezvousPath.empty()) return failWith("PELIRA_VBOX_BRIDGE is not set");
  std::ifstream file(pelira::fsPath(rendezvousPath), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto rendezvous = vboxbridge::parseRendezvous(text.str());
  if (!rendezvous) return failWith("no server named in " + rendezvousPath);

  json args = json::array();
  for (auto& arg : arguments()) args.push_back(arg);
  const json request{{"token", rendezvous->token}, {"args", args}, {"env", forwardedEnvironment()}};

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return failWith("winsock unavailable");
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(rendezvous->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET ||
      connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failWith("cannot reach the server on port " + std::to_string(rendezvous->port));
  }
  if (!sendAll(s, vboxbridge::frameMessage(
                      request.dump(-1, ' ', false, json::error_handler_t::replace)))) {
    return failWith("send failed");
  }
  char header[4];
  if (!receiveExactly(s, header, sizeof header)) return failWith("the server gave no answer");
  const std::uint32_t length = vboxbridge::frameLength(reinterpret_cast<unsigned char*>(header));
  if (length > vboxbridge::kMaxMessage) return failWith("answer too large");
  std::string body(length, '\0');
  if (!receiveExactly(s, body.data(), body.size())) return failWith("answer cut short");
  closesocket(s);

  json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded()) return failWith("unreadable answer");
  if (reply.contains("error")) return failWith(reply["error"].get<std::string>());
  const auto out = vboxbridge::fromHex(reply.value("out", std::string()));
  const auto err = vboxbridge::fromHex(reply.value("err", std::string()));
  if (!out || !err) return failWith("unreadable answer");
  writeTo(STD_OUTPUT_HANDLE, *out);
  writeTo(STD_ERROR_HANDLE, *err);
  return reply.value("exit", 1);
}
