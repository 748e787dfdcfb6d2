#pragma once
// What the steps reach the host through. The drivers build one from the real host;
// tests build one from fakes. Steps take what they need from it and nothing else.

#include "log/logger.hpp"
#include "net/download.hpp"
#include "pipeline/download_progress.hpp"
#include "platform/clock.hpp"
#include "platform/process_runner.hpp"
#include "platform/system_info.hpp"

namespace pelira {

class NetworkAdapterSource;  // platform/network_adapters.hpp
class SignatureVerifier;     // platform/signature_verifier.hpp
class EnvironmentVariables;  // platform/environment_variables.hpp
class ImageHostAnswers;      // pipeline/image_host_answers.hpp

struct StepContext {
  ProcessRunner& runner;
  Clock& clock;
  SystemInfo& system;
  NetworkAdapterSource& adapters;
  SignatureVerifier& signatures;
  EnvironmentVariables& environment;
  DownloadSettings download;
  // Process-wide logger for failures that happen outside a run's log (disk clean-up).
  Logger* processLog = nullptr;
  // Where the steps' download progress goes (the page); empty: nowhere.
  DownloadProgressSink progress{};
  // The image host's answers kept for the session, which the check before the install
  // filled; null: the image step asks for itself.
  ImageHostAnswers* imageHost = nullptr;
};

}  // namespace pelira
