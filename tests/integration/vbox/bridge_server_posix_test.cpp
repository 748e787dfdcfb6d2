// The Linux half of the Windows demo's VBoxManage bridge, as any local program meets it
// before it knows the token: what a connection may cost the server is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.hpp"
#include "support/raw_connection_posix.hpp"
#include "support/temp_dir.hpp"

namespace pelira::testing {
namespace {

using namespace std::chrono_literals;

const std::string kServer = PELIRA_BINARY_DIR "/tools/vbox-bridge/vbox-bridge-server";

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long residentKiB(int pid) {
  std::istringstream status(readWhole("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A started server and the port it listens on.
struct StartedServer {
  ChildProgram child;
  int port = 0;
};

void startServer(StartedServer& server, const TempDir& tmp, const std::string& name,
                 const std::string& timeLimitMs) {
  const std::string rendezvous = tmp.file(name);
  // vbox-sim is never reached: no caller here has the token.
  ASSERT_TRUE(server.child.start(kServer, {"/bin/false", rendezvous, timeLimitMs}));
  std::string line;
  for (auto waited = 0ms; line.empty() && waited < 60s; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
    line = readWhole(rendezvous);
  }
  ASSERT_FALSE(line.empty()) << "no rendezvous file";
  server.port = std::stoi(line);
}

TEST(BridgeServer, AStrangerCostsLittleMemoryLittleTimeAndNoMoreThanItsShare) {
  TempDir tmp;
  StartedServer hasty;
  ASSERT_NO_FATAL_FAILURE(startServer(hasty, tmp, "hasty", "300"));
  const long before = residentKiB(hasty.child.pid());

  // Frames that claim 3 MiB: refused before anything is reserved for them.
  std::vector<std::unique_ptr<RawConnection>> big;
  for (int i = 0; i < 4; ++i) {
    big.push_back(std::make_unique<RawConnection>(hasty.port));
    ASSERT_TRUE(big.back()->connected());
    big.back()->send(std::string("\x00\x30\x00\x00", 4) + std::string(1024, 'x'));
  }
  for (auto& c : big) EXPECT_TRUE(c->readUntilClosed());
  EXPECT_LT(residentKiB(hasty.child.pid()) - before, 8 * 1024);

  // A request that never completes is dropped at the time limit.
  RawConnection slow(hasty.port);
  slow.send(std::string("\x00\x00\x00\x40", 4) + "{\"token\":");
  EXPECT_TRUE(slow.readUntilClosed());

  // Beyond the connections served at once, more are closed as they come, while those
  // served wait for their time limit (an hour here).
  StartedServer patient;
  ASSERT_NO_FATAL_FAILURE(startServer(patient, tmp, "patient", "3600000"));
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<RawConnection>(patient.port));
  RawConnection extra(patient.port);
  EXPECT_TRUE(extra.readUntilClosed());
  EXPECT_TRUE(idle.front()->stillOpen());
}

}  // namespace
}  // namespace pelira::testing
