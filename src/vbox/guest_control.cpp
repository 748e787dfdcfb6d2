#include "vbox/guest_control.hpp"

#include "platform/secret_file.hpp"

namespace pelira {

VBoxResult guestRun(const VBoxManage& tool, const std::string& vm, const GuestLogin& login,
                    std::int64_t timeoutMs, const std::string& command, const Output& output) {
  // --passwordfile instead of --password keeps the secret out of every process listing.
  // VBoxManage reads the first line of the file, so the password is written bare.
  auto secret = SecretFile::create(login.Password);
  if (!secret) return {std::unexpected(secret.error()), {}, {}};
  return tool.run(
      {"guestcontrol", vm, "run", "--username", login.User, "--passwordfile", secret->path(),
       "--exe", "/bin/sh", "--timeout", std::to_string(timeoutMs), "--", "-c", command},
      output);
}

}  // namespace pelira
