#pragma once
// What vbox-bridge (the Windows program the demo runs as VBoxManage under Wine) and
// vbox-bridge-server (the Linux program that runs vbox-sim for it) say over loopback TCP.
// Wine starts Linux programs but hands them neither the caller's pipes nor a way to
// report an exit code, so both travel here instead.
//
// Rendezvous file (written by the server, owner-only): "<port> <token>\n".
// Each connection carries one call. Every message is a 4-byte big-endian length and
// that many bytes of JSON:
//   request  {"token": "...", "args": ["list", "vms"], "env": {"VBOXSIM_HOME": "/..."}}
//   reply    {"exit": 0, "out": "<hex>", "err": "<hex>"}   or   {"error": "..."}
// The arguments are the caller's own (Windows paths included): vbox-sim simulates the
// Windows host, with the Wine prefix's drives as its drives (VBOXSIM_DRIVES). Its output
// travels as hexadecimal bytes, since like VBoxManage on Windows it mixes the ANSI code
// page with UTF-8, which a JSON string cannot carry.

#include <cstdint>
#include <optional>
#include <string>

namespace vboxbridge {

// Larger replies are refused: no call of ours comes near it.
inline constexpr std::uint32_t kMaxMessage = 64u << 20;
// A request is a command line and a few variables; a larger one is not ours, and the
// server reserves nothing for it.
inline constexpr std::uint32_t kMaxRequest = 64u << 10;

// Only these variables reach vbox-sim: its own settings, nothing of the caller's.
inline constexpr std::string_view kForwardedPrefix = "VBOXSIM_";

inline std::string frameMessage(const std::string& json) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string out;
  out.reserve(4 + json.size());
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += json;
  return out;
}

inline std::uint32_t frameLength(const unsigned char header[4]) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

// Bytes as two lower-case hexadecimal digits each, and back; nullopt for text that is not.
inline std::string toHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

inline std::optional<std::string> fromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// "<port> <token>" from the rendezvous file's text.
struct Rendezvous {
  int port = 0;
  std::string token;
};

inline std::optional<Rendezvous> parseRendezvous(const std::string& text) {
  Rendezvous r;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    r.port = r.port * 10 + (text[i] - '0');
    if (r.port > 65535) return std::nullopt;
    ++i;
  }
  if (i == 0 || r.port == 0 || i >= text.size() || text[i] != ' ') return std::nullopt;
  ++i;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') r.token += text[i++];
  if (r.token.size() < 16) return std::nullopt;
  return r;
}

}  // namespace vboxbridge
