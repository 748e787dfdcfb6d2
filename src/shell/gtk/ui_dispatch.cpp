#include "shell/gtk/ui_dispatch.hpp"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace pelira {
namespace {

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelira-shell: ui task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "pelira-shell: ui task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void postToUi(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runPosted, new std::function<void()>(std::move(fn)),
                  deletePosted);
}

bool onUiThread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

}  // namespace pelira
