#include <windows.h>

#include <shobjidl.h>

#include <exception>
#include <thread>

#include "platform/native_dialogs.hpp"
#include "platform/windows/com_apartment.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// The window the dialogs belong to. This program's windows are in the background behind the
// browser's, and Windows' foreground rules keep a dialog without an owner there: a top-most
// owner (no size, no taskbar button) over the middle of the window in front takes its
// dialogs above the browser, and is brought to the front with the input of the window that
// has it, so the dialog also gets the keyboard.
class DialogOwner {
 public:
  DialogOwner() {
    RECT area{};
    HWND front = ::GetForegroundWindow();
    if (front == nullptr || !::GetWindowRect(front, &area)) {
      ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    window_ =
        ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE,
                          (area.left + area.right) / 2, (area.top + area.bottom) / 2, 0, 0, nullptr,
                          nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_ != nullptr) bringToFront(front);
  }
  ~DialogOwner() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  DialogOwner(const DialogOwner&) = delete;
  DialogOwner& operator=(const DialogOwner&) = delete;
  HWND get() const { return window_; }

 private:
  void bringToFront(HWND front) {
    const DWORD ours = ::GetCurrentThreadId();
    const DWORD theirs = front != nullptr ? ::GetWindowThreadProcessId(front, nullptr) : 0;
    const bool joined = theirs != 0 && theirs != ours && ::AttachThreadInput(ours, theirs, TRUE);
    ::SetForegroundWindow(window_);
    if (joined) ::AttachThreadInput(ours, theirs, FALSE);
  }

  HWND window_ = nullptr;
};

Result<std::optional<std::string>> failed(const char* what, HRESULT hr) {
  return failf("folder chooser: {}: {}", what, windowsErrorText(static_cast<unsigned long>(hr)));
}

Result<std::optional<std::string>> showFolderChooser(const std::string& title) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, dialog.putVoid());
  if (FAILED(hr)) return failed("create", hr);
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(hr = dialog->GetOptions(&options))) return failed("options", hr);
  hr = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (FAILED(hr)) return failed("options", hr);
  if (FAILED(hr = dialog->SetTitle(toWide(title).c_str()))) return failed("title", hr);
  DialogOwner owner;
  hr = dialog->Show(owner.get());
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>("");
  if (FAILED(hr)) return failed("show", hr);
  ComPtr<IShellItem> item;
  if (FAILED(hr = dialog->GetResult(item.put()))) return failed("result", hr);
  wchar_t* path = nullptr;
  if (FAILED(hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return failed("path", hr);
  std::string chosen = fromWide(path);
  ::CoTaskMemFree(path);
  return std::optional<std::string>(std::move(chosen));
}

}  // namespace

Result<std::optional<std::string>> chooseFolderNatively(const std::string& title) {
  {
    ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (!com.otherModel()) {
      if (FAILED(com.result())) return failed("start COM", com.result());
      return showFolderChooser(title);
    }
  }
  // The dialog needs a single-threaded apartment, which this thread can no longer have.
  Result<std::optional<std::string>> result = std::nullopt;
  try {
    std::thread([&] {
      ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      result = FAILED(com.result()) ? failed("start COM", com.result()) : showFolderChooser(title);
    }).join();
  } catch (const std::exception& e) {
    return failf("folder chooser: {}", e.what());
  }
  return result;
}

bool showNativeMessageBox(const std::string& title, const std::string& message) {
  // Top-most: the browser's window must not hide the answer to the user's own action.
  DialogOwner owner;
  return ::MessageBoxW(owner.get(), toWide(message).c_str(), toWide(title).c_str(),
                       MB_OK | MB_TOPMOST | MB_SETFOREGROUND) != 0;
}

}  // namespace pelira
