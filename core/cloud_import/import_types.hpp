#pragma once
// What can be imported into a cloud lab project: the import type table (extension, MIME
// type, size limit), its lookup by file name, the recognition of Google pointer files, and
// the account key that ties the import commands to the device that scanned the drop.
//
// The scan judges dropped files by this table and the upload applies it again when the
// file is sent, so both always agree on what passes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/http_core.hpp"

namespace tep_core::cloud_import {

// The two size limits: PDF and images may be larger than everything else.
inline constexpr std::uint64_t kLargeLimit = 52428800;  // 50 MiB
inline constexpr std::uint64_t kSmallLimit = 20971520;  // 20 MiB

// The MIME type of a file name, by its extension (ASCII letter case ignored); nothing for
// a name without an extension, with an empty one (a trailing dot), a dot-name such as
// ".bashrc", or an extension the table does not hold. The text is the table's own.
std::optional<std::string_view> mime_for(std::string_view file_name);

// The 18 extensions of the table in its order (also the picker's order).
const std::vector<std::string>& extensions();

// The size limit of a MIME type: 50 MiB for "application/pdf" and every "image/" type,
// 20 MiB for all others.
std::uint64_t limit_for(std::string_view mime_type);

// A Google Docs, Sheets or Slides pointer file: the extension "gdoc", "gsheet" or
// "gslides" in any ASCII letter case (of the name's last component). These are not in the
// table; they are exported first.
bool is_google_pointer(std::string_view file_name);

// The account key: the lower-case hexadecimal SHA-256 digest of the access token.
std::string account_key(std::string_view access_token);

// Nothing when `key` is the account key of `access_token` (compared exactly), else 409
// "account_changed".
[[nodiscard]] cloud::CloudResult<void> check_account(std::string_view access_token,
                                                     std::string_view key);

// The last component of a path as text, invalid UTF-8 replaced; empty when there is none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace tep_core::cloud_import
