#pragma once
// Getting work onto the GTK main thread from the call workers.

#include <functional>
#include <future>
#include <memory>

namespace pelira {

// Queues fn to run on the GTK main thread, after what was queued before it. Whatever it
// throws is caught there (and reported on standard error): nothing escapes into GTK.
void postToUi(std::function<void()> fn);

// Whether the caller is the GTK main thread.
bool onUiThread();

// Runs fn on the GTK main thread and returns its value, waiting for it from another
// thread; runs it directly when called there.
template <class T>
T runOnUi(std::function<T()> fn) {
  if (onUiThread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  postToUi([fn = std::move(fn), done] {
    try {
      done->set_value(fn());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace pelira
