#pragma once
// One call of an application command from a page (or from the test bridge).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/base/result.hpp"

namespace vexa_workbench::shell {

using tep_core::Json;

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
  std::string command;        // the command name as sent, unchanged
  Json args = Json::object(); // the JSON argument object (camelCase keys)
  // Set when the page sent raw bytes instead of JSON (e.g. a PNG to save): the bytes,
  // and the request headers, lower-cased names, where the page put the other arguments.
  std::shared_ptr<const std::string> raw_body;
  std::map<std::string, std::string> headers;
  std::string window_label;   // label of the calling window ("main", "viewer-…")
  Responder responder;
};

// The one command handler the application registers with the shell. Returns false only
// for a command that is not in the table; the shell then rejects the call with
// "Command {name} not found".
using CommandHandler = std::function<bool(Invoke)>;

}  // namespace vexa_workbench::shell
