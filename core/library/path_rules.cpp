#include "core/library/path_rules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/os_error.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    if (text == "." && (!out.empty() || path.is_absolute())) continue;
    out.push_back(text);
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

bool plain_name(const std::string& component) {
  return component != "/" && component != "." && component != "..";
}

bool all_plain(const fs::path& path) {
  for (const auto& c : components(path))
    if (!plain_name(c)) return false;
  return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (same_components(a, b)) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (ea && eb) return true;
  return !ea && !eb && ca == cb;
}

Result<bool> exists_following(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error_text(errno));
}

}  // namespace tep_core::library
