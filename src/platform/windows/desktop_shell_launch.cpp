/*
 * Starts a program from the process that draws the desktop instead of from this one: it walks a
 * chain of COM interfaces to that process's own automation object and calls ShellExecute on it.
 * Each hop needs the pointer the previous one produced, and the first failure ends the walk with
 * the step's name and HRESULT. A separate query tells whether this process's token is elevated, so
 * a caller can decide if the detour is needed.
 */
#include <windows.h>

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "platform/windows/com_apartment.hpp"
#include "platform/windows/desktop_shell_launch.hpp"
#include "platform/windows/handle.hpp"

namespace pelira {
namespace {

// An HRESULT failure is negative as a signed number; the cast makes E_ACCESSDENIED print as
// 0x80070005.
Status failed(const char* step, HRESULT hr) {
  return failf("desktop shell: {} failed (0x{:08x})", step, static_cast<unsigned long>(hr));
}

// A BSTR for the call's duration.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text)
      : s_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(s_); }
  // A copy would free the same string twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

// The result only borrows the string: it must not outlive the Bstr, and VariantClear on it would
// free what the Bstr frees again.
VARIANT textVariant(BSTR text) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;  // still owned by its Bstr
  return v;
}

}  // namespace

bool runningElevated() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this name and Windows' own does not.
  if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) return false;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

Status launchThroughDesktopShell(const std::wstring& file, const std::wstring& parameters) {
  // Declared before the interface pointers so that it is destroyed after them: they must be
  // released while COM is still initialised.
  ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com.result()) && !com.otherModel()) return failed("COM", com.result());

  // The desktop's own window, then the view showing it, then its shell's automation object.
  ComPtr<IShellWindows> windows;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_PPV_ARGS(windows.put()));
  if (FAILED(hr)) return failed("shell windows", hr);
  VARIANT desktop;
  ::VariantInit(&desktop);
  desktop.vt = VT_I4;
  desktop.lVal = CSIDL_DESKTOP;
  VARIANT empty;
  ::VariantInit(&empty);
  long hwnd = 0;
  ComPtr<IDispatch> found;
  // Finding no window gives S_FALSE, which FAILED lets pass, hence the test against S_OK.
  // SWFO_NEEDDISPATCH asks for the object as well as the window handle.
  hr = windows->FindWindowSW(&desktop, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, found.put());
  if (hr != S_OK || found.get() == nullptr) return failed("find the desktop", hr);
  ComPtr<IServiceProvider> services;
  hr = found->QueryInterface(IID_PPV_ARGS(services.put()));
  if (FAILED(hr)) return failed("desktop services", hr);
  ComPtr<IShellBrowser> browser;
  hr = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.put()));
  if (FAILED(hr)) return failed("desktop browser", hr);
  ComPtr<IShellView> view;
  hr = browser->QueryActiveShellView(view.put());
  if (FAILED(hr)) return failed("desktop view", hr);
  ComPtr<IDispatch> background;
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.put()));
  if (FAILED(hr)) return failed("desktop background", hr);
  ComPtr<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_PPV_ARGS(folderView.put()));
  if (FAILED(hr)) return failed("desktop folder view", hr);
  ComPtr<IDispatch> application;
  // This object lives in the desktop's process. A shell object created here directly would run in
  // this process and start programs with its rights.
  hr = folderView->get_Application(application.put());
  if (FAILED(hr)) return failed("desktop application", hr);
  ComPtr<IShellDispatch2> shell;
  hr = application->QueryInterface(IID_PPV_ARGS(shell.put()));
  if (FAILED(hr)) return failed("desktop shell dispatch", hr);

  Bstr target(file);
  Bstr args(parameters);
  Bstr verb(L"open");
  VARIANT argsV = textVariant(args.get());
  // Left empty: no working folder is given.
  VARIANT dirV;
  ::VariantInit(&dirV);
  VARIANT verbV = textVariant(verb.get());
  VARIANT showV;
  ::VariantInit(&showV);
  showV.vt = VT_I4;
  showV.lVal = SW_SHOWNORMAL;
  hr = shell->ShellExecute(target.get(), argsV, dirV, verbV, showV);
  if (FAILED(hr)) return failed("open", hr);
  return {};
}

}  // namespace pelira
