/*
 * Derives a short control folder from the home text and the temporary folder, writes the ssh
 * configuration that names it, and checks that the folder is private. The pure steps (digits,
 * folder choice, file text) take their inputs as arguments; control_folder and ensure_config feed
 * them the process's environment and the disk.
 */
#include "core/compute/ssh_config.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "core/base/files.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

// A socket path may hold 104 bytes; ssh needs 61 of them after the folder.
constexpr std::size_t kSocketRoom = 105;
// The comparison below is strict, so a folder path may hold 105 - 61 - 1 = 43 bytes.
constexpr std::size_t kSshSuffix = 61;

// A HOME that is not valid UTF-8 is passed over just as an unset one is.
std::string home_text() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && is_valid_utf8(value)) return value;
  }
  return {};
}

fs::path temp_folder() {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error || temp.empty()) return "/tmp";
  return temp;
}

}  // namespace

std::string home_digits(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Unsigned bytes keep values from 0x80 up from being sign-extended into the upper half of the
  // hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:08x}", static_cast<std::uint32_t>(hash >> 32));
}

fs::path control_folder_in(std::string_view home, const fs::path& temp) {
  const std::string digits = home_digits(home);
  // The names take 15, 6 and 3 bytes; with the joining slash they fit temporary folders of up to
  // 27, 36 and 39 bytes.
  for (const std::string& name : {"tw-ssh-" + digits, std::string("tw-ssh"), std::string("tws")}) {
    fs::path candidate = temp / name;
    if (candidate.native().size() + kSshSuffix < kSocketRoom) return candidate;
  }
  return fs::path("/tmp") / ("tw-ssh-" + digits);
}

fs::path control_folder() { return control_folder_in(home_text(), temp_folder()); }

std::string managed_config(const fs::path& control, const std::optional<fs::path>& user_config) {
  std::string text =
      "# Managed by Quamor \u2014 regenerated on every start.\n"
      "# Edit ~/.ssh/config instead: it is included below and wins.\n"
      "\n";
  // ssh keeps the first value it finds for an option, so the Include must stand before the "Host
  // *" block.
  if (user_config) text += "Include \"" + path_text(*user_config) + "\"\n\n";
  text +=
      "# Fall back to the app's shared connection, so one interactive\n"
      "# sign-in covers every later command on that host.\n"
      "Host *\n"
      "  ControlMaster no\n"
      "  ControlPath " +
      path_text(control) + "/%C\n";
  return text;
}

Result<fs::path> ensure_config(const env::Env& env) {
  const fs::path runtime = TRY(env::runtime_root(env));
  const fs::path folder = runtime / "ssh";
  TRY_STATUS(ensure_dirs(folder, FileMode::Private));
  tighten_private(folder);

  const fs::path control = control_folder();
  TRY_STATUS(ensure_dirs(control, FileMode::Private));
  tighten_private(control);

  const fs::path home = TRY(env::home());
  // Another user may have made the folder first (the temporary folder is shared): a
  // control socket there would let them reach our signed-in connections, so it is
  // refused rather than used.
  struct stat control_info {};
  struct stat home_info {};
  // Any group or other permission bit refuses the folder: 0700 passes, 0750 does not. This check,
  // made after tightening, has the last word.
  if (::stat(control.c_str(), &control_info) != 0 || ::stat(home.c_str(), &home_info) != 0 ||
      !S_ISDIR(control_info.st_mode) || (control_info.st_mode & 077) != 0 ||
      control_info.st_uid != home_info.st_uid)
    return fail(path_text(control) + " is not private to you \u2014 remove it and try again");

  std::optional<fs::path> user_config;
  const fs::path user = home / ".ssh" / "config";
  struct stat user_info {};
  // stat follows links, so a link to a regular file counts as the user's configuration.
  if (::stat(user.c_str(), &user_info) == 0 && S_ISREG(user_info.st_mode)) user_config = user;

  const std::string text = managed_config(control, user_config);
  const fs::path config = folder / "config";
  auto current = read_whole_file(config);
  // A failed read counts as a change and leads to a write.
  if (!current || !*current || **current != text)
    TRY_STATUS(write_atomic(config, text, FileMode::Private));
  tighten_private(config);
  return config;
}

}  // namespace tep_core::compute
