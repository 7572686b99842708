#pragma once
// The import of one local file into a cloud lab project: the file is checked once more,
// the service is asked for a signed upload target (which creates the import job), the bytes
// go straight to the object storage behind the signed URL, and the service is asked to
// ingest the uploaded object.
//
// Every step runs under the import's cloud operation, checked again at fixed points, so
// turning the Cloud off stops an import between steps and a running storage upload at
// once. Every function blocks its thread: the import runs on a worker thread of its own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/http_client.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::cloud_import {

// The service's answer to the upload-target request; other keys are ignored.
struct UploadTarget {
  std::string provider;  // "disk" and "s3" (exactly) change the upload headers
  std::string path;      // the object's path, sent back in the ingest request
  std::string signed_url;
  std::string mime_type;
  std::string job_id;
};

// Reads an upload target (all five texts required).
[[nodiscard]] Result<UploadTarget> read_upload_target(const strict::Node& node);

enum class Outcome { Ok, Fail, Limited };

// The end of one import.
struct ImportDone {
  Outcome outcome = Outcome::Fail;
  std::optional<std::string> job_id;
  std::optional<cloud::SweepError> error;

  // {"outcome", "jobId" (when present), "error" (when present)}.
  Json to_json() const;
  bool operator==(const ImportDone&) const = default;
};

// Test failures show the JSON form.
inline void PrintTo(const ImportDone& done, std::ostream* out) { *out << done.to_json().dump(); }

// Told the job id as soon as the upload target has been received; once per import.
using JobCallback = std::function<void(const std::string& job_id)>;

// How the import waits between two ingest attempts (2 and then 4 seconds); tests hand in
// their own so that they need not wait.
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds how_long);

// The headers of the storage upload: the content type, then, unless the provider is
// exactly "disk" or "s3", "x-upsert: false" and "cache-control: max-age=3600".
HttpHeaders storage_headers(const UploadTarget& target);

// The storage upload under `cancel`: true when the storage answered 2xx, false for any
// other status, an error text ("Upload failed", "Could not create upload client",
// "cancelled") otherwise. No cloud credential is sent and the answer's body is not read.
[[nodiscard]] Result<bool> send_to_storage(const cloud::CancelFlag& cancel, std::string bytes,
                                           const UploadTarget& target);

// The import itself; every problem becomes an ImportDone with outcome fail or limited.
// Without an operation nothing is checked and the storage upload cannot be cancelled.
ImportDone import_file_impl(std::string_view base_url, std::string_view token,
                            const std::filesystem::path& path, std::string_view project_id,
                            const std::optional<std::string>& folder_id, const JobCallback& on_job,
                            const cloud::Operation* operation, const Pause& pause = &sleep_pause);

// The import under the import's operation.
ImportDone import_file_guarded(const cloud::Operation& operation, std::string_view base_url,
                               std::string_view token, const std::filesystem::path& path,
                               std::string_view project_id,
                               const std::optional<std::string>& folder_id,
                               const JobCallback& on_job, const Pause& pause = &sleep_pause);

}  // namespace tep_core::cloud_import
