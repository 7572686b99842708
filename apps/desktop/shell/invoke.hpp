#pragma once
// One call of an application command from a page (or from the test bridge).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

using tep_core::Json;

// What a caller is told when its JSON nests deeper than the workbench reads: the depth it
// may use, since the text may well be an object.
inline std::string nesting_limit_text() {
  return "at most " + std::to_string(tep_core::json::kNestingLimit - 1) +
         " levels of arrays and objects are accepted";
}

// Why a page's argument text is refused: nested too deeply, or not a JSON object.
inline std::string arguments_refusal(const std::string& command, std::string_view body) {
  if (tep_core::json::nests_too_deeply(body))
    return "The arguments of " + command + " are nested too deeply: " + nesting_limit_text() + ".";
  return "The arguments of " + command + " are not a JSON object.";
}

// The answer to one invoke: a resolved JSON value or a rejected error value.
struct InvokeAnswer {
  bool ok = true;
  Json value;  // the result, or the error value (a sentence or a cloud error object)

  static InvokeAnswer resolve(Json v) { return {true, std::move(v)}; }
  static InvokeAnswer reject(Json e) { return {false, std::move(e)}; }
};

// Used exactly once; may be called from any thread. The shell marshals the answer
// back to the page itself.
using Responder = std::function<void(InvokeAnswer)>;

struct Invoke {
  std::string command;         // the command name as sent, unchanged
  Json args = Json::object();  // the JSON argument object (camelCase keys)
  // Set when the page sent raw bytes instead of JSON (e.g. a PNG to save): the bytes,
  // and the request headers, lower-cased names, where the page put the other arguments.
  std::shared_ptr<const std::string> raw_body;
  std::map<std::string, std::string> headers;
  std::string window_label;  // label of the calling window ("main", "viewer-…")
  Responder responder;
};

// The one command handler the application registers with the shell. Returns false only
// for a command that is not in the table; the shell then rejects the call with
// "Command {name} not found".
using CommandHandler = std::function<bool(Invoke)>;

}  // namespace vexa_workbench::shell
