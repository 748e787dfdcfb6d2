#include <windows.h>

#include <oleauto.h>
#include <wbemidl.h>

#include "platform/host.hpp"
#include "platform/nic_names.hpp"
#include "platform/windows/com_apartment.hpp"
#include "platform/windows/ip_helper_table.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr wchar_t kAdapterQuery[] =
    L"SELECT Name, GUID, NetConnectionStatus "
    L"FROM Win32_NetworkAdapter WHERE PhysicalAdapter=True AND NetEnabled=True";
// NetConnectionStatus of an adapter with a link.
constexpr long kConnected = 2;

struct WmiAdapter {
  std::string name;
  std::string guid;
  bool connected = false;
};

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

std::string textProperty(IWbemClassObject* row, const wchar_t* property) {
  Variant value;
  if (SUCCEEDED(row->Get(property, 0, value.get(), nullptr, nullptr)) &&
      value.get()->vt == VT_BSTR && value.get()->bstrVal != nullptr) {
    return fromWide(value.get()->bstrVal);
  }
  return {};  // null: a null Name is dropped like an empty one
}

bool connectedProperty(IWbemClassObject* row) {
  Variant value;
  if (FAILED(row->Get(L"NetConnectionStatus", 0, value.get(), nullptr, nullptr))) return false;
  if (FAILED(::VariantChangeType(value.get(), value.get(), 0, VT_I4))) return false;
  return value.get()->lVal == kConnected;
}

// Every row of the query, in the order WMI gives them.
Result<std::vector<WmiAdapter>> queryWmiAdapters() {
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
  std::vector<WmiAdapter> adapters;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    hr = rows->Next(WBEM_INFINITE, 1, row.put(), &returned);
    if (FAILED(hr)) return wmiFailed("read row", hr);
    if (returned == 0) break;
    adapters.push_back({std::string(trimSpace(textProperty(row.get(), L"Name"))),
                        textProperty(row.get(), L"GUID"), connectedProperty(row.get())});
  }
  return adapters;
}

// WMI's adapters with the interface type the IP Helper API knows for the same GUID: WMI
// itself calls most Wi-Fi adapters Ethernet 802.3.
std::vector<HostAdapter> withInterfaceTypes(const std::vector<WmiAdapter>& rows,
                                            const std::vector<IpHelperAdapter>& known) {
  std::vector<HostAdapter> adapters;
  for (const auto& row : rows) {
    HostAdapter adapter{row.name, row.connected, false};
    for (const auto& k : known) {
      if (!row.guid.empty() && toLowerAscii(k.guid) == toLowerAscii(row.guid)) {
        adapter.wirelessType = k.wireless;
      }
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

class WindowsNetworkAdapterSource final : public NetworkAdapterSource {
 public:
  Result<AdapterLists> queryAdapters() override {
    auto rows = queryWmiAdapters();
    if (!rows) return std::unexpected(rows.error());
    // Without the IP Helper's list, names alone tell wireless adapters.
    auto known = listIpHelperAdapters();
    return sortAdapters(withInterfaceTypes(*rows, known ? *known : std::vector<IpHelperAdapter>{}));
  }

  // The IP Helper API in place of netsh, whose table is in the display language and names
  // connections ("以太网") rather than the adapters VirtualBox bridges to.
  Result<std::string> detectNicFallback() override {
    auto known = listIpHelperAdapters();
    if (!known) return std::unexpected(known.error());
    const AdapterLists lists = sortAdapters(upAdapters(*known));
    if (!lists.wired.empty()) return lists.wired.front();
    if (!lists.wireless.empty()) return lists.wireless.front();
    return fail("no connected interface");
  }

  bool isWirelessAdapter(const std::string& name) override {
    if (isWirelessName(name)) return true;
    auto known = listIpHelperAdapters();
    if (!known) return false;
    for (const auto& k : *known) {
      if (k.description == name && k.wireless) return true;
    }
    return false;
  }
};
}  // namespace

std::unique_ptr<NetworkAdapterSource> makeHostNetworkAdapterSource() {
  return std::make_unique<WindowsNetworkAdapterSource>();
}

}  // namespace pelira
