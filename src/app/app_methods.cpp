/*
 * Turns the page's calls by method name, with JSON arguments, into calls on App and their results
 * back into JSON. Three wrappers cover the argument shapes: none, a fixed number of texts, or one
 * request object. Each checks the count and converts the arguments before its function runs, so
 * the lambdas in the table handle only typed values. A failed check or a failed service call comes
 * back as an error Result.
 */
#include "app/app_methods.hpp"

#include <string>

#include "app/failure_advice.hpp"

namespace pelira {
namespace {

using nlohmann::json;

// A JSON null has size 0, so it passes as the arguments of a method that takes none.
Status expectCount(const char* method, const json& args, std::size_t count) {
  if (args.size() != count) {
    return failf("{} takes {} argument(s), got {}", method, count, args.size());
  }
  return {};
}

// The caller must have checked the count first, because at() throws beyond the end. Messages count
// from 1: index 0 is reported as argument 1.
Result<std::string> textArg(const char* method, const json& args, std::size_t index) {
  const json& value = args.at(index);
  if (!value.is_string()) return failf("{}: argument {} must be a text", method, index + 1);
  return value.get<std::string>();
}

// Handler of a method without arguments.
template <class Fn>
MethodHandler noArgs(const char* method, Fn fn) {
  // The name is captured as a bare pointer, so it must outlive the table; the string literals
  // passed below do.
  return [method, fn](const json& args) -> Result<json> {
    if (auto ok = expectCount(method, args, 0); !ok) return std::unexpected(ok.error());
    return fn();
  };
}

// Handler of a method taking texts.
template <std::size_t N, class Fn>
MethodHandler textArgs(const char* method, Fn fn) {
  return [method, fn](const json& args) -> Result<json> {
    if (auto ok = expectCount(method, args, N); !ok) return std::unexpected(ok.error());
    std::array<std::string, N> texts;
    // Stops at the first argument that is not a text, so the function never sees a partly filled
    // array.
    for (std::size_t i = 0; i < N; ++i) {
      auto text = textArg(method, args, i);
      if (!text) return std::unexpected(text.error());
      texts[i] = std::move(*text);
    }
    return fn(texts);
  };
}

// Handler of a method whose single argument is a pipeline request. A parse error gets the method's
// name in front, as in "RunPipeline: ...".
template <class Fn>
MethodHandler requestArg(const char* method, Fn fn) {
  return [method, fn](const json& args) -> Result<json> {
    if (auto ok = expectCount(method, args, 1); !ok) return std::unexpected(ok.error());
    auto request = pipelineRequestFromJson(args.at(0));
    if (!request) return failf("{}: {}", method, request.error().message());
    return fn(*request);
  };
}

// Success has no value to report and becomes JSON null; an error passes through unchanged.
Result<json> statusToJson(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return json(nullptr);
}

}  // namespace

// The handlers capture app by reference, so it must outlive the table. Each name is given twice,
// once as the key and once for the argument errors, and the two must stay equal.
MethodTable makeMethodTable(App& app) {
  MethodTable table;
  table.add("SelectDirectory",
            textArgs<1>("SelectDirectory", [&app](const auto& a) -> Result<json> {
              auto chosen = app.SelectDirectory(a[0]);
              if (!chosen) return std::unexpected(chosen.error());
              // Lets the page tell the outcomes apart by type: an object means it must ask for the
              // folder itself, a text is the choice, and an empty text means cancelled.
              if (!*chosen) return json{{"showInPage", true}, {"title", a[0]}};
              return json(**chosen);
            }));
  // Answers only when the run has ended, so the caller must be able to dispatch other methods
  // meanwhile for the status to be polled.
  table.add("RunPipeline", requestArg("RunPipeline", [&app](const PipelineRequest& r) {
              return statusToJson(app.RunPipeline(r));
            }));
  table.add("Preflight", requestArg("Preflight", [&app](const PipelineRequest& r) -> Result<json> {
              // Starts as an array so that no findings gives [] and not null.
              json findings = json::array();
              for (const auto& f : app.Preflight(r)) {
                findings.push_back({{"level", f.level}, {"code", f.code}, {"message", f.message}});
              }
              return findings;
            }));
  table.add("RunUninstall", requestArg("RunUninstall", [&app](const PipelineRequest& r) {
              return statusToJson(app.RunUninstall(r));
            }));
  table.add("Notify", textArgs<2>("Notify", [&app](const auto& a) -> Result<json> {
              // An object asks the page to show the message itself; null leaves it nothing to do.
              if (app.Notify(a[0], a[1])) {
                return json{{"showInPage", true}, {"title", a[0]}, {"message", a[1]}};
              }
              return json(nullptr);
            }));
  table.add("CloseApp", noArgs("CloseApp", [&app] { return statusToJson(app.CloseApp()); }));
  // The map becomes an object with the same keys, and all its values are texts: initDone is "true"
  // or "false", not a JSON boolean.
  table.add("GetStatus",
            noArgs("GetStatus", [&app]() -> Result<json> { return json(app.GetStatus()); }));
  table.add("GetAutostart",
            noArgs("GetAutostart", [&app]() -> Result<json> { return app.GetAutostart(); }));
  table.add("GetRestartAdvice", noArgs("GetRestartAdvice", [&app]() -> Result<json> {
              return app.GetRestartAdvice();
            }));
  table.add("GetLogs", noArgs("GetLogs", [&app]() -> Result<json> { return app.GetLogs(); }));
  table.add("OpenLogFile",
            noArgs("OpenLogFile", [&app] { return statusToJson(app.OpenLogFile()); }));
  table.add("GetSavedParams", noArgs("GetSavedParams", [&app]() -> Result<json> {
              return toJson(app.GetSavedParams());
            }));
  table.add("HasInstallConfig",
            textArgs<1>("HasInstallConfig", [&app](const auto& a) -> Result<json> {
              return app.HasInstallConfig(a[0]);
            }));
  // Needs no service state: it puts an error message through the same adviseOnFailure that words
  // the advice line in the run's log, so page and log agree.
  table.add("GetErrorAdvice", textArgs<1>("GetErrorAdvice", [](const auto& a) -> Result<json> {
              const FailureAdvice advice = adviseOnFailure(a[0]);
              return json{
                  {"code", advice.code}, {"headline", advice.headline}, {"advice", advice.advice}};
            }));
  table.add("GetQRCode", noArgs("GetQRCode", [&app]() -> Result<json> { return app.GetQRCode(); }));
  return table;
}

}  // namespace pelira
