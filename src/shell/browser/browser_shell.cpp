#include "shell/browser/browser_shell.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include "app/ui_assets.hpp"
#include "platform/desktop_user.hpp"
#include "platform/environment_variables.hpp"
#include "platform/host.hpp"
#include "platform/listening_socket.hpp"
#include "platform/native_dialogs.hpp"
#include "platform/open_in_browser.hpp"
#include "platform/random_bytes.hpp"
#include "shell/browser/access_guard.hpp"
#include "shell/browser/browser_sessions.hpp"
#include "shell/browser/event_hub.hpp"
#include "shell/browser/gated_http_server.hpp"
#include "shell/browser/launch_page.hpp"
#include "shell/page_defaults.hpp"
#include "shell/page_headers.hpp"
#include "shell/page_json.hpp"
#include "support/hex.hpp"

namespace pelira {
namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTokenHeader = "X-Pelira-Token";
constexpr const char* kSessionHeader = "X-Pelira-Session";
constexpr const char* kEventsPath = "/api/events";
// Where the page trades its launch code for a session.
constexpr const char* kSessionPath = "/api/session";
constexpr const char* kLaunchCodeParam = "code";
// A comment on an idle event stream, so a vanished reader is noticed.
constexpr std::chrono::seconds kKeepAliveInterval{15};
constexpr std::size_t kMaxRequestBody = 1 << 20;

// What the shell context and the server's routes share; outlives the server when the
// service keeps the context.
struct ShellState {
  EventHub events;
  std::atomic<int> callsInFlight{0};

  std::mutex mu;
  std::condition_variable cv;
  bool quitRequested = false;
  bool quitAnswered = false;
  // Open event streams: one per page showing. Once the first has come, none for a while
  // means the page was closed.
  int pagesOpen = 0;
  bool pageSeen = false;
  std::chrono::steady_clock::time_point lastPageLeft;

  void pageArrived() {
    std::lock_guard lk(mu);
    ++pagesOpen;
    pageSeen = true;
  }
  void pageLeft() {
    {
      std::lock_guard lk(mu);
      --pagesOpen;
      lastPageLeft = std::chrono::steady_clock::now();
    }
    cv.notify_all();
  }

  void requestQuit() {
    std::lock_guard lk(mu);
    quitRequested = true;
  }
  bool isQuitRequested() {
    std::lock_guard lk(mu);
    return quitRequested;
  }
  void answerQuit() {
    {
      std::lock_guard lk(mu);
      quitAnswered = true;
    }
    cv.notify_all();
  }

  // The token and the sessions handed out, for the service to keep out of what it exports.
  void handedOut(std::string credential) {
    std::lock_guard lk(mu);
    credentials.push_back(std::move(credential));
  }
  std::vector<std::string> handedOut() {
    std::lock_guard lk(mu);
    return credentials;
  }
  std::vector<std::string> credentials;
};

class BrowserShellContext final : public ShellContext {
 public:
  BrowserShellContext(std::shared_ptr<ShellState> state, bool nativeDialogs)
      : state_(std::move(state)), nativeDialogs_(nativeDialogs) {}

  void emitEvent(const std::string& name, const std::optional<std::string>& data) override {
    state_->events.publish(PageEvent{name, data});
  }
  // A window of the page's own takes the system's dialogs where the platform has them;
  // in a browser tab the page asks for the path and shows the message itself.
  Result<std::optional<std::string>> chooseDirectory(const std::string& title) override {
    if (!nativeDialogs_) return std::optional<std::string>();
    return chooseFolderNatively(title);
  }
  bool showMessageBox(const std::string& title, const std::string& message) override {
    return nativeDialogs_ && showNativeMessageBox(title, message);
  }
  // A browser tab cannot minimise its window.
  void minimise() override {}
  void quit() override { state_->requestQuit(); }
  std::vector<std::string> credentials() const override { return state_->handedOut(); }

 private:
  std::shared_ptr<ShellState> state_;
  bool nativeDialogs_;
};

void answerJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(pageJson(body), kJsonType);
}

json failureBody(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

class InFlight {
 public:
  explicit InFlight(std::atomic<int>& n) : n_(n) { ++n_; }
  ~InFlight() { --n_; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<int>& n_;
};

}  // namespace

struct BrowserShell::Server {
  ShellBinding binding;
  BrowserShellSettings settings;
  SystemClock systemClock;
  BrowserSessions sessions;
  std::shared_ptr<ShellState> state = std::make_shared<ShellState>();
  GatedHttpServer http;
  std::string token;
  int port = 0;

  Server(ShellBinding b, BrowserShellSettings s)
      : binding(std::move(b)),
        settings(s),
        sessions(s.clock ? *s.clock : systemClock),
        http(s.connections) {}

  void routes();
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res);
  bool fromThisPage(const httplib::Request& req) const;
  void serveSession(const httplib::Request& req, httplib::Response& res);
  void serveCall(const httplib::Request& req, httplib::Response& res);
  void serveEvents(const httplib::Request& req, httplib::Response& res);
  void serveAsset(const std::string& path, httplib::Response& res);
};

