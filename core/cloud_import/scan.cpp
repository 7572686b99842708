#include "core/cloud_import/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "core/base/text.hpp"
#include "core/cloud_import/import_types.hpp"
#include "core/connectors/google_docs.hpp"

namespace tep_core::cloud_import {

namespace fs = std::filesystem;

namespace {

// Names that a desktop leaves in folders and that nobody means to import.
bool left_out(const std::string& name) {
  if (!name.empty() && name.front() == '.') return true;
  const std::string lower = to_lower_ascii(name);
  return lower == "desktop.ini" || lower == "thumbs.db";
}

}  // namespace

Json ScanEntry::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["name"] = name;
  out["dir"] = dir;
  out["size"] = size;
  if (rejected) out["rejected"] = *rejected;
  out["maxMb"] = max_mb;
  return out;
}

ScanEntry entry(const fs::path& path, std::string name, std::string dir, std::uint64_t size) {
  ScanEntry out;
  out.path = to_valid_utf8(path.string());
  out.name = std::move(name);
  out.dir = std::move(dir);
  out.size = size;
  if (is_google_pointer(fs::path(out.name))) {
    // A pointer stands for an online document: its own size says nothing.
    if (!google_docs::read_gdoc(path)) out.rejected = "type";
    out.max_mb = 20;
    return out;
  }
  const auto mime = mime_for(out.name);
  if (!mime) {
    out.rejected = "type";
    out.max_mb = 20;
    return out;
  }
  const std::uint64_t limit = limit_for(*mime);
  if (size > limit) out.rejected = "size";
  out.max_mb = limit / (1024 * 1024);
  return out;
}

std::vector<ScanEntry> scan(const std::vector<std::string>& paths) {
  std::vector<ScanEntry> out;
  for (const std::string& given : paths) {
    const fs::path dropped(given);
    std::error_code ec;
    const fs::file_status status = fs::status(dropped, ec);  // follows a dropped link
    if (ec || !fs::exists(status)) continue;
    const std::string name = file_name_text(dropped);
    if (left_out(name)) continue;
    if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(dropped, ec);
      if (ec) continue;
      out.push_back(entry(dropped, name, "", size));
      continue;
    }
    if (!fs::is_directory(status)) continue;

    // Last in, first out: the folders found last are walked first, and every folder's own
    // files are listed before any of its sub-folders is opened. Each folder is read through
    // its own descriptor and its entries are looked at relative to it (the entry's type from
    // the listing, a file's size by `fstatat` without following links), so a large drop costs
    // one short lookup per file instead of a walk of its whole path.
    std::vector<std::pair<std::string, std::string>> stack{{dropped.string(), name}};
    while (!stack.empty()) {
      auto [folder, relative] = std::move(stack.back());
      stack.pop_back();
      DIR* listing = ::opendir(folder.c_str());
      if (listing == nullptr) continue;
      const int at = ::dirfd(listing);
      const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
      while (const dirent* found = ::readdir(listing)) {
        const std::string_view raw(found->d_name);
        if (raw == "." || raw == "..") continue;
        const std::string child = to_valid_utf8(raw);
        if (left_out(child)) continue;
        unsigned char type = found->d_type;
        struct stat info {};
        if (type == DT_UNKNOWN || type == DT_REG) {
          if (::fstatat(at, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
          out.push_back(entry(fs::path(prefix + found->d_name), child, relative,
                              static_cast<std::uint64_t>(info.st_size)));
        } else if (type == DT_DIR) {
          stack.emplace_back(prefix + found->d_name,
                             relative.empty() ? child : relative + "/" + child);
        }
      }
      ::closedir(listing);
    }
  }
  return out;
}

}  // namespace tep_core::cloud_import
