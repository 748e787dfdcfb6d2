#include "shell/browser/event_hub.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pelira {

std::string formatServerSentEvent(const PageEvent& event) {
  std::string data = "null";
  if (event.data) {
    data =
        nlohmann::json(*event.data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out;
  out.reserve(event.name.size() + data.size() + 16);
  out += "event: ";
  out += event.name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

std::vector<PageEvent> EventSubscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [this] { return ended_ || !queue_.empty(); });
  std::vector<PageEvent> out(std::make_move_iterator(queue_.begin()),
                             std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

bool EventSubscription::ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

void EventSubscription::push(const PageEvent& event) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    if (queue_.size() >= kMaxQueued) {
      ended_ = true;
    } else {
      queue_.push_back(event);
    }
  }
  cv_.notify_all();
}

void EventSubscription::end() {
  {
    std::lock_guard lk(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<EventSubscription> EventHub::subscribe() {
  auto subscription = std::make_shared<EventSubscription>();
  std::lock_guard lk(mu_);
  if (closed_) {
    subscription->end();
  } else {
    subscribers_.push_back(subscription);
  }
  return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<EventSubscription>& subscription) {
  subscription->end();
  std::lock_guard lk(mu_);
  std::erase(subscribers_, subscription);
}

void EventHub::publish(const PageEvent& event) {
  std::lock_guard lk(mu_);
  for (const auto& subscriber : subscribers_) subscriber->push(event);
  // Streams whose reader fell behind are dropped here, so they stop costing memory.
  std::erase_if(subscribers_, [](const auto& s) { return s->ended(); });
}

void EventHub::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) subscriber->end();
  subscribers_.clear();
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lk(mu_);
  return subscribers_.size();
}

}  // namespace pelira