// Only this page's script holds a session, and another origin's script cannot send its
// header here without a preflight that is never granted; what the browser says about a
// request's origin is checked all the same.
bool BrowserShell::Server::fromThisPage(const httplib::Request& req) const {
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  const std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return true;
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

httplib::Server::HandlerResponse BrowserShell::Server::guard(const httplib::Request& req,
                                                             httplib::Response& res) {
  // A page on another site that resolves its own name to 127.0.0.1 sends its own name
  // here; only requests addressed to this server by its loopback name are served.
  if (!isLoopbackHost(req.get_header_value("Host"), port)) {
    answerJson(res, 403, failureBody("forbidden host"));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!req.path.starts_with("/api/")) {
    // The page is only read; a body sent here would hold a worker for nothing, so the
    // answer goes before any of it is read.
    if (req.method != "GET" && req.method != "HEAD") {
      answerJson(res, 405, failureBody("method not allowed"));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }
  // A form on another page can post plain text or form fields, never JSON; a script on
  // another origin cannot send JSON here without a preflight, which is never granted.
  const bool jsonBody = req.get_header_value("Content-Type").starts_with("application/json");
  if (req.path == kSessionPath) {
    // The launch code in the body is this request's credential.
    if (req.method != "POST") {
      answerJson(res, 405, failureBody("method not allowed"));
    } else if (!jsonBody) {
      answerJson(res, 415, failureBody("calls take a JSON body"));
    } else if (!fromThisPage(req)) {
      answerJson(res, 403, failureBody("missing or wrong token"));
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  }
  std::string given = req.get_header_value(kTokenHeader);
  std::string session = req.get_header_value(kSessionHeader);
  // An event source cannot set headers, so the stream takes its credential in its query.
  if (req.method == "GET" && req.path == kEventsPath) {
    if (given.empty()) given = req.get_param_value("token");
    if (session.empty()) session = req.get_param_value("session");
  }
  const bool bySession = given.empty() && fromThisPage(req) && sessions.admit(session);
  if (!bySession && !tokenMatches(given, token)) {
    answerJson(res, 403, failureBody("missing or wrong token"));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method == "POST" && !jsonBody) {
    answerJson(res, 415, failureBody("calls take a JSON body"));
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void BrowserShell::Server::serveSession(const httplib::Request& req, httplib::Response& res) {
  const json body = json::parse(req.body, nullptr, false);
  const json* code =
      body.is_object() && body.contains(kLaunchCodeParam) ? &body[kLaunchCodeParam] : nullptr;
  auto session = code != nullptr && code->is_string() ? sessions.redeem(code->get<std::string>())
                                                      : std::optional<std::string>();
  if (!session) {
    answerJson(res, 403,
               failureBody("This link has been used already or has expired. Open the address "
                           "the program printed."));
    return;
  }
  state->handedOut(*session);
  answerJson(res, 200, {{"ok", true}, {"result", {{"session", *session}}}});
}

void BrowserShell::Server::serveCall(const httplib::Request& req, httplib::Response& res) {
  const std::string method = req.matches[1];
  if (!binding.methods.has(method)) {
    answerJson(res, 404, failureBody("unknown method " + method));
    return;
  }
  json args = req.body.empty() ? json::array() : json::parse(req.body, nullptr, false);
  if (args.is_discarded()) {
    answerJson(res, 400, failureBody(method + ": arguments are not valid JSON"));
    return;
  }
  Result<json> result = [&] {
    InFlight counted(state->callsInFlight);
    return binding.methods.call(method, args);
  }();
  const std::string body = pageJson(callAnswer(result));
  if (!state->isQuitRequested()) {
    res.status = 200;
    res.set_content(body, kJsonType);
    return;
  }
  // The program ends once this answer has gone out, not before: the page is waiting.
  auto shared = std::make_shared<std::string>(body);
  res.status = 200;
  res.set_content_provider(
      shared->size(), kJsonType,
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
      },
      [state = state](bool) { state->answerQuit(); });
}

void BrowserShell::Server::serveEvents(const httplib::Request& req, httplib::Response& res) {
  auto subscription = state->events.subscribe();
  state->pageArrived();
  // The token's stream has no session; streamOpened ignores the empty name.
  const std::string session =
      req.has_header(kTokenHeader) || req.has_param("token")
          ? std::string()
          : (req.has_header(kSessionHeader) ? req.get_header_value(kSessionHeader)
                                            : req.get_param_value("session"));
  sessions.streamOpened(session);
  auto greeted = std::make_shared<bool>(false);
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [subscription, greeted](std::size_t, httplib::DataSink& sink) {
        try {
          std::string out;
          if (!*greeted) {
            // Sent once the stream is subscribed: from here on no event is missed.
            *greeted = true;
            out = ": connected\n\n";
          } else {
            auto events = subscription->next(kKeepAliveInterval);
            if (events.empty()) {
              if (subscription->ended()) {
                sink.done();
                return true;
              }
              out = ": keep-alive\n\n";
            }
            for (const auto& event : events) out += formatServerSentEvent(event);
          }
          return sink.write(out.data(), out.size());
        } catch (...) {
          return false;
        }
      },
      [this, state = state, subscription, session](bool) {
        state->events.unsubscribe(subscription);
        sessions.streamClosed(session);
        state->pageLeft();
      });
}

void BrowserShell::Server::serveAsset(const std::string& path, httplib::Response& res) {
  const std::string name = path.empty() ? "index.html" : path;
  const UiAsset* asset = findUiAsset(name);
  if (asset == nullptr) {
    res.status = 404;
    res.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  if (name == "index.html") {
    // The defaults arrive as the page's one inline script; only it may run.
    std::array<std::uint8_t, 16> nonceBytes{};
    if (!fillRandomBytes(nonceBytes)) {
      res.status = 500;
      res.set_content("internal error", "text/plain; charset=utf-8");
      return;
    }
    const std::string nonce = hexLower(std::as_bytes(std::span(nonceBytes)));
    res.headers.erase(std::string(kContentSecurityPolicy));
    res.set_header(std::string(kContentSecurityPolicy), contentSecurityPolicy(nonce));
    res.set_content(withPageDefaults(asset->bytes, binding.pageDefaults, nonce),
                    std::string(asset->mimeType));
    return;
  }
  res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mimeType));
}

void BrowserShell::Server::routes() {
  http.set_payload_max_length(kMaxRequestBody);
  httplib::Headers headers;
  for (auto& [name, value] : pageSecurityHeaders()) headers.emplace(name, value);
  http.set_default_headers(std::move(headers));
  // httplib's POSIX default is SO_REUSEPORT, under which a second server may bind the
  // same port and silently take a share of the connections.
  http.set_socket_options([](socket_t sock) { makeListeningSocketExclusive(sock); });
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    try {
      return guard(req, res);
    } catch (...) {
      answerJson(res, 500, failureBody("internal error"));
      return httplib::Server::HandlerResponse::Handled;
    }
  });
  http.Post(R"(/api/call/([A-Za-z0-9_]+))",
            [this](const httplib::Request& req, httplib::Response& res) {
              try {
                serveCall(req, res);
              } catch (const std::exception& e) {
                answerJson(res, 500, failureBody(std::string("internal error: ") + e.what()));
              } catch (...) {
                answerJson(res, 500, failureBody("internal error"));
              }
            });
  http.Post(kSessionPath, [this](const httplib::Request& req, httplib::Response& res) {
    try {
      serveSession(req, res);
    } catch (...) {
      answerJson(res, 500, failureBody("internal error"));
    }
  });
  http.Get(kEventsPath, [this](const httplib::Request& req, httplib::Response& res) {
    try {
      serveEvents(req, res);
    } catch (...) {
      answerJson(res, 500, failureBody("internal error"));
    }
  });
  http.Get(R"(/(api/.*))", [](const httplib::Request& req, httplib::Response& res) {
    answerJson(res, 404, failureBody("no such endpoint " + req.path));
  });
  http.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      serveAsset(req.matches[1], res);
    } catch (...) {
      res.status = 500;
      res.set_content("internal error", "text/plain; charset=utf-8");
    }
  });
}

