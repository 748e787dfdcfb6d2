#pragma once
// Ownership of a Windows handle, or of system-allocated memory: released once, when its
// owner goes.

#include <windows.h>

#include <utility>

namespace pelira {

class Handle {
 public:
  Handle() = default;
  // INVALID_HANDLE_VALUE and null both mean "none": the API uses either for failure.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives the handle up to a new owner, which closes it.
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Memory the system allocated for us with LocalAlloc (security descriptors, SID texts),
// freed once, when its owner goes.
class LocalMemory {
 public:
  LocalMemory() = default;
  explicit LocalMemory(void* p) : p_(p) {}
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_ != nullptr) ::LocalFree(p_);
  }
  // Where an API that allocates writes its result.
  void** out() { return &p_; }
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

}  // namespace pelira
