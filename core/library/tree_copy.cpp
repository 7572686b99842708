#include "core/library/tree_copy.hpp"
#include "core/library/path_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/crypto.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::string shown(const fs::path& path) { return path.string(); }

std::string read_error(const fs::path& path, int error) {
  return "Read " + shown(path) + ": " + os_error_text(error);
}

// True when `path` is `base` or lies below it, by whole components.
bool at_or_below(const fs::path& base, const fs::path& path) { return lies_under(path, base); }

Result<fs::path> real_path(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return fail(os_error_text(ENOENT));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(os_error_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

Status hash_file(const fs::path& path, std::uint64_t size, CopyEntry& entry) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(read_error(path, errno));
  Sha256 digest;
  std::string buffer(kBlock, '\0');
  std::uint64_t count = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(path, errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    count += static_cast<std::uint64_t>(n);
  }
  const std::string changed = "File changed during copying: " + shown(path);
  if (count != size) return fail(changed);
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) return fail(os_error_text(errno));
  if (static_cast<std::uint64_t>(after.st_size) != size) return fail(changed);
  entry.bytes = size;
  entry.sha256 = digest.finish_hex();
  return {};
}

Status visit(const fs::path& root, const fs::path& path, const fs::path& rel,
             std::vector<CopyEntry>& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(read_error(path, errno));
  // A cloud placeholder has no content here to copy.
  if (path.has_filename()) {
    const std::string name = to_valid_utf8(path.filename().native());
    if (name.size() >= 7 && name.ends_with(".icloud"))
      return fail("Download " + shown(path) + " for offline use before copying the library");
  }
  CopyEntry entry;
  entry.path = rel;
  if (S_ISREG(st.st_mode)) {
    TRY_STATUS(hash_file(path, static_cast<std::uint64_t>(st.st_size), entry));
    out.push_back(std::move(entry));
  } else if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return fail(os_error_text(errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    entry.link = fs::path(target);
    out.push_back(std::move(entry));
  } else if (S_ISDIR(st.st_mode)) {
    entry.directory = true;
    out.push_back(std::move(entry));
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(read_error(path, errno));
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
      errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return fail(os_error_text(err));
    std::sort(names.begin(), names.end());
    for (const auto& name : names) TRY_STATUS(visit(root, path / name, rel / name, out));
  } else {
    return fail("Unsupported file type: " + shown(path));
  }
  return {};
}

std::string desc(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Result<std::string> string_field(const Json& v) {
  if (!v.is_string()) return fail("invalid type: " + desc(v) + ", expected a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(string_field(v)));
}

// The members of a record in field order, from an object or an array.
Result<std::vector<const Json*>> fields(const Json& value, const char* type,
                                        const std::vector<std::pair<const char*, bool>>& keys) {
  std::vector<const Json*> out;
  static const Json null_value;
  if (value.is_array()) {
    if (value.size() != keys.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + type +
                  " with " + std::to_string(keys.size()) + " elements");
    for (const auto& v : value) out.push_back(&v);
    return out;
  }
  if (!value.is_object()) return fail("invalid type: " + desc(value) + ", expected struct " + type);
  for (const auto& [key, required] : keys) {
    auto it = value.find(key);
    if (it == value.end()) {
      if (required) return fail(std::string("missing field `") + key + "`");
      out.push_back(&null_value);
    } else {
      out.push_back(&*it);
    }
  }
  return out;
}

}  // namespace

Json to_json(const CopyEntry& entry) {
  Json out = Json::object();
  out["path"] = to_valid_utf8(entry.path.native());
  out["bytes"] = entry.bytes;
  out["sha256"] = entry.sha256 ? Json(*entry.sha256) : Json(nullptr);
  out["link"] = entry.link ? Json(to_valid_utf8(entry.link->native())) : Json(nullptr);
  out["directory"] = entry.directory;
  return out;
}

Json to_json(const PathMapping& mapping) {
  Json out = Json::object();
  out["from"] = to_valid_utf8(mapping.from.native());
  out["to"] = to_valid_utf8(mapping.to.native());
  return out;
}

Result<CopyEntry> copy_entry_from_json(const Json& value) {
  auto f = TRY(fields(
      value, "CopyEntry",
      {{"path", true}, {"bytes", true}, {"sha256", false}, {"link", false}, {"directory", true}}));
  CopyEntry entry;
  entry.path = TRY(string_field(*f[0]));
  if (!f[1]->is_number_integer() || (!f[1]->is_number_unsigned() && f[1]->get<std::int64_t>() < 0))
    return fail("invalid type: " + desc(*f[1]) + ", expected u64");
  entry.bytes = f[1]->get<std::uint64_t>();
  entry.sha256 = TRY(optional_string_field(*f[2]));
  if (auto link = TRY(optional_string_field(*f[3]))) entry.link = fs::path(*link);
  if (!f[4]->is_boolean()) return fail("invalid type: " + desc(*f[4]) + ", expected a boolean");
  entry.directory = f[4]->get<bool>();
  return entry;
}

Result<PathMapping> path_mapping_from_json(const Json& value) {
  auto f = TRY(fields(value, "PathMapping", {{"from", true}, {"to", true}}));
  PathMapping mapping;
  mapping.from = TRY(string_field(*f[0]));
  mapping.to = TRY(string_field(*f[1]));
  return mapping;
}

fs::path root(const env::Env& env) { return env.data_dir() / "library"; }

Result<std::vector<CopyEntry>> inventory(const fs::path& tree) {
  std::vector<CopyEntry> out;
  TRY_STATUS(visit(tree, tree, fs::path(), out));
  return out;
}

Result<fs::path> validate_destination(const fs::path& source, const fs::path& destination) {
  if (has_parent_component(destination))
    return fail("Destination must not contain parent traversal");
  auto parts = components(destination);
  const bool absolute = destination.is_absolute();
  if (parts.empty() || (absolute && parts.size() == 1)) return fail("Destination has no parent");
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  auto canonical_parent = TRY(real_path(parent));
  const std::string& name = parts.back();
  if (name == "." || name == "/") return fail("Destination has no name");
  fs::path target = canonical_parent / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0)
    return fail("Destination already exists: " + shown(target));
  if (errno != ENOENT) return fail(os_error_text(errno));
  auto canonical_source = TRY(real_path(source));
  if (at_or_below(canonical_source, target) || at_or_below(target, canonical_source))
    return fail("Destination overlaps the source");
  return target;
}

Status copy_verified(const fs::path& source, const fs::path& destination) {
  auto target = TRY(validate_destination(source, destination));
  auto first = TRY(inventory(source));
  std::string buffer(kBlock, '\0');
  for (const auto& entry : first) {
    const fs::path from = entry.path.empty() ? source : source / entry.path;
    const fs::path to = entry.path.empty() ? target : target / entry.path;
    if (entry.link) {
      if (::symlink(entry.link->c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    } else if (entry.directory) {
      // Private until the end, so nobody else can place anything inside meanwhile.
      if (::mkdir(to.c_str(), 0700) != 0)
        return fail("Create " + shown(to) + ": " + os_error_text(errno));
    } else {
      UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return fail(os_error_text(errno));
      UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!in) return fail(read_error(from, errno));
      const std::string copy_error = "Copy " + shown(from) + ": ";
      for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(copy_error + os_error_text(errno));
        }
        if (n == 0) break;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
          ssize_t w = ::write(out.get(), rest.data(), rest.size());
          if (w < 0) {
            if (errno == EINTR) continue;
            return fail(copy_error + os_error_text(errno));
          }
          rest.remove_prefix(static_cast<std::size_t>(w));
        }
      }
      if (::fsync(out.get()) != 0) return fail(os_error_text(errno));
    }
  }
  const std::string unverified = "Source changed or copy verification failed; original preserved";
  auto second = TRY(inventory(source));
  if (second != first) return fail(unverified);
  auto third = TRY(inventory(target));
  if (third != first) return fail(unverified);
  for (auto it = first.rbegin(); it != first.rend(); ++it) {
    if (it->link) continue;
    const fs::path from = it->path.empty() ? source : source / it->path;
    const fs::path to = it->path.empty() ? target : target / it->path;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return fail(os_error_text(errno));
    // Permission and sticky bits; set-id bits are not carried into a copy.
    if (::chmod(to.c_str(), st.st_mode & 01777) != 0) return fail(os_error_text(errno));
  }
  return {};
}

std::optional<fs::path> map_path(const fs::path& path, const std::vector<PathMapping>& mappings) {
  if (has_parent_component(path)) return std::nullopt;
  const auto parts = components(path);
  const PathMapping* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& m : mappings) {
    const auto from = components(m.from);
    if (from.size() > parts.size() || !std::equal(from.begin(), from.end(), parts.begin()))
      continue;
    if (!best || from.size() >= best_len) {
      best = &m;
      best_len = from.size();
    }
  }
  if (!best) return std::nullopt;
  fs::path out = best->to;
  fs::path rest;
  for (std::size_t i = best_len; i < parts.size(); ++i) rest /= parts[i];
  return out / rest;
}

}  // namespace tep_core::library
