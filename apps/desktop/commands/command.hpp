#pragma once
// What a command implementation receives, and how it takes its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/handle/app_handle.hpp"
#include "apps/desktop/shell/invoke.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::commands {

using tep_core::Json;
using tep_core::Result;

class CommandContext {
 public:
  CommandContext(app::AppHandle& app, const shell::Invoke& invoke) : app_(app), invoke_(invoke) {}

  app::AppHandle& app() { return app_; }
  const shell::Invoke& invoke() const { return invoke_; }
  const std::string& window_label() const { return invoke_.window_label; }
  const std::string& command() const { return invoke_.command; }

  // Each argument is taken by its camelCase key. A missing or ill-typed argument is
  // the window shell's argument error, naming the key and the command.
  Result<std::string> string_arg(const std::string& key) const;
  Result<bool> bool_arg(const std::string& key) const;
  Result<std::int64_t> int_arg(const std::string& key) const;
  Result<std::uint64_t> uint_arg(const std::string& key) const;
  Result<double> number_arg(const std::string& key) const;
  Result<std::vector<std::string>> string_list_arg(const std::string& key) const;
  Result<Json> object_arg(const std::string& key) const;
  Result<Json> any_arg(const std::string& key) const;  // any JSON value, but present
  // Optional arguments: absent or null gives nothing; a present value must have the type.
  Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
  Result<std::optional<bool>> optional_bool_arg(const std::string& key) const;
  Result<std::optional<std::int64_t>> optional_int_arg(const std::string& key) const;
  Result<std::optional<Json>> optional_any_arg(const std::string& key) const;
  Result<std::optional<std::vector<std::string>>> optional_string_list_arg(
      const std::string& key) const;
  // A progress channel passed by the page ("__CHANNEL__:<id>"); messages go to the
  // calling window.
  Result<std::string> channel_arg(const std::string& key) const;
  void channel_send(const std::string& channel_id, const Json& message);

 private:
  // Tells the test recorder (contract.hpp), when one is installed, which key was asked for
  // with which reader.
  void note(const std::string& key, const char* type, bool optional) const;
  tep_core::Error argument_error(const std::string& key, const std::string& problem) const;
  // The items of a list argument, each of which must be a string.
  Result<std::vector<std::string>> strings_of(const std::string& key, const Json& list) const;
  const Json* find(const std::string& key) const;

  app::AppHandle& app_;
  const shell::Invoke& invoke_;
};

// The answer of a command that answers nothing: null once `status` succeeded, else its error.
inline Result<Json> null_on_success(const tep_core::Status& status) {
  if (!status) return tl::unexpected(status.error());
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands
