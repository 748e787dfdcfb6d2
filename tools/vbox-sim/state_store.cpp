#include "state_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include "support/text.hpp"

namespace vboxsim {

pelira::Result<HomeLock> HomeLock::acquire(const SimFiles& files) {
  std::error_code ec;
  std::filesystem::create_directories(files.home, ec);
  if (ec) return pelira::failf("create {}: {}", files.home.string(), pelira::systemErrorText(ec));
  int fd = ::open(files.lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return pelira::failf("open {}: {}", files.lock().string(), std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return pelira::failf("lock {}: {}", files.lock().string(), std::strerror(err));
    }
  }
  return HomeLock(fd);
}

HomeLock::HomeLock(HomeLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

HomeLock::~HomeLock() {
  release();
}

void HomeLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

pelira::Result<nlohmann::json> readJsonFile(const std::filesystem::path& path,
                                            const nlohmann::json& fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(path)) return fallback;
    return pelira::failf("read {}: {}", path.string(), std::strerror(errno));
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto text = buffer.str();
  if (text.empty()) return fallback;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return pelira::failf("{} is not valid JSON", path.string());
  return json;
}

pelira::Status writeJsonFile(const std::filesystem::path& path, const nlohmann::json& json) {
  auto tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return pelira::failf("write {}: {}", tmp.string(), std::strerror(errno));
  std::string text = json.dump(2) + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return pelira::failf("write {}: {}", tmp.string(), std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return pelira::failf("rename {}: {}", path.string(), std::strerror(errno));
  }
  return {};
}

pelira::Status appendLine(const std::filesystem::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return pelira::failf("append {}: {}", path.string(), std::strerror(errno));
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    return pelira::failf("append {}: short write", path.string());
  return {};
}

pelira::Result<Session> Session::open(const SimFiles& files) {
  auto lock = HomeLock::acquire(files);
  if (!lock) return std::unexpected(lock.error());
  Session session(files, std::move(*lock));

  auto state = readJsonFile(files.state(), nlohmann::json::object());
  if (!state) return std::unexpected(state.error());
  try {
    session.state = state->get<SimState>();
  } catch (const nlohmann::json::exception& e) {
    return pelira::failf("{}: {}", files.state().string(), e.what());
  }
  auto config = readJsonFile(files.config(), nlohmann::json::object());
  if (!config) return std::unexpected(config.error());
  auto parsedConfig = configFromJson(*config);
  if (!parsedConfig) return std::unexpected(parsedConfig.error());
  session.config = *parsedConfig;
  auto faults = readJsonFile(files.faults(), nlohmann::json::object());
  if (!faults) return std::unexpected(faults.error());
  auto parsedFaults = faultsFromJson(*faults);
  if (!parsedFaults) return std::unexpected(parsedFaults.error());
  session.faults = *parsedFaults;

  session.savedState_ = session.state;
  session.savedConfig_ = configToJson(session.config);
  session.savedFaults_ = faultsToJson(session.faults);
  return session;
}

pelira::Status Session::save() {
  if (!held_) return pelira::fail("state saved after its lock was released");
  nlohmann::json state = this->state;
  if (state != savedState_) {
    if (auto s = writeJsonFile(files_.state(), state); !s) return s;
    savedState_ = state;
  }
  auto config = configToJson(this->config);
  if (config != savedConfig_) {
    if (auto s = writeJsonFile(files_.config(), config); !s) return s;
    savedConfig_ = config;
  }
  auto faults = faultsToJson(this->faults);
  if (faults != savedFaults_) {
    if (auto s = writeJsonFile(files_.faults(), faults); !s) return s;
    savedFaults_ = faults;
  }
  return {};
}

}  // namespace vboxsim
