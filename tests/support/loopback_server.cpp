#include "support/loopback_server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "support/scoped.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "support/test_certificates.hpp"
#endif
#include "support/unicode.hpp"

namespace pelira::testing {

namespace fs = std::filesystem;

void Gate::release() {
  std::lock_guard lk(mu_);
  released_ = true;
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lk(mu_);
  ++arrivals_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return released_; });
}

void Gate::waitForArrivals(int n) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return arrivals_ >= n; });
}

int Gate::arrivals() const {
  std::lock_guard lk(mu_);
  return arrivals_;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
const std::string& testCaFile() {
  return testCertificates().caFile;
}
#endif

namespace {

constexpr std::size_t kChunk = 128 * 1024;

}  // namespace

LoopbackServer::LoopbackServer(Transport transport) {
  switch (transport) {
    case Transport::Plain:
      server_ = std::make_unique<httplib::Server>();
      break;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    case Transport::TlsTrusted: {
      const auto& certs = testCertificates();
      server_ =
          std::make_unique<httplib::SSLServer>(certs.server.cert.get(), certs.server.key.get());
      tls_ = true;
      break;
    }
    case Transport::TlsSelfSigned: {
      const auto& certs = testCertificates();
      server_ = std::make_unique<httplib::SSLServer>(certs.selfSigned.cert.get(),
                                                     certs.selfSigned.key.get());
      tls_ = true;
      break;
    }
#else
    case Transport::TlsTrusted:
    case Transport::TlsSelfSigned:
      std::fprintf(stderr, "loopback server: TLS needs cpp-httplib built with OpenSSL\n");
      std::abort();
#endif
  }
  if (!server_->is_valid()) {
    std::fprintf(stderr, "loopback server: invalid server setup\n");
    std::abort();
  }
  // Enough workers that the server never limits the clients' concurrency under test.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection: no idle keep-alive connection delays stop().
  server_->set_keep_alive_max_count(1);
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "loopback server: bind to 127.0.0.1 failed\n");
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens, so clients queue; waiting for the accept loop only keeps
  // stop() from racing its start.
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lk(mu_);
    for (auto& g : gates_) g->release();
    if (streamGate_) streamGate_->release();
  }
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::baseUrl() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return baseUrl() + path;
}

void LoopbackServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lk(mu_);
  handlers_[path] = std::move(handler);
}

void LoopbackServer::handleAny(Handler handler) {
  std::lock_guard lk(mu_);
  fallback_ = std::move(handler);
}

void LoopbackServer::serveBytes(const std::string& path, std::string body, std::string contentType,
                                int status) {
  handle(path, [body = std::move(body), contentType = std::move(contentType), status](
                   const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  });
}

void LoopbackServer::serveFile(const std::string& path, fs::path file) {
  handle(path, [this, file = std::move(file)](const httplib::Request&, httplib::Response& res) {
    streamFile(res, file);
  });
}

void LoopbackServer::serveDirectory(const std::string& prefix, fs::path dir) {
  handleAny(
      [this, prefix, dir = std::move(dir)](const httplib::Request& req, httplib::Response& res) {
        std::string base = prefix + "/";
        if (req.path.rfind(base, 0) != 0) {
          res.status = 404;
          return;
        }
        std::string name = req.path.substr(base.size());
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
          res.status = 404;
          return;
        }
        streamFile(res, dir / name);
      });
}

void LoopbackServer::serveGzip(const std::string& path, std::string body) {
  handle(path, [body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
      res.status = 406;
      return;
    }
    std::string compressed;
    httplib::detail::gzip_compressor gzip;
    gzip.compress(body.data(), body.size(), true, [&](const char* data, std::size_t n) {
      compressed.append(data, n);
      return true;
    });
    res.set_header("Content-Encoding", "gzip");
    // An octet-stream type keeps the server from compressing a second time.
    res.set_content(compressed, "application/octet-stream");
  });
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  handle(path, [location, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
}

void LoopbackServer::serveTruncated(const std::string& path, std::string head,
                                    std::size_t declaredLength, std::shared_ptr<Gate> gate) {
  if (gate) track(gate);
  handle(path, [this, head = std::move(head), declaredLength, gate](const httplib::Request&,
                                                                    httplib::Response& res) {
    res.set_content_provider(
        declaredLength, "application/octet-stream",
        [this, head, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0 && !head.empty()) {
            if (!sink.write(head.data(), head.size())) return false;
            addServed(head.size());
          }
          if (gate) gate->wait();
          return false;  // drops the connection short of the declared length
        });
  });
}

