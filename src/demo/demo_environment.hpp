#pragma once
// The self-contained demonstration: the installer drives vbox-sim instead of VirtualBox,
// fetches a small appliance from a file server on loopback, and works in a private
// directory, so it needs neither VirtualBox, the network nor administrator rights.

#include <cstdint>
#include <memory>
#include <string>

#include "demo/stand_in.hpp"
#include "pipeline/settings.hpp"
#include "support/error.hpp"

namespace pelira {

struct DemoOptions {
  std::string demoDir;      // everything the demo writes lives below it
  std::string vboxSimPath;  // the VBoxManage stand-in
  std::string ovaPath;      // the appliance it serves as the machine image
  int guestBootMs = 3000;   // how long the simulated guest takes to come up
  // Above 0: the image files trickle out at this many bytes a second on each connection
  // (PELIRA_DEMO_IMAGE_RATE), so that a download can be watched.
  std::uint64_t imageBytesPerSecond = 0;
};

// Defaults: PELIRA_DEMO_DIR or <the user's state folder>/pelira-console-demo; the stand-in
// and its appliance from PELIRA_DEMO_VBOXSIM / PELIRA_DEMO_OVA or the build tree beside
// the program.
Result<DemoOptions> defaultDemoOptions();

class DemoEnvironment {
 public:
  // Prepares vbox-sim and the image, starts the file server, and derives the settings
  // the installer runs with. Sets VBOXSIM_HOME for the child processes: call at start-up.
  static Result<std::unique_ptr<DemoEnvironment>> start(const DemoOptions& options, Settings base);
  ~DemoEnvironment();
  const Settings& settings() const { return settings_; }
  const std::string& imageServerUrl() const { return imageServerUrl_; }
  // The network adapter source the installer should use in the demo; null: the host's.
  std::unique_ptr<NetworkAdapterSource> adapterSource() { return standIn_->adapters(); }

 private:
  class FileServer;
  DemoEnvironment() = default;
  std::unique_ptr<StandInService> standIn_;
  std::unique_ptr<FileServer> server_;
  Settings settings_;
  std::string imageServerUrl_;
};

}  // namespace pelira
