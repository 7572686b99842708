#pragma once
// The three small cloud calls around the uploads: the remote folders that mirror a drop's
// folders, the import jobs of a lab project, and the retry of one job. Each blocks its
// thread for one request (none when a check fails first) and keeps nothing locally.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/http_core.hpp"

namespace tep_core::cloud_import {

// One import job as the service reports it.
struct ImportJob {
  std::string id;
  std::string file_name;
  std::string status;  // the service's own word, passed on unchanged
  std::optional<std::string> error;
  std::optional<std::string> error_ref;
  bool uploaded = false;
  bool retryable = false;

  // All seven keys in order, "error" and "errorRef" null when none.
  Json to_json() const;
  bool operator==(const ImportJob&) const = default;
};

// Folder path as sent to its remote folder id. Neither the project nor the paths are
// checked here.
[[nodiscard]] cloud::CloudResult<std::map<std::string, std::string>> create_folders(
    std::string_view base_url, std::string_view token, std::string_view project_id,
    const std::vector<std::string>& paths);

// The jobs of a project in the service's order; 400 "invalid_project" without a request
// for an id that is not a UUID.
[[nodiscard]] cloud::CloudResult<std::vector<ImportJob>> list_jobs(std::string_view base_url,
                                                                   std::string_view token,
                                                                   std::string_view project_id);

// Asks the service to retry a job; 400 "invalid_job_id" without a request for an id that
// is not a UUID. Any JSON answer counts as done.
[[nodiscard]] cloud::CloudResult<void> retry_job(std::string_view base_url, std::string_view token,
                                                 std::string_view job_id);

}  // namespace tep_core::cloud_import