void LoopbackServer::setStreamGate(std::shared_ptr<Gate> gate) {
  std::lock_guard lk(mu_);
  streamGate_ = std::move(gate);
}

void LoopbackServer::setBodyObserver(std::function<void(std::uint64_t)> observer) {
  std::lock_guard lk(mu_);
  observer_ = std::move(observer);
}

int LoopbackServer::inFlight() const {
  std::lock_guard lk(mu_);
  return inFlight_;
}

int LoopbackServer::maxInFlight() const {
  std::lock_guard lk(mu_);
  return maxInFlight_;
}

void LoopbackServer::resetMaxInFlight() {
  std::lock_guard lk(mu_);
  maxInFlight_ = inFlight_;
}

void LoopbackServer::waitForInFlight(int n) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return inFlight_ >= n; });
}

std::uint64_t LoopbackServer::bytesServed() const {
  std::lock_guard lk(mu_);
  return bytesServed_;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int LoopbackServer::requestCount(const std::string& path) const {
  std::lock_guard lk(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const auto& r) { return r.path == path; }));
}

void LoopbackServer::clearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

thread_local std::shared_ptr<LoopbackServer::Flight> LoopbackServer::currentFlight;

void LoopbackServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lk(mu_);
    requests_.push_back({req.method, req.target, req.path, req.headers});
    auto it = handlers_.find(req.path);
    if (it != handlers_.end()) {
      handler = it->second;
    } else {
      handler = fallback_;
    }
  }
  auto flight = beginFlight();
  currentFlight = flight;
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain");
  }
  currentFlight.reset();
  // The library cuts a body of known length to the asked range whatever the status; the
  // status has to say so.
  const bool ranged = !res.body.empty() || res.content_length_ > 0;
  if (!req.ranges.empty() && res.status == 200 && ranged) res.status = 206;
  if (res.content_provider_) {
    // The body is sent after the handler returns; a streamed file ends the flight before
    // its last chunk, anything else when the response is destroyed, which is when the
    // body was sent or abandoned.
    auto inner = std::move(res.content_provider_resource_releaser_);
    res.content_provider_resource_releaser_ = [flight, inner = std::move(inner)](bool ok) {
      if (inner) inner(ok);
      flight->end();
    };
  } else {
    flight->end();
  }
}

void LoopbackServer::streamFile(httplib::Response& res, const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // Shared by the body's provider, which the server copies.
  std::shared_ptr<std::FILE> f = FilePtr(ec ? nullptr : openFileUtf8(pathUtf8(file), "rb"));
  if (!f) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain");
    return;
  }
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lk(mu_);
    gate = streamGate_;
  }
  std::shared_ptr<Flight> flight = currentFlight;
  auto buffer = std::make_shared<std::vector<char>>(kChunk);
  res.set_content_provider(
      static_cast<std::size_t>(size), "application/octet-stream",
      [this, f, gate, buffer, flight, size, waited = false](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) mutable {
        if (gate && !waited) {
          gate->wait();
          waited = true;
        }
        if (std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        std::size_t n = std::fread(buffer->data(), 1, std::min(length, buffer->size()), f.get());
        if (n == 0) return false;
        // The client may finish and send its next request as soon as it has the last
        // byte: the flight ends before.
        if (flight && offset + n >= size) flight->end();
        if (!sink.write(buffer->data(), n)) return false;
        addServed(n);
        return true;
      });
}

std::shared_ptr<LoopbackServer::Flight> LoopbackServer::beginFlight() {
  std::lock_guard lk(mu_);
  ++inFlight_;
  maxInFlight_ = std::max(maxInFlight_, inFlight_);
  cv_.notify_all();
  return std::make_shared<Flight>(this);
}

void LoopbackServer::endFlight() {
  std::lock_guard lk(mu_);
  --inFlight_;
  cv_.notify_all();
}

void LoopbackServer::addServed(std::size_t n) {
  std::function<void(std::uint64_t)> observer;
  std::uint64_t total = 0;
  {
    std::lock_guard lk(mu_);
    bytesServed_ += n;
    total = bytesServed_;
    observer = observer_;
  }
  if (observer) observer(total);
}

void LoopbackServer::track(const std::shared_ptr<Gate>& gate) {
  std::lock_guard lk(mu_);
  gates_.push_back(gate);
}

}  // namespace pelira::testing
