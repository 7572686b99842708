#pragma once
// The import of Google pointer files: the pointer is read, the online document exported
// through the Google connector (Markdown for Docs and Slides, a workbook for Sheets) into
// a private temporary folder, the exported file imported like any other, and the folder
// removed again.
//
// Google sign-in is not configured in this build, so the connector never gives a token and
// a pointer import ends with its refusal before anything is exported.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud_import/import_file.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/connectors/google_docs.hpp"

namespace tep_core::cloud_import {

// Which Google export a pointer file needs, by its extension.
enum class ExportKind { Docs, Sheets, Slides };

// An exported document: its title and its content (Markdown text or workbook bytes).
struct Exported {
  std::string title;
  std::string content;
};

// The document of a pointer file exported through the Google connector's converters.
cloud::CloudResult<Exported> export_with_google(ExportKind kind, const std::string& token,
                                                const std::string& doc_id);

// The seams of the pointer path. The defaults are the Google connector's; tests hand in
// their own token and export to reach the steps after them.
struct GdocSeams {
  std::function<cloud::CloudResult<google_auth::AccessToken>()> access_token =
      &google_auth::access_token;
  // The connectors' converters: Docs and Slides as Markdown, Sheets as a workbook.
  std::function<cloud::CloudResult<Exported>(ExportKind, const std::string& token,
                                             const std::string& doc_id)>
      export_document = &export_with_google;
  // The folder the export folder is made in; empty: TMPDIR, else the platform's default.
  std::filesystem::path temp_root;
};

// The file name of an exported document: the trimmed title (else the pointer's stem), with
// control characters, the double quote and / \ : * ? < > | replaced by "_", cut so that
// the whole name stays within 120 bytes, trimmed of white space and dots, else "document";
// then "." and the extension.
std::string temp_name(std::string_view title, std::string_view stem, std::string_view extension);

ImportDone import_gdoc_guarded(const cloud::Operation& operation, std::string_view base_url,
                               std::string_view token, const std::filesystem::path& path,
                               std::string_view project_id,
                               const std::optional<std::string>& folder_id,
                               const JobCallback& on_job, const GdocSeams& seams = {},
                               const Pause& pause = &sleep_pause);

// The same without an operation (tests of the later steps).
ImportDone import_gdoc_impl(std::string_view base_url, std::string_view token,
                            const std::filesystem::path& path, std::string_view project_id,
                            const std::optional<std::string>& folder_id, const JobCallback& on_job,
                            const cloud::Operation* operation, const GdocSeams& seams,
                            const Pause& pause = &sleep_pause);

}  // namespace tep_core::cloud_import
