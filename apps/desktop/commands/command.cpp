/*
 * Turns the JSON arguments of one command call into typed values, or into an error that names the
 * key and the command. Each reader first reports its key and expected type to the recorder, if one
 * is installed, then looks the key up and checks the JSON type before converting. Required readers
 * share one macro for the missing and wrong-type cases, while optional readers treat an absent key
 * and a null alike. Progress messages go back through the shell to the window that made the call.
 */
#include "apps/desktop/commands/command.hpp"

#include <fmt/core.h>

#include "apps/desktop/commands/contract.hpp"
#include "apps/desktop/shell/window_shell.hpp"

namespace vexa_workbench::commands {

namespace {

// Words for the "found ..." half of an error. Signed and unsigned integers read the same to the
// caller, and the default covers the JSON library's binary and discarded kinds.
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unreadable value";
  }
}

}  // namespace

// For key "host" of ssh_connect with the key absent, the full text is: invalid args `host` for
// command `ssh_connect`: command ssh_connect missing required key host.
tep_core::Error CommandContext::argument_error(const std::string& key,
                                               const std::string& problem) const {
  return tep_core::Error(
      fmt::format("invalid args `{}` for command `{}`: {}", key, invoke_.command, problem));
}

// Runs before the lookup in every reader, so a key is recorded even when it is missing or has the
// wrong type.
void CommandContext::note(const std::string& key, const char* type, bool optional) const {
  if (auto* recorder = argument_recorder())
    recorder->record(invoke_.command, ArgumentRead{key, type, optional});
}

// Arguments that are not an object, such as null, count as having no keys. The pointer leads into
// the call's own arguments and is valid only as long as they are. A key holding null is found, so
// callers must tell null from absent themselves.
const Json* CommandContext::find(const std::string& key) const {
  if (!invoke_.args.is_object()) return nullptr;
  auto it = invoke_.args.find(key);
  return it == invoke_.args.end() ? nullptr : &*it;
}

// Declares `v` in the calling function and may return from it, so it fits once in a function and
// the code after it can use `v` freely. CHECK is evaluated only after the null test, so it may
// dereference `v`. A present null fails a type check as "found null".
#define VEXA_REQUIRE(KEY, CHECK, WANT)                                                  \
  const Json* v = find(KEY);                                                            \
  if (v == nullptr)                                                                     \
    return tep_core::fail(argument_error(                                               \
        KEY, fmt::format("command {} missing required key {}", invoke_.command, KEY))); \
  if (!(CHECK))                                                                         \
    return tep_core::fail(                                                              \
        argument_error(KEY, fmt::format("expected {}, found {}", WANT, type_name(*v))));

Result<std::string> CommandContext::string_arg(const std::string& key) const {
  note(key, "string", false);
  VEXA_REQUIRE(key, v->is_string(), "a string");
  return v->get<std::string>();
}

Result<bool> CommandContext::bool_arg(const std::string& key) const {
  note(key, "bool", false);
  VEXA_REQUIRE(key, v->is_boolean(), "a boolean");
  return v->get<bool>();
}

Result<std::int64_t> CommandContext::int_arg(const std::string& key) const {
  note(key, "int", false);
  // The JSON library counts unsigned values as integers too, and converting one above INT64_MAX
  // would wrap to a negative number. So 9223372036854775807 passes and 9223372036854775808 is
  // refused.
  VEXA_REQUIRE(
      key,
      v->is_number_integer() && !(v->is_number_unsigned() &&
                                  v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)),
      "an integer");
  return v->get<std::int64_t>();
}

Result<std::uint64_t> CommandContext::uint_arg(const std::string& key) const {
  note(key, "uint", false);
  // Parsed non-negative numbers are stored unsigned, but a value built from a C++ int is stored
  // signed; both forms of 5 pass and -1 does not. The unsigned test comes first, so large values
  // never go through the signed conversion.
  VEXA_REQUIRE(key,
               v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0),
               "a non-negative integer");
  return v->get<std::uint64_t>();
}

Result<double> CommandContext::number_arg(const std::string& key) const {
  note(key, "number", false);
  // Integers are accepted as well, so 3 is read as 3.0.
  VEXA_REQUIRE(key, v->is_number(), "a number");
  return v->get<double>();
}

Result<std::vector<std::string>> CommandContext::string_list_arg(const std::string& key) const {
  note(key, "[string]", false);
  VEXA_REQUIRE(key, v->is_array(), "a list of strings");
  return strings_of(key, *v);
}

Result<std::optional<std::vector<std::string>>> CommandContext::optional_string_list_arg(
    const std::string& key) const {
  note(key, "[string]", true);
  const Json* v = find(key);
  // Absent or null gives no list, while [] gives a list that is present and empty; callers can
  // tell the two apart.
  if (v == nullptr || v->is_null()) return std::optional<std::vector<std::string>>();
  if (!v->is_array())
    return tep_core::fail(
        argument_error(key, fmt::format("expected a list of strings, found {}", type_name(*v))));
  return std::optional<std::vector<std::string>>(TRY(strings_of(key, *v)));
}

// Stops at the first item that is not a string and returns no partial list: ["a", 3] fails with
// "expected a list of strings, found an integer in it".
Result<std::vector<std::string>> CommandContext::strings_of(const std::string& key,
                                                            const Json& list) const {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string())
      return tep_core::fail(argument_error(
          key, fmt::format("expected a list of strings, found {} in it", type_name(item))));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> CommandContext::object_arg(const std::string& key) const {
  note(key, "object", false);
  VEXA_REQUIRE(key, v->is_object(), "an object");
  return *v;
}

Result<Json> CommandContext::any_arg(const std::string& key) const {
  note(key, "any", false);
  // The check is always true, so only a missing key fails; an explicit null is a valid answer
  // here, unlike in optional_any_arg.
  VEXA_REQUIRE(key, true, "a value");
  return *v;
}

Result<std::optional<std::string>> CommandContext::optional_string_arg(
    const std::string& key) const {
  note(key, "string", true);
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return tep_core::fail(
        argument_error(key, fmt::format("expected a string, found {}", type_name(*v))));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> CommandContext::optional_bool_arg(const std::string& key) const {
  note(key, "bool", true);
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean())
    return tep_core::fail(
        argument_error(key, fmt::format("expected a boolean, found {}", type_name(*v))));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<std::int64_t>> CommandContext::optional_int_arg(const std::string& key) const {
  note(key, "int", true);
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  if (!v->is_number_integer())
    return tep_core::fail(
        argument_error(key, fmt::format("expected an integer, found {}", type_name(*v))));
  return std::optional<std::int64_t>(v->get<std::int64_t>());
}

Result<std::optional<Json>> CommandContext::optional_any_arg(const std::string& key) const {
  note(key, "any", true);
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<Json>();
  return std::optional<Json>(*v);
}

Result<std::string> CommandContext::channel_arg(const std::string& key) const {
  note(key, "channel", false);
  static const std::string prefix = "__CHANNEL__:";
  // rfind with position 0 matches only at the very start, so the marker further inside a string
  // does not count. "__CHANNEL__:7" gives "7".
  VEXA_REQUIRE(key, v->is_string() && v->get<std::string>().rfind(prefix, 0) == 0, "a channel");
  return v->get<std::string>().substr(prefix.size());
}

#undef VEXA_REQUIRE

void CommandContext::channel_send(const std::string& channel_id, const Json& message) {
  // Without a shell the message is dropped silently, so a command can report progress without
  // checking for a window.
  if (app_.has_shell()) app_.shell().channel_send(invoke_.window_label, channel_id, message);
}

}  // namespace vexa_workbench::commands
