/*
 * Builds the Python environments of the tool servers with uv, checks the text that goes into them,
 * and reports whether the Modal program is usable. setup_science and setup_elabftw validate their
 * input first, then pick a folder and go through install_package, which creates the environment
 * when needed and runs the install. setup_elabftw also writes a requirements file and ends by
 * handing the address, key and Python to the caller's callback. modal_status is independent of the
 * environments: it runs `modal` and looks for credentials.
 */
#include "core/compute/science_tools.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/compute/jupyter_env.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

// Each refusal in instance_url answers with this one sentence, so callers cannot tell from it
// which rule failed.
constexpr const char* kAddressHelp =
    "Enter the HTTPS base address of your eLabFTW instance, including any installation "
    "subfolder.";

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7f become
// where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Text that is not valid UTF-8 counts as unset, while a variable set to nothing comes back as an
// empty string.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<fs::path> science_env_dir(const env::Env& env) {
  return TRY(env::runtime_root(env)) / "science-mcp-env";
}

// Derived from the science folder's parent, so the two environments stay side by side if the
// runtime folder moves.
Result<fs::path> elabftw_env_dir(const env::Env& env) {
  return TRY(science_env_dir(env)).parent_path() / "elabftw-env";
}

bool is_safe_package(std::string_view requirement) {
  // Without "==" find gives npos and the whole text is the name; "numpy==2.1.0" gives "numpy".
  const std::string_view name = requirement.substr(0, requirement.find("=="));
  // A leading "-" would reach pip as an option instead of a package. Testing the name first also
  // makes front() valid, since a non-empty name means a non-empty requirement.
  if (name.empty() || requirement.front() == '-') return false;
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  };
  // The name may hold no "=", so "a=b" is refused here. The second pass allows "=" after the name,
  // so "a==b==c" is accepted.
  for (char c : name)
    if (!plain(c)) return false;
  for (char c : requirement)
    if (!plain(c) && c != '=') return false;
  return true;
}

Result<std::string> install_package(const UvContext& context, const fs::path& folder,
                                    const std::vector<std::string>& install_args) {
  TRY_STATUS(ensure_dirs(folder));
  const fs::path python = folder / "bin" / "python";
  // The test is for the interpreter, not the folder, because the folder exists by now in either
  // case. If the install below fails, the environment stays and the next call only repeats the
  // install.
  if (!file_present(python)) TRY_STATUS(create_venv(context, folder));
  const std::string python_text = to_valid_utf8(python.string());
  std::vector<std::string> args = {"pip", "install", "--python", python_text};
  args.insert(args.end(), install_args.begin(), install_args.end());
  TRY_STATUS(run_uv(context, "uv pip install", args));
  return python_text;
}

Result<std::string> setup_science(const UvContext& context, const std::string& requirement) {
  if (!is_safe_package(requirement)) return fail("invalid package name");
  const fs::path folder = TRY(science_env_dir(context.env));
  return install_package(context, folder, {requirement});
}

Result<std::optional<std::string>> science_mcp_python(const env::Env& env) {
  const fs::path python = TRY(science_env_dir(env)) / "bin" / "python";
  // A missing environment is a success with an empty optional; an error means the runtime folder
  // could not be determined.
  if (!file_present(python)) return std::optional<std::string>();
  return std::optional<std::string>(to_valid_utf8(python.string()));
}

