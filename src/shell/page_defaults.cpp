#include "shell/page_defaults.hpp"

#include <nlohmann/json.hpp>

#include "shell/page_json.hpp"

namespace pelira {

std::string pageDefaultsScript(const PageDefaults& defaults) {
  std::string json = pageJson({{"appPath", defaults.appPath}}, true);
  // "<" only ever occurs inside a JSON string here; escaped, no "</script>" or "<!--" in a
  // path can end or change the element.
  std::string safe;
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return "window.PeliraHostDefaults = " + safe + ";";
}

std::string withPageDefaults(std::string_view html, const PageDefaults& defaults,
                             std::string_view nonce) {
  const auto at = html.find(kPageDefaultsMarker);
  if (at == std::string_view::npos) return std::string(html);
  std::string page(html.substr(0, at));
  page += nonce.empty() ? "<script>" : "<script nonce=\"" + std::string(nonce) + "\">";
  page += pageDefaultsScript(defaults) + "</script>";
  page += html.substr(at + kPageDefaultsMarker.size());
  return page;
}

}  // namespace pelira
