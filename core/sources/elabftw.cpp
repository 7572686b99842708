/*
 * Stores eLabFTW connections in the OS credential store and starts the Python children that use
 * them. `verify_and_save` tries an instance, key and interpreter with a probe child and, on
 * success, saves them under a new random id. Later calls go from that id through `entry` and
 * `read_stored` back to a `Connection`, which `list` uses for a reader child and `run` for
 * replacing this process. These children all come from `python_command`, so they share one
 * environment, folder and first argument. Exit codes carry a child's outcome, and `list` sorts
 * them into halt, retry and skip faults.
 */
#include "core/sources/elabftw.hpp"

#include <cstdlib>

#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/engine_config/config_files.hpp"

namespace tep_core::elabftw {

namespace fs = std::filesystem;

namespace {

// The variables a child may need to find its temporary folder, its locale and the
// network's proxy; no other variable (PATH included) reaches it.
constexpr const char* kCopied[] = {
    "SystemRoot",  "WINDIR",       "TEMP",        "TMP",        "TMPDIR",  "HOME",
    "USERPROFILE", "LOCALAPPDATA", "APPDATA",     "LANG",       "LC_ALL",  "HTTPS_PROXY",
    "HTTP_PROXY",  "NO_PROXY",     "https_proxy", "http_proxy", "no_proxy"};

}  // namespace

process::Command Connection::python_command() const {
  process::Command command(python);
  command.clear_env();
  // The copies follow `clear_env`, which would otherwise wipe them. A variable this process lacks
  // stays unset in the child instead of becoming an empty one.
  for (const char* name : kCopied)
    if (const char* value = std::getenv(name)) command.set_env(name, value);
  command.current_dir(python.parent_path());
  command.set_env("ELABFTW_BASE_URL", instance);
  command.set_env("ELABFTW_API_KEY", key);
  command.set_env("ELABFTW_MCP_WRITE_ENABLED", "false");
  // Python's isolated mode ignores PYTHON* variables and the user's own packages and keeps the
  // working folder off the module path. It has to precede the caller's "-c" or "-m", since Python
  // hands whatever follows those to the program.
  command.arg("-I");
  return command;
}

Result<std::string> stored_form(const Connection& connection) {
  const std::string python = connection.python.string();
  // A path may hold arbitrary bytes while JSON text is UTF-8, so it is checked before the dump.
  if (!is_valid_utf8(python)) return fail(kUnlockStore);
  Json out = Json::object();
  out["instance"] = connection.instance;
  out["key"] = connection.key;
  out["python"] = python;
  return json::dump(out);
}

Result<Connection> read_stored(std::string_view text) {
  const strict::Node node = TRY(strict::parse(text));
  Connection out;
  std::string python;
  strict::StructReader reader("struct Connection", "struct Connection with 3 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("instance", strict::Presence::Required, strict::to(out.instance))
      .field("key", strict::Presence::Required, strict::to(out.key))
      .field("python", strict::Presence::Required, strict::to(python));
  TRY_STATUS(reader.read(node));
  out.python = python;
  return out;
}

bool valid_credential_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Result<std::unique_ptr<platform::CredentialStore>> entry(std::string_view id) {
  // The id is checked before the store is opened, so a malformed one fails the same way whether
  // the store is locked or not.
  if (!valid_credential_id(id)) return fail(kInvalidReference);
  auto store = platform::open_credential_store(kService, std::string(id));
  if (!store) return fail(kUnlockStore);
  return store;
}

Result<Connection> connection(std::string_view id) {
  auto store = TRY(entry(id));
  auto secret = store->get();
  // Three outcomes are kept apart: the store did not answer, it answered that nothing is stored,
  // or it returned a text that `read_stored` refuses.
  if (!secret) return fail(kUnlockStore);
  if (!*secret) return fail(kMissing);
  auto read = read_stored(**secret);
  if (!read) return fail(kReconnect);
  return std::move(*read);
}

Result<Connection> connection_for(std::string_view id, std::string_view instance) {
  Connection found = TRY(connection(id));
  if (found.instance != instance) return fail(kOtherInstance);
  return found;
}

Status check(std::string_view id, std::string_view instance) {
  TRY(connection_for(id, instance));
  return {};
}

Status forget(std::string_view id) {
  auto store = TRY(entry(id));
  if (!store->remove()) return fail(kUnlockStore);
  return {};
}

std::optional<std::string> credential(const env::Env& env) {
  auto config = engine_config::read_opencode_config(env);
  if (!config) return std::nullopt;
  const Json* server = json::member_at(*config, {"mcp", "elabftw"});
  if (!server) return std::nullopt;
  const Json* command = json::member(*server, "command");
  // The size is tested before elements 1 and 2 are read. Elements after the id are tolerated, and
  // element 0, the executable, is not compared.
  if (!command || !command->is_array() || command->size() < 3) return std::nullopt;
  if ((*command)[1] != "--elabftw-mcp" || !(*command)[2].is_string()) return std::nullopt;
  const std::string id = (*command)[2].get<std::string>();
  if (!valid_credential_id(id)) return std::nullopt;
  // Only a boolean false switches the entry off; a missing "enabled" or one of another type, such
  // as "no", leaves it in use.
  if (const Json* enabled = json::member(*server, "enabled");
      enabled && enabled->is_boolean() && !enabled->get<bool>())
    return std::nullopt;
  return id;
}

}  // namespace tep_core::elabftw

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/crypto.hpp"
#include "core/sources/scripts.hpp"

namespace tep_core::elabftw {

namespace {

constexpr char kUnreadableAnswer[] = "eLabFTW sent an answer Quamor cannot read.";

// The executable's own path, read where the kernel keeps it.
std::optional<std::string> own_executable() {
  std::error_code error;
  // With the error code passed in, a failed read gives an empty answer here instead of an
  // exception.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return to_valid_utf8(self.string());
}

}  // namespace

brain_reading::Faulted<Json> list(std::string_view id, std::string_view instance,
                                  const std::vector<std::string>& args) {
  using brain_reading::FaultKind;
  auto found = connection_for(id, instance);
  if (!found) return brain_reading::fault(FaultKind::Halt, found.error().message());
  process::Command command = found->python_command();
  command.arg("-c").arg(kReaderScript).add_args(args);
  command.set_stdin(process::Stdio::Null).set_stderr(process::Stdio::Null);
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output) return brain_reading::fault(FaultKind::Halt, kCannotStart);
  // A child ended by a signal has no exit code; that counts as a passing failure.
  if (!output->status.code) return brain_reading::fault(FaultKind::Retry, kUnreachable);
  // The reader script reports through its exit code. Code 2 halts, while 3, 5 and 6 skip; any
  // other, such as the 1 Python gives for an uncaught exception, is worth a retry.
  switch (*output->status.code) {
    case 0: {
      auto value = json::parse(output->stdout_text);
      if (!value) return brain_reading::fault(FaultKind::Skip, kUnreadableAnswer);
      return std::move(*value);
    }
    case 2:
      return brain_reading::fault(FaultKind::Halt, kKeyRefused);
    case 3:
      return brain_reading::fault(FaultKind::Skip, kUnreadableAnswer);
    case 5:
      return brain_reading::fault(FaultKind::Skip, "This entry is no longer in eLabFTW.");
    case 6:
      return brain_reading::fault(FaultKind::Skip, "This eLabFTW account cannot open this entry.");
    default:
      return brain_reading::fault(FaultKind::Retry, kUnreachable);
  }
}

Result<std::vector<std::string>> verify_and_save(const std::string& instance,
                                                 const std::string& key,
                                                 const std::string& python) {
  const auto self = own_executable();
  if (!self) return fail("Could not locate Quamor.");
  const Connection connection{instance, key, python};
  process::Command probe = connection.python_command();
  probe.arg("-c").arg(kProbeScript);
  probe.set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  auto child = process::spawn(probe);
  if (!child) return fail(kCannotStart);
  auto ended = child->wait();
  // -1 stands for a child without an exit code and ends in the "could not reach" sentence below.
  const int code = ended && ended->code ? *ended->code : -1;
  if (code == 2) return fail(kKeyRefused);
  if (code == 3)
    return fail(
        "The address did not return an eLabFTW API response. Check the instance URL and whether "
        "the sign-in portal allows API access.");
  if (code != 0) return fail(kUnreachable);
  // 16 random bytes make 32 hexadecimal digits, the length `valid_credential_id` demands.
  const std::string id = random_hex(16);
  if (id.size() != 32) return fail("Could not create a credential reference.");
  auto store = TRY(entry(id));
  auto secret = stored_form(connection);
  if (!secret || !store->set(*secret)) return fail(kUnlockStore);
  // `credential` looks for this same shape in the configuration; the key itself is not part of it.
  return std::vector<std::string>{*self, "--elabftw-mcp", id};
}

Error run(std::string_view id) {
  if (!valid_credential_id(id)) return Error(kInvalidReference);
  auto store = platform::open_credential_store(kService, std::string(id));
  // A store that could not be opened becomes a failed read, so one test covers it together with a
  // failing read and a missing record.
  auto secret = store ? store->get() : Result<std::optional<std::string>>(fail(kReconnect));
  if (!secret || !*secret) return Error(kReconnect);
  auto stored = read_stored(**secret);
  if (!stored) return Error(kReconnect);
  process::Command command = stored->python_command();
  command.arg("-m").arg("elabftw_mcp").arg("--config").arg("/dev/null");
  // The child's environment and folder exactly as a spawned child gets them, but in this
  // process: the agent engine keeps talking to the same process id over the same streams.
  // Every other descriptor is close-on-exec, so the credential store's bus connection
  // does not reach the tool server.
  std::vector<std::string> environment;
  // `execve` takes the complete environment, so leaving out everything but the set variables has
  // the effect of `clear_env`.
  for (const auto& op : command.env_ops)
    if (op.kind == process::EnvOp::Kind::Set) environment.push_back(op.name + "=" + op.value);
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, which must not change or go away before
  // the exec; the same holds for `words` and `argv`.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{command.program.string()};
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (!command.cwd || ::chdir(command.cwd->c_str()) != 0) return Error(kCannotStart);
  // Descriptors this process was given without close-on-exec by whoever started it (the
  // agent engine or a shell) would otherwise pass on to the tool server: only the three
  // standard streams do. If the exec fails they stay usable here.
  (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(command.program.c_str(), argv.data(), envp.data());
  // Reached only when the exec failed; the working folder has already changed by then.
  return Error(kCannotStart);
}

}  // namespace tep_core::elabftw