BrowserShell::BrowserShell(ShellBinding binding, BrowserShellSettings settings)
    : server_(std::make_unique<Server>(std::move(binding), settings)) {}

BrowserShell::~BrowserShell() {
  stop();
}

Status BrowserShell::start(int port) {
  auto token = newAccessToken();
  if (!token) return std::unexpected(token.error());
  server_->token = *token;
  server_->state->handedOut(*token);
  server_->routes();
  const char* host = "127.0.0.1";
  int bound = -1;
  if (port == 0) {
    bound = server_->http.bind_to_any_port(host);
  } else if (server_->http.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) return failf("listen on 127.0.0.1:{} failed", port);
  server_->port = bound;
  if (server_->binding.startup) {
    server_->binding.startup(
        std::make_shared<BrowserShellContext>(server_->state, server_->settings.nativeDialogs));
  }
  server_->http.startServing();
  return {};
}

int BrowserShell::port() const {
  return server_->port;
}

const std::string& BrowserShell::token() const {
  return server_->token;
}

std::string BrowserShell::url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port) + "/?token=" + server_->token;
}

Result<std::string> BrowserShell::launchUrl() {
  auto code = server_->sessions.issueCode();
  if (!code) return code;
  // Behind '#': the code stays with the page's script and never travels in a request.
  return "http://127.0.0.1:" + std::to_string(server_->port) + "/#" + kLaunchCodeParam + "=" +
         *code;
}

