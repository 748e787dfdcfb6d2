#include "shell/gtk/ui_dispatch.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>

#include <glib.h>

namespace pelira {
namespace {

// The tasks travel through this queue, not through GLib: its own locking is invisible to
// the race detector, this mutex is not. Never destroyed, so nothing left in it at exit
// is torn down after the toolkit.
struct PostedTasks {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
};

PostedTasks& postedTasks() {
  static auto* posted = new PostedTasks;
  return *posted;
}

// One idle source per task; idle sources of one priority run in the order they were
// added, so each takes the oldest task.
gboolean runOldestPosted(gpointer) {
  std::function<void()> fn;
  {
    auto& posted = postedTasks();
    std::lock_guard lk(posted.mu);
    if (posted.tasks.empty()) return G_SOURCE_REMOVE;
    fn = std::move(posted.tasks.front());
    posted.tasks.pop_front();
  }
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelira-shell: ui task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "pelira-shell: ui task failed\n");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void postToUi(std::function<void()> fn) {
  {
    auto& posted = postedTasks();
    std::lock_guard lk(posted.mu);
    posted.tasks.push_back(std::move(fn));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runOldestPosted, nullptr, nullptr);
}

bool onUiThread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace pelira
