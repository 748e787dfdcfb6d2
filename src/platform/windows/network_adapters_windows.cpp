#include <windows.h>

#include <oleauto.h>
#include <wbemidl.h>

#include "platform/host.hpp"
#include "platform/nic_names.hpp"
#include "platform/windows/com_apartment.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr wchar_t kAdapterQuery[] =
    L"SELECT Name, NetEnabled, PhysicalAdapter, NetConnectionStatus, NetConnectionID "
    L"FROM Win32_NetworkAdapter WHERE PhysicalAdapter=True AND NetEnabled=True";

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

std::unexpected<Error> wmiFailed(const char* what, HRESULT hr) {
  return failf("wmi {}: {}", what, windowsErrorText(static_cast<unsigned long>(hr)));
}

// Lets WMI act for this process on the proxy: without it, the process-wide default
// (identify) is too weak for some of its providers.
HRESULT allowImpersonation(IUnknown* proxy) {
  return ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
}

// The Name of every row of the query, in the order WMI gives them.
Result<std::vector<std::string>> queryAdapterNames() {
  ComApartment com(COINIT_MULTITHREADED);
  if (FAILED(com.result()) && !com.otherModel()) return wmiFailed("start COM", com.result());
  ComPtr<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWbemLocator, locator.putVoid());
  if (FAILED(hr)) return wmiFailed("locator", hr);
  ComPtr<IWbemServices> services;
  Bstr space(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              services.put());
  if (FAILED(hr)) return wmiFailed("connect ROOT\\CIMV2", hr);
  if (FAILED(hr = allowImpersonation(services.get()))) return wmiFailed("proxy blanket", hr);
  ComPtr<IEnumWbemClassObject> rows;
  Bstr language(L"WQL");
  Bstr query(kAdapterQuery);
  hr = services->ExecQuery(language.get(), query.get(),
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.put());
  if (FAILED(hr)) return wmiFailed("query", hr);
  (void)allowImpersonation(rows.get());
  std::vector<std::string> names;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    hr = rows->Next(WBEM_INFINITE, 1, row.put(), &returned);
    if (FAILED(hr)) return wmiFailed("read row", hr);
    if (returned == 0) break;
    Variant name;
    if (SUCCEEDED(row->Get(L"Name", 0, name.get(), nullptr, nullptr)) &&
        name.get()->vt == VT_BSTR && name.get()->bstrVal != nullptr) {
      names.push_back(fromWide(name.get()->bstrVal));
    } else {
      names.emplace_back();  // a null Name: dropped below like an empty one
    }
  }
  return names;
}

class WindowsNetworkAdapterSource final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    auto names = queryAdapterNames();
    if (!names) return std::unexpected(names.error());
    AdapterLists lists;
    for (const auto& raw : *names) {
      std::string name(trimSpace(raw));
      if (name.empty() || shouldSkipAdapter(name)) continue;
      (isWirelessName(name) ? lists.wireless : lists.wired).push_back(std::move(name));
    }
    return lists;
  }

  Result<std::string> detectNicFromNetsh() override {
    ProcessRequest request;
    request.program = "netsh";
    request.args = {"interface", "show", "interface"};
    request.out.target = OutputTarget::Capture;
    request.hideWindow = false;
    auto outcome = runner_->run(request);
    if (!outcome) return std::unexpected(outcome.error());
    if (auto status = outcome->status(); !status) return std::unexpected(status.error());
    // The runner has turned netsh's console code page into UTF-8 already.
    return parseNetshInterfaces(outcome->out);
  }

  // The same words that split the adapter lists decide here.
  bool isWirelessAdapter(const std::string& name) override { return isWirelessName(name); }

 private:
  std::unique_ptr<ProcessRunner> runner_ = makeHostProcessRunner();
};

}  // namespace

std::unique_ptr<NetworkAdapterSource> makeHostNetworkAdapterSource() {
  return std::make_unique<WindowsNetworkAdapterSource>();
}

}  // namespace pelira