void BrowserShell::waitForQuit() {
  std::unique_lock lk(server_->state->mu);
  server_->state->cv.wait(lk, [this] { return server_->state->quitAnswered; });
}

bool BrowserShell::waitForQuitOrPageGone(std::chrono::milliseconds grace) {
  auto& state = *server_->state;
  std::unique_lock lk(state.mu);
  for (;;) {
    if (state.quitAnswered) return true;
    if (state.pageSeen && state.pagesOpen == 0) {
      const auto gone = state.lastPageLeft + grace;
      if (std::chrono::steady_clock::now() >= gone) return false;
      state.cv.wait_until(lk, gone);
    } else {
      state.cv.wait(lk);
    }
  }
}

bool BrowserShell::pageCame() const {
  std::lock_guard lk(server_->state->mu);
  return server_->state->pageSeen;
}

bool BrowserShell::waitForPage(Clock& clock, TimePoint until) {
  constexpr Duration kLookEvery = std::chrono::milliseconds(250);
  for (;;) {
    if (pageCame()) return true;
    const TimePoint now = clock.now();
    if (now >= until) return false;
    clock.sleepFor(std::min<Duration>(kLookEvery, until - now));
  }
}

int BrowserShell::callsInFlight() const {
  return server_->state->callsInFlight.load();
}

void BrowserShell::stop() {
  server_->state->events.close();
  server_->http.stopServing();
}

Result<ShellEnd> runBrowserShell(const ShellBinding& binding, const BrowserShellOptions& options) {
  SystemClock systemClock;
  Clock& clock = options.clock ? *options.clock : systemClock;
  auto shell = std::make_unique<BrowserShell>(
      binding, BrowserShellSettings{.nativeDialogs = options.nativeDialogs, .clock = &clock});
  if (auto started = shell->start(options.port); !started) {
    return std::unexpected(started.error());
  }
  const std::string url = shell->url();
  std::fprintf(options.out, "%s\n", url.c_str());
  std::fflush(options.out);
  std::optional<SecretFile> launchPage;
  bool browserStarted = false;
  TimePoint codeValidUntil{};
  if (options.openBrowser) {
    auto runner = makeHostProcessRunner();
    auto environment = makeHostEnvironmentVariables();
    auto address = shell->launchUrl();
    codeValidUntil = clock.now() + BrowserSessions::kCodeLifetime;
    auto page = address ? writeLaunchPage(*address, desktopUser(*environment))
                        : Result<SecretFile>(std::unexpected(address.error()));
    Status opened = page ? (options.openPage ? options.openPage : openInBrowser)(
                               *runner, fileUrlOf(page->path()))
                         : Status(std::unexpected(page.error()));
    if (page) launchPage = std::move(*page);
    browserStarted = opened.has_value();
    if (!opened) {
      std::fprintf(options.err, "could not start a browser (%s): open the address above\n",
                   opened.error().message().c_str());
      std::fflush(options.err);
    }
  }
  // A browser that runs as someone who cannot read the launch file, or that never shows
  // it, would otherwise leave this program waiting unseen for ever.
  bool someoneToWaitFor = true;
  if (options.openBrowser && options.noPage &&
      !(browserStarted && shell->waitForPage(clock, codeValidUntil))) {
    options.noPage(url);
    someoneToWaitFor = shell->pageCame();
  }
  if (someoneToWaitFor && options.endWhenPageGoneFor) {
    // A run that the closed page started goes on to its end first: stopping half-way
    // would leave the machine half made.
    while (!shell->waitForQuitOrPageGone(*options.endWhenPageGoneFor) &&
           shell->callsInFlight() > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  } else if (someoneToWaitFor) {
    shell->waitForQuit();
  }
  const int busy = shell->callsInFlight();
  if (busy > 0) {
    // A run still works on a server thread and nothing cancels it; stopping would wait
    // for it. The caller ends the process instead, so the shell is left standing.
    (void)shell.release();
    return ShellEnd{busy};
  }
  shell->stop();
  return ShellEnd{0};
}

}  // namespace pelira
