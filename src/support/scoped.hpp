#pragma once
// Owning handles that release on every way out of a scope, an exception included.

#include <cstdio>
#include <functional>
#include <memory>

namespace pelira {

// Runs its action when the scope ends, on success and failure alike.
class AtScopeExit {
 public:
  explicit AtScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~AtScopeExit() { action_(); }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A stdio file closed when the handle goes; the close's own result is not needed where
// this is used (reads, or writes flushed and checked before).
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pelira
