#pragma once
// Fans the service's events out to every open event stream of the browser shell.
// Publishing never waits for a reader: each stream has its own queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelira {

struct PageEvent {
  std::string name;
  std::optional<std::string> data;  // the payload text; none for a bare event
  friend bool operator==(const PageEvent&, const PageEvent&) = default;
};

// "event: <name>\ndata: <data as a JSON string, or null>\n\n". Bytes that are not UTF-8
// are replaced, so the stream stays valid.
std::string formatServerSentEvent(const PageEvent& event);

class EventSubscription {
 public:
  // Events a stalled reader may leave queued before its stream is ended; the page's
  // event source then reconnects.
  static constexpr std::size_t kMaxQueued = 20000;

  // Waits until events are queued, the subscription ends, or the timeout passes; returns
  // the queued events (none on a timeout). Once ended() only what was queued comes back.
  std::vector<PageEvent> next(std::chrono::milliseconds timeout);
  // The hub closed, the subscription was cancelled or its reader fell too far behind.
  bool ended() const;

 private:
  friend class EventHub;
  void push(const PageEvent& event);
  void end();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PageEvent> queue_;
  bool ended_ = false;
};

class EventHub {
 public:
  // A new stream that receives every event published from now on (an ended one after
  // close()).
  std::shared_ptr<EventSubscription> subscribe();
  // Ends the subscription and stops sending to it.
  void unsubscribe(const std::shared_ptr<EventSubscription>& subscription);
  void publish(const PageEvent& event);
  // Ends every stream, now and for later subscribers.
  void close();
  std::size_t subscriberCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<EventSubscription>> subscribers_;
  bool closed_ = false;
};

}  // namespace pelira
