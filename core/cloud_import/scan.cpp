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

// Names that a desktop leaves in folders and that nobody means to import. The tests are on
// ASCII alone, so the raw bytes of a name and its repaired text give the same answer.
bool left_out(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  return equals_lower_ascii(name, "desktop.ini") || equals_lower_ascii(name, "thumbs.db");
}

// The judgement of `entry` on a path already made text. A pointer file is read at its real
// path, `real_folder` followed by `real_name` (the bytes, not the repaired text), which is
// only put together for a pointer.
ScanEntry judged(std::string path, std::string name, std::string dir, std::uint64_t size,
                 std::string_view real_folder, std::string_view real_name) {
  ScanEntry out;
  out.path = std::move(path);
  out.name = std::move(name);
  out.dir = std::move(dir);
  out.size = size;
  if (is_google_pointer(out.name)) {
    // A pointer stands for an online document: its own size says nothing.
    std::string real(real_folder);
    real += real_name;
    if (!google_docs::read_gdoc(fs::path(std::move(real)))) out.rejected = "type";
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
  return judged(to_valid_utf8(path.native()), std::move(name), std::move(dir), size, path.native(),
                "");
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
    // one short lookup per file instead of a walk of its whole path. The folder's path is
    // made text once: it ends with "/", after which no broken sequence can run on, so its
    // text followed by a name's text is the text of the whole path.
    std::vector<std::pair<std::string, std::string>> stack{{dropped.native(), name}};
    while (!stack.empty()) {
      auto [folder, relative] = std::move(stack.back());
      stack.pop_back();
      DIR* listing = ::opendir(folder.c_str());
      if (listing == nullptr) continue;
      const int at = ::dirfd(listing);
      if (!folder.ends_with('/')) folder.push_back('/');
      const std::string folder_text = to_valid_utf8(folder);
      while (const dirent* found = ::readdir(listing)) {
        const std::string_view raw(found->d_name);
        if (left_out(raw)) continue;  // also "." and ".."
        unsigned char type = found->d_type;
        struct stat info {};
        if (type == DT_UNKNOWN || type == DT_REG) {
          if (::fstatat(at, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
          std::string child = to_valid_utf8(raw);
          std::string path = folder_text;
          path += child;
          out.push_back(judged(std::move(path), std::move(child), relative,
                               static_cast<std::uint64_t>(info.st_size), folder, raw));
        } else if (type == DT_DIR) {
          std::string child = to_valid_utf8(raw);
          stack.emplace_back(folder + found->d_name,
                             relative.empty() ? std::move(child) : relative + "/" + child);
        }
      }
      ::closedir(listing);
    }
  }
  return out;
}

}  // namespace tep_core::cloud_import
