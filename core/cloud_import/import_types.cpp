#include "core/cloud_import/import_types.hpp"

#include <array>
#include <utility>

#include "core/base/text.hpp"
#include "core/cloud/device.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {

namespace {

struct Row {
  const char* extension;
  const char* mime;
};

// GenBank and FASTA sequence files travel as plain text.
constexpr std::array<Row, 18> kTable = {{
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"csv", "text/csv"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"gb", "text/plain"},
    {"gbk", "text/plain"},
    {"gbff", "text/plain"},
    {"genbank", "text/plain"},
    {"fasta", "text/plain"},
    {"fa", "text/plain"},
    {"fna", "text/plain"},
    {"ffn", "text/plain"},
}};

// The extension of a name's last component without its dot, by the usual path rule:
// nothing for a name without a dot, a dot-name, "." or "..", empty text for a trailing
// dot. It looks at the text in place: a drop scan asks this for every file it meets.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::optional<std::string_view> mime_for(std::string_view file_name) {
  const auto ext = extension_of(file_name);
  if (!ext || ext->empty()) return std::nullopt;
  for (const Row& row : kTable) {
    if (equals_lower_ascii(*ext, row.extension)) return std::string_view(row.mime);
  }
  return std::nullopt;
}

const std::vector<std::string>& extensions() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const Row& row : kTable) out.emplace_back(row.extension);
    return out;
  }();
  return list;
}

std::uint64_t limit_for(std::string_view mime_type) {
  if (mime_type == "application/pdf" || mime_type.starts_with("image/")) return kLargeLimit;
  return kSmallLimit;
}

bool is_google_pointer(std::string_view file_name) {
  const auto ext = extension_of(file_name);
  return ext && (equals_lower_ascii(*ext, "gdoc") || equals_lower_ascii(*ext, "gsheet") ||
                 equals_lower_ascii(*ext, "gslides"));
}

std::string account_key(std::string_view access_token) {
  // The device's own fingerprint is this digest already.
  return cloud::fingerprint(access_token);
}

cloud::CloudResult<void> check_account(std::string_view access_token, std::string_view key) {
  if (account_key(access_token) == key) return {};
  return cloud::fail_cloud(cloud::SweepError::make(409, "account_changed", text::kAccountChanged));
}

std::string file_name_text(const std::filesystem::path& path) {
  return to_valid_utf8(path.filename().string());
}

}  // namespace tep_core::cloud_import
