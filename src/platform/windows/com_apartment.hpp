#pragma once
// COM for the calling thread, for as long as the object lives, and a pointer that
// releases its interface.

#include <objbase.h>

#include <utility>

namespace pelira {

class ComApartment {
 public:
  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED.
  explicit ComApartment(DWORD model) : hr_(::CoInitializeEx(nullptr, model)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // The thread already had COM in the other model: usable, but not ours to end.
  bool otherModel() const { return hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For the calls that hand out an interface.
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace pelira