Result<std::string> instance_url(std::string_view typed) {
  const std::string text = trim_white_space(typed);
  // The scheme exactly as typed, and nothing inside the address that a URL parser would
  // quietly drop or turn into something else.
  if (text.rfind("https://", 0) != 0 || (text.size() > 8 && text[8] == '/'))
    return fail(kAddressHelp);
  // Works on code points, not bytes, so Unicode spaces and the control characters 0x7f to 0x9f are
  // recognised wherever they stand.
  for (char32_t c : code_points(text))
    if (is_white_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\\')
      return fail(kAddressHelp);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(kAddressHelp);
  // The view points into `text`, which must stay alive and unchanged while `url` is used.
  const boost::urls::url_view url = *parsed;
  if (url.host().empty() || url.has_userinfo() || url.has_query() || url.has_fragment())
    return fail(kAddressHelp);
  if (url.has_port() && url.port() == "0") return fail(kAddressHelp);
  // The encoded form keeps percent escapes as typed. Trailing slashes go: "/lab/elabftw//" becomes
  // "/lab/elabftw" and "/" becomes empty.
  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The lower-case copy serves the checks only; the returned path keeps its case. For an empty
  // path rfind gives npos, and adding 1 wraps to 0, so `last` is empty.
  const std::string lowered = lower(path);
  const std::string last = lowered.substr(lowered.rfind('/') + 1);
  if (last.size() >= 4 && last.compare(last.size() - 4, 4, ".php") == 0) return fail(kAddressHelp);
  // An address that already names the API ("/api", "/api/v2", "/api/v2/items") would
  // have the tool server add its own API path a second time.
  for (std::size_t at = 0; (at = lowered.find("/api", at)) != std::string::npos; at += 4) {
    // Only a whole segment counts: in "/api/v2" the next character is "/" and the address is
    // refused, while "/apiary" goes through.
    const std::size_t after = at + 4;
    if (after == lowered.size() || lowered[after] == '/') return fail(kAddressHelp);
  }
  // Host in lower case, the default port dropped, any other port kept.
  std::string origin = "https://" + lower(std::string(url.encoded_host()));
  if (url.has_port() && url.port() != "443") origin += ":" + std::string(url.port());
  return origin + path;
}

Result<std::string> elabftw_api_key(std::string_view typed) {
  const std::string key = trim(typed);
  if (key.empty()) return fail("Enter a valid eLabFTW API key.");
  // As unsigned char, the bytes of a non-ASCII letter compare above 0x7e and are refused; a plain
  // char could be negative.
  for (unsigned char c : key)
    if (c < 0x21 || c > 0x7e) return fail("Enter a valid eLabFTW API key.");
  return key;
}

Result<std::vector<std::string>> setup_elabftw(const UvContext& context, std::string_view instance,
                                               std::string_view key, const ElabftwVerify& verify) {
  // Both inputs are checked before the folder is made, so a refusal leaves nothing on disk and
  // starts no uv.
  const std::string base_url = TRY(instance_url(instance));
  const std::string api_key = TRY(elabftw_api_key(key));
  const fs::path folder = TRY(elabftw_env_dir(context.env));
  TRY_STATUS(ensure_dirs(folder));
  // The archive is pinned by its digest: uv installs it only when it hashes to the value
  // kept here, so a changed archive at the same address is refused.
  const fs::path requirements = folder / "elabftw-requirements.txt";
  TRY_STATUS(write_atomic(requirements, std::string(kElabftwPackageName) + " @ " + kElabftwArchive +
                                            " --hash=sha256:" + kElabftwArchiveSha256 + "\n"));
  // The folder already exists but holds no interpreter on the first run, so install_package still
  // creates the environment there.
  const std::string python = TRY(install_package(
      context, folder, {"--require-hashes", "-r", to_valid_utf8(requirements.string())}));
  // Reached only after a successful install; the callback gets the normalised address and trimmed
  // key, and its error is passed on.
  return verify(base_url, api_key, python);
}

// Tests only that credentials exist, not that Modal accepts them. A blank token id does not settle
// the answer; the file is still looked for.
bool is_authenticated(const std::optional<std::string>& home,
                      const std::optional<std::string>& token_id) {
  if (token_id && !trim(*token_id).empty()) return true;
  if (!home) return false;
  std::error_code error;
  // With the error_code overload, an unreadable home folder answers false instead of throwing.
  return fs::is_regular_file(fs::path(*home) / ".modal.toml", error);
}

Json modal_status() {
  const std::string path_value = env::enriched_path();
  std::optional<std::string> version;
  if (auto program = which::find_on_path("modal", path_value)) {
    process::Command command(*program);
    command.arg("--version").set_env("PATH", path_value).set_stdin(process::Stdio::Null);
    auto output = process::run_capture(command, std::nullopt);
    // Output counts only with exit status 0; otherwise `version` stays empty and the tool is
    // reported as not installed.
    if (output && output->status.success()) version = trim(to_valid_utf8(output->stdout_text));
  }
  Json status = Json::object();
  status["installed"] = version.has_value();
  status["version"] = version ? Json(*version) : Json(nullptr);
  // Without a working program this is false even when a token is set, so the hint asks for the
  // install first.
  const bool authenticated =
      version && is_authenticated(variable("HOME"), variable("MODAL_TOKEN_ID"));
  status["authenticated"] = authenticated;
  if (!version)
    status["hint"] =
        "Modal not found — install it (`pip install modal`) then run `modal token new` in your "
        "terminal.";
  else if (!authenticated)
    status["hint"] =
        "Modal is installed but not authenticated — run `modal token new` in your terminal.";
  else
    status["hint"] = nullptr;
  return status;
}

}  // namespace tep_core::compute
