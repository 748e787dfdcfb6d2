#pragma once
// An HTTP(S) server on 127.0.0.1 and an OS-chosen port, for tests that need a real peer:
// per-path handlers, files streamed from disk, redirects, truncated and stalled bodies,
// and counters of requests in flight. Nothing here sleeps; waits end on conditions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace pelira::testing {

// A condition a streamed body waits on until the test opens it. Once open it stays open.
class Gate {
 public:
  void release();
  // Blocks the caller until release(). Returns at once when already released.
  void wait();
  // Blocks until at least n waiters have arrived at the gate (released or not).
  void waitForArrivals(int n);
  int arrivals() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int arrivals_ = 0;
};

// A request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: absolute "http://host/path" when it came through a proxy
  std::string path;
  httplib::Headers headers;
};

// PEM file of the CA that signs the trusted TLS servers' certificates (made once per
// test process, removed at exit). TLS servers exist only where cpp-httplib has OpenSSL.
const std::string& testCaFile();

class LoopbackServer {
 public:
  enum class Transport {
    Plain,          // http://
    TlsTrusted,     // https:// with a certificate for 127.0.0.1/localhost from testCaFile()
    TlsSelfSigned,  // https:// with a self-signed certificate nobody trusts
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds and starts serving before it returns; requests made right after are answered.
  explicit LoopbackServer(Transport transport = Transport::Plain);
  // Opens every gate, stops the server and joins its threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for TLS), no trailing slash.
  std::string baseUrl() const;
  // baseUrl() + path; path starts with "/".
  std::string url(const std::string& path) const;

  // Handlers can be set at any time, also while the server runs. An exact path wins
  // over the fallback; without either the answer is 404 with a small text page.
  void handle(const std::string& path, Handler handler);
  // For any GET no exact path matched, including absolute targets sent to a proxy.
  void handleAny(Handler handler);

  // Bodies of known length honour a Range request (206 and Content-Range); a handler that
  // streams its body without a length (chunked) answers as it likes.
  // Answers with these bytes (status 200 unless given).
  void serveBytes(const std::string& path, std::string body,
                  std::string contentType = "application/octet-stream", int status = 200);
  // Streams the file from disk at each request (read when requested, so it may change).
  void serveFile(const std::string& path, std::filesystem::path file);
  // Every "<prefix>/<name>" is streamed from dir/<name>; names with "/" or ".." get 404.
  void serveDirectory(const std::string& prefix, std::filesystem::path dir);
  // Answers with body gzip-encoded (Content-Encoding: gzip) when the request's
  // Accept-Encoding names gzip, and 406 otherwise.
  void serveGzip(const std::string& path, std::string body);
  // Answers 302 (or status) with Location: location.
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Declares Content-Length declaredLength, sends head, then waits for gate when one is
  // given, then drops the connection: the client sees a truncated body.
  void serveTruncated(const std::string& path, std::string head, std::size_t declaredLength,
                      std::shared_ptr<Gate> gate = nullptr);

  // Every streamed body (serveFile, serveDirectory) waits at this gate before its first
  // byte; nullptr removes it.
  void setStreamGate(std::shared_ptr<Gate> gate);
  // Called from server threads with the running total of streamed body bytes after each
  // chunk. Runs outside the server's lock.
  void setBodyObserver(std::function<void(std::uint64_t totalBytes)> observer);

  // Streamed responses are in flight from the handler's start until their last chunk is
  // handed over (or the body is abandoned), so a client that waits for one body before it
  // asks for the next is never counted twice; other responses until their handler returns.
  int inFlight() const;
  int maxInFlight() const;
  void resetMaxInFlight();
  // Blocks until at least n responses are in flight at once.
  void waitForInFlight(int n);
  std::uint64_t bytesServed() const;

  std::vector<RecordedRequest> requests() const;
  // Requests whose path (not target) equals path.
  int requestCount(const std::string& path) const;
  void clearRequests();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  void streamFile(httplib::Response& res, const std::filesystem::path& file);
  // One response's flight; ends once, whichever way it ends first.
  struct Flight {
    LoopbackServer* server;
    std::atomic<bool> ended{false};
    void end() {
      if (!ended.exchange(true)) server->endFlight();
    }
  };
  std::shared_ptr<Flight> beginFlight();
  // The flight of the request this server thread is dispatching; handlers that stream a
  // body take it along.
  static thread_local std::shared_ptr<Flight> currentFlight;
  void endFlight();
  void addServed(std::size_t n);
  void track(const std::shared_ptr<Gate>& gate);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Handler> handlers_;
  Handler fallback_;
  std::shared_ptr<Gate> streamGate_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::function<void(std::uint64_t)> observer_;
  std::vector<RecordedRequest> requests_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  std::uint64_t bytesServed_ = 0;
};

}  // namespace pelira::testing
