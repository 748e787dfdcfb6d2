// vbox-bridge-server: runs vbox-sim for vbox-bridge, the Windows program the demo and
// the Windows suites use as VBoxManage under Wine (see bridge_protocol.hpp).
//
//   vbox-bridge-server <vbox-sim> <rendezvous file> [<request time limit in ms>]
//
// Listens on 127.0.0.1 (a port of the system's choosing), writes "<port> <token>" to the
// rendezvous file (owner-only), and serves until that file is removed or names another
// server. Only callers that present the token are served, and they can only run vbox-sim.
// Any local program can connect before the token is checked, so what a connection may
// cost is bounded: a small request, read within the time limit (default 10 s), and a few
// connections at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_protocol.hpp"
#include "platform/host.hpp"

namespace {

using nlohmann::json;

using Deadline = std::chrono::steady_clock::time_point;

// Connections served at once; more are closed as they come.
constexpr int kMaxConnections = 16;

bool readExactly(int fd, void* buffer, std::size_t n, Deadline deadline) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) {
      return false;
    }
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string randomToken() {
  unsigned char bytes[16] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!random) {
    std::fprintf(stderr, "vbox-bridge-server: cannot read /dev/urandom\n");
    std::exit(1);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0f];
  }
  return token;
}

bool tokensEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

json runCall(const std::string& vboxSim, const json& request) {
  pelira::ProcessRequest call;
  call.program = vboxSim;
  for (const auto& arg : request.at("args")) call.args.push_back(arg.get<std::string>());
  for (const auto& [name, value] : request.at("env").items()) {
    if (!name.starts_with(vboxbridge::kForwardedPrefix)) continue;
    call.extraEnv.push_back(name + "=" + value.get<std::string>());
  }
  call.out.target = pelira::OutputTarget::Capture;
  call.err.target = pelira::OutputTarget::Capture;
  // The bytes as vbox-sim wrote them: decoding them is the caller's part.
  call.encoding = pelira::OutputEncoding::Raw;
  auto outcome = pelira::makeHostProcessRunner()->run(call);
  if (!outcome) return json{{"error", outcome.error().message()}};
  return json{{"exit", outcome->exitCode},
              {"out", vboxbridge::toHex(outcome->out)},
              {"err", vboxbridge::toHex(outcome->err)}};
}

void serveOne(int fd, const std::string& vboxSim, const std::string& token,
              std::chrono::milliseconds timeLimit) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeLimit;
  unsigned char header[4];
  json reply;
  if (!readExactly(fd, header, sizeof header, deadline)) return;
  const std::uint32_t length = vboxbridge::frameLength(header);
  if (length > vboxbridge::kMaxRequest) return;
  std::string body(length, '\0');
  if (!readExactly(fd, body.data(), body.size(), deadline)) return;
  try {
    json request = json::parse(body);
    if (!tokensEqual(request.at("token").get<std::string>(), token)) return;
    reply = runCall(vboxSim, request);
  } catch (const std::exception& e) {
    reply = json{{"error", std::string("bad request: ") + e.what()}};
  }
  writeAll(fd, vboxbridge::frameMessage(
                   reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: vbox-bridge-server <vbox-sim> <rendezvous file> [<time limit ms>]\n");
    return 2;
  }
  const std::string vboxSim = argv[1];
  const std::string rendezvous = argv[2];
  const std::chrono::milliseconds timeLimit(argc == 4 ? std::atoll(argv[3]) : 10000);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("vbox-bridge-server: listen on 127.0.0.1");
    return 1;
  }
  const std::string token = randomToken();
  const std::string line = std::to_string(ntohs(address.sin_port)) + " " + token + "\n";
  // Written under another name and renamed, so a reader never sees half of it.
  const std::string staging = rendezvous + ".new";
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::close(fd) != 0 || std::rename(staging.c_str(), rendezvous.c_str()) != 0) {
    std::perror("vbox-bridge-server: write the rendezvous file");
    return 1;
  }

  // Ends the server once its rendezvous file is gone or names another server: the
  // program that started it has finished, or started a new one.
  std::thread([rendezvous, line] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (readWhole(rendezvous) != line) std::_Exit(0);
    }
  }).detach();

  static std::atomic<int> serving{0};
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (serving.fetch_add(1) >= kMaxConnections) {
      serving.fetch_sub(1);
      ::close(client);
      continue;
    }
    // A caller that stops reading its answer does not keep its slot for ever.
    const timeval sendLimit{static_cast<time_t>(timeLimit.count() / 1000),
                            static_cast<suseconds_t>(timeLimit.count() % 1000 * 1000)};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    std::thread([client, vboxSim, token, timeLimit] {
      serveOne(client, vboxSim, token, timeLimit);
      ::close(client);
      serving.fetch_sub(1);
    }).detach();
  }
}
