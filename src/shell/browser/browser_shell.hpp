#pragma once
// The page served to the user's own browser from 127.0.0.1: the embedded page tree, the
// method table as POST /api/call/<Method>, events as Server-Sent Events on /api/events.
// Every /api request carries this start's token (or the session cookie a launch code was
// traded for); requests for another host are refused.

#include <chrono>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "shell/browser/gated_http_server.hpp"
#include "shell/shell.hpp"
#include "support/error.hpp"

namespace pelira {

struct BrowserShellSettings {
  // The system's folder chooser and message box instead of the page's own, for a window
  // of the page's own (a browser tab keeps the page's).
  bool nativeDialogs = false;
  // What launch codes age by; unset: the system's clock.
  Clock* clock = nullptr;
  ConnectionLimits connections = {};
};

class BrowserShell {
 public:
  explicit BrowserShell(ShellBinding binding, BrowserShellSettings settings = {});
  // Stops serving and waits for the calls in progress.
  ~BrowserShell();
  BrowserShell(const BrowserShell&) = delete;
  BrowserShell& operator=(const BrowserShell&) = delete;

  // Binds 127.0.0.1:port (0: a free port chosen by the system), hands the start-up hook
  // this shell's context and starts serving; requests made once it returns are answered.
  // Fails with "random token: ..." or "listen on 127.0.0.1:<port> failed".
  Status start(int port);
  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>": the address for the user to open.
  std::string url() const;
  // "http://127.0.0.1:<port>/?code=<code>" with a fresh one-time code, for a browser this
  // program starts: its first load trades the code for a session cookie. Issuing another
  // voids the last one. Fails with "random token: ..." when no code can be made.
  Result<std::string> launchUrl();
  // Blocks until the page asked to quit and the answer to that call went out.
  void waitForQuit();
  // The same, or until every page that came has been gone for `grace` (its window was
  // closed; a reload comes back well within it). True when the page asked to quit.
  bool waitForQuitOrPageGone(std::chrono::milliseconds grace);
  // Whether a page has opened its event stream since the start.
  bool pageCame() const;
  // Waits, by `clock`, until a page has come (true) or `until` has passed (false).
  bool waitForPage(Clock& clock, TimePoint until);
  // Page calls being served right now.
  int callsInFlight() const;
  // Ends the event streams, stops accepting and waits for the calls in progress.
  void stop();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace pelira
