/*
 * Makes three kinds of request to the import service through cloud::device_call and turns the
 * answers into typed results. Folder creation and the job list each pass a reader that device_call
 * applies to the answer, while a retry keeps only success or error. The two calls that take an id
 * for the URL check its form first and return a 400 error without sending anything. No state is
 * kept between calls, so they may come in any order.
 */
#include "core/cloud_import/jobs.hpp"

#include "core/cloud/ids.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {

namespace {

using strict::Node;
using strict::Presence;
using strict::StructReader;
using strict::UnknownMembers;

constexpr std::chrono::seconds kFoldersTimeout{30};
constexpr std::chrono::seconds kJobsTimeout{15};

// Absent or null is none.
std::function<Status(const Node&)> optional_text(std::optional<std::string>& out) {
  // The returned function holds a reference to `out`, so the target must outlive the reader it is
  // registered with.
  return [&out](const Node& node) -> Status {
    out = TRY(strict::read_optional_string(node));
    return {};
  };
}

// A job needs id, fileName and status. The other four fields may be absent and then keep the
// member's initial value, none or false, so `out` should come in freshly constructed.
Status read_job(ImportJob& out, const Node& node) {
  // The count in the text matches the fields registered below; change both together.
  StructReader reader("struct ImportJob", "struct ImportJob with 7 elements",
                      UnknownMembers::Ignore);
  reader.field("id", Presence::Required, strict::to(out.id))
      .field("fileName", Presence::Required, strict::to(out.file_name))
      .field("status", Presence::Required, strict::to(out.status))
      .field("error", Presence::Defaulted, optional_text(out.error))
      .field("errorRef", Presence::Defaulted, optional_text(out.error_ref))
      .field("uploaded", Presence::Defaulted, strict::to(out.uploaded))
      .field("retryable", Presence::Defaulted, strict::to(out.retryable));
  return reader.read(node);
}

// All or nothing: one unreadable job fails the whole list, for example an element without
// "status".
Result<std::vector<ImportJob>> read_jobs(const Node& node) {
  std::vector<ImportJob> jobs;
  StructReader reader("struct Jobs", "struct Jobs with 1 element", UnknownMembers::Ignore);
  reader.field("jobs", Presence::Required, [&](const Node& list) -> Status {
    if (list.kind != strict::Kind::Array) return fail(strict::invalid_type(list, "a sequence"));
    for (const Node& element : list.elements) {
      // A new job for each element keeps a defaulted field from inheriting the value of the job
      // before it.
      ImportJob job;
      TRY_STATUS(read_job(job, element));
      jobs.push_back(std::move(job));
    }
    return {};
  });
  // The list is filled by the callback while this read runs, so it must come before the return.
  TRY_STATUS(reader.read(node));
  return jobs;
}

Result<std::map<std::string, std::string>> read_folders(const Node& node) {
  std::map<std::string, std::string> folders;
  StructReader reader("struct Folders", "struct Folders with 1 element", UnknownMembers::Ignore);
  reader.field("folders", Presence::Required, strict::to(folders));
  TRY_STATUS(reader.read(node));
  return folders;
}

}  // namespace

Json ImportJob::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["fileName"] = file_name;
  out["status"] = status;
  // Both branches are made Json so the conditional has one type, and none is written as null
  // instead of dropping the key.
  out["error"] = error ? Json(*error) : Json(nullptr);
  out["errorRef"] = error_ref ? Json(*error_ref) : Json(nullptr);
  out["uploaded"] = uploaded;
  out["retryable"] = retryable;
  return out;
}

cloud::CloudResult<std::map<std::string, std::string>> create_folders(
    std::string_view base_url, std::string_view token, std::string_view project_id,
    const std::vector<std::string>& paths) {
  // Keys keep the order in which they are set, and the tests compare the sent body as text, so
  // "paths" stays before "projectId". An empty list is still sent, as "paths":[].
  Json body = Json::object();
  body["paths"] = paths;
  body["projectId"] = std::string(project_id);
  return cloud::device_call<std::map<std::string, std::string>>(
      base_url, token, "POST", "/api/import/folders", body, kFoldersTimeout, &read_folders);
}

cloud::CloudResult<std::vector<ImportJob>> list_jobs(std::string_view base_url,
                                                     std::string_view token,
                                                     std::string_view project_id) {
  // The id is joined to the query below without escaping, so this check must stay ahead of it: a
  // UUID holds nothing that could alter the target.
  if (!cloud::is_uuid(project_id))
    return cloud::fail_cloud(
        cloud::SweepError::make(400, "invalid_project", text::kInvalidProject));
  return cloud::device_call<std::vector<ImportJob>>(
      base_url, token, "GET", "/api/import/jobs?projectId=" + std::string(project_id), std::nullopt,
      kJobsTimeout, &read_jobs);
}

cloud::CloudResult<void> retry_job(std::string_view base_url, std::string_view token,
                                   std::string_view job_id) {
  if (!cloud::is_uuid(job_id))
    return cloud::fail_cloud(cloud::SweepError::make(400, "invalid_job_id", text::kInvalidJob));
  // Without a reader the content of the answer does not matter, but it must be JSON: null or true
  // will do, while an empty body or an HTML page is an error.
  auto answer = cloud::device_call(base_url, token, "POST",
                                   "/api/import/jobs/" + std::string(job_id) + "/retry",
                                   std::nullopt, kJobsTimeout);
  if (!answer) return cloud::fail_cloud(std::move(answer).error());
  return {};
}

}  // namespace tep_core::cloud_import
