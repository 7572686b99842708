/*
 * Takes one local file through three network steps (upload target, storage PUT, ingest) and turns
 * each way they can end into an ImportDone. import_file_impl drives the sequence; the target it
 * receives supplies the job id, the signed URL and the MIME type that the later steps use. The
 * operation is asked again around each step, and its cancel flag reaches into the running PUT. A
 * failed read or PUT does not stop the sequence: it is kept as a flag that counts only when no
 * ingest attempt gives a clear answer.
 */
#include "core/cloud_import/import_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud_import/import_types.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {

namespace fs = std::filesystem;
using cloud::SweepError;

namespace {

// The calls to the service take chrono durations, the storage request plain milliseconds, hence
// the two kinds of constants.
constexpr std::chrono::seconds kTargetTimeout{30};
constexpr std::chrono::seconds kIngestTimeout{60};
constexpr long kStorageConnectMs = 15000;
constexpr long kStorageWholeMs = 1800000;  // 30 minutes

// `job` stays empty until the service has given a target; from then on it must be passed, so that
// the caller can tie the failure to the job.
ImportDone failed(SweepError error, std::optional<std::string> job = std::nullopt) {
  return ImportDone{Outcome::Fail, std::move(job), std::move(error)};
}

SweepError cloud_disabled() {
  return SweepError::make(0, "cloud_disabled", cloud::text::kCloudDisabled);
}

// A null operation counts as admitted, which lets an import run without the Cloud switch.
bool still_admitted(const cloud::Operation* operation) {
  return operation == nullptr || operation->check().has_value();
}

// At most `limit` + 1 bytes of the file, following links as the metadata read did; nothing
// when it cannot be opened or read, or when it holds more than `limit` bytes.
std::optional<std::string> read_up_to(const fs::path& path, std::uint64_t limit) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  // The buffer starts at the file's size and one byte more (to see that it grew), and grows
  // only if the file does: a buffer of the whole limit would hold 50 MiB of memory for every
  // small file of a drop while its upload runs.
  const std::size_t most = static_cast<std::size_t>(limit) + 1;
  struct stat info {};
  std::size_t first = most;
  // For a file of 8 bytes the buffer gets 9: the first read fills 8, the second asks for 1 more,
  // gets 0 and ends the loop without growing. If fstat fails, the buffer starts at its full size.
  if (::fstat(fd, &info) == 0 && info.st_size >= 0)
    first = std::min(most, static_cast<std::size_t>(info.st_size) + 1);
  std::string bytes;
  bytes.resize(first);
  std::size_t filled = 0;
  for (;;) {
    // The buffer must have room before each read, because a read of zero bytes returns 0 and would
    // pass for the end of the file. Leaving at `most` means that limit + 1 bytes were read, which
    // the check after the loop rejects.
    if (filled == bytes.size()) {
      if (bytes.size() == most) break;
      bytes.resize(std::min(most, bytes.size() * 2));
    }
    const ssize_t n =
        retry_eintr([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > limit) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

// The stand-by flag for imports without an operation. It is static so that the returned reference
// stays valid, and const, so it is not set.
const cloud::CancelFlag& never_set() {
  static const cloud::CancelFlag flag;
  return flag;
}

}  // namespace

// The reader writes straight into `out`, so `out` is returned only after the read has succeeded.
// The 5 in the description counts the fields below and has to change with them.
Result<UploadTarget> read_upload_target(const strict::Node& node) {
  UploadTarget out;
  strict::StructReader reader("struct UploadTarget", "struct UploadTarget with 5 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("provider", strict::Presence::Required, strict::to(out.provider))
      .field("path", strict::Presence::Required, strict::to(out.path))
      .field("signedUrl", strict::Presence::Required, strict::to(out.signed_url))
      .field("mimeType", strict::Presence::Required, strict::to(out.mime_type))
      .field("jobId", strict::Presence::Required, strict::to(out.job_id));
  TRY_STATUS(reader.read(node));
  return out;
}

Json ImportDone::to_json() const {
  Json out = Json::object();
  out["outcome"] = outcome == Outcome::Ok ? "ok" : outcome == Outcome::Limited ? "limited" : "fail";
  if (job_id) out["jobId"] = *job_id;
  if (error) out["error"] = error->to_json();
  return out;
}

void sleep_pause(std::chrono::milliseconds how_long) { std::this_thread::sleep_for(how_long); }

HttpHeaders storage_headers(const UploadTarget& target) {
  HttpHeaders out{{"content-type", target.mime_type}};
  if (target.provider != "disk" && target.provider != "s3") {
    out.emplace_back("x-upsert", "false");
    out.emplace_back("cache-control", "max-age=3600");
  }
  return out;
}

Result<bool> send_to_storage(const cloud::CancelFlag& cancel, std::string bytes,
                             const UploadTarget& target) {
  HttpRequest request;
  request.method = "PUT";
  request.url = target.signed_url;
  request.headers.emplace_back("user-agent", cloud::text::kUserAgent);
  for (auto& header : storage_headers(target)) request.headers.push_back(std::move(header));
  // The signed URL is the only authorisation; no cloud credential goes to the storage.
  request.body = std::move(bytes);
  request.connect_timeout_ms = kStorageConnectMs;
  request.timeout_ms = kStorageWholeMs;
  // A redirect is not followed, so its 3xx status reaches the check at the end and counts as not
  // uploaded.
  request.follow_redirects = false;
  // The storage's answer body says nothing the import uses; it is dropped as it arrives.
  auto answer = cloud::cancellable(cancel, request, [](std::string_view) { return true; });
  // A cancelled transfer and a broken one both arrive without an answer; the flag tells them
  // apart.
  if (!answer) {
    if (cancel.is_set()) return fail(cloud::text::kCancelled);
    return fail(text::kUploadFailed);
  }
  return answer->status >= 200 && answer->status <= 299;
}

ImportDone import_file_impl(std::string_view base_url, std::string_view token, const fs::path& path,
                            std::string_view project_id,
                            const std::optional<std::string>& folder_id, const JobCallback& on_job,
                            const cloud::Operation* operation, const Pause& pause) {
  // The local checks run before the first request, so a file that cannot be imported creates no
  // job at the service.
  if (!still_admitted(operation)) return failed(cloud_disabled());

  const std::string name = file_name_text(path);
  const auto mime = mime_for(name);
  // The type is judged by name before the disk is touched: a missing file with an unknown
  // extension is reported as unsupported, not as unreadable.
  if (!mime) return failed(SweepError::make(0, "unsupported_type", text::kUnsupportedType));

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return failed(SweepError::make(0, "file_unreadable", text::kFileUnreadable));
  // This size goes into both requests, even if the file changes before it is read.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit_for(*mime)) return failed(SweepError::make(0, "too_large", text::kTooLarge));

  Json request = Json::object();
  request["fileName"] = name;
  request["mimeType"] = std::string(*mime);
  request["sizeBytes"] = size;
  request["folderId"] = folder_id ? Json(*folder_id) : Json(nullptr);
  request["projectId"] = std::string(project_id);
  auto target = cloud::device_call<UploadTarget>(base_url, token, "POST", "/api/import/upload-url",
                                                 request, kTargetTimeout, &read_upload_target);
  if (!target) {
    const SweepError& error = target.error();
    // Status and code must both match; a 403 with any other code is a plain failure.
    const bool limited = error.status == 403 && error.code == "limit_reached";
    return ImportDone{limited ? Outcome::Limited : Outcome::Fail, std::nullopt, error};
  }
  const std::string job = target->job_id;
  // Told before the next check, so the caller knows the job even when the import stops right here.
  if (on_job) on_job(job);
  if (!still_admitted(operation)) return failed(cloud_disabled(), job);

  // The service may name another type than the table's; its limit is the one that holds.
  // Whatever happens to the storage upload, only the ingest decides the outcome.
  bool uploaded = false;
  if (auto bytes = read_up_to(path, limit_for(target->mime_type))) {
    const cloud::CancelFlag& cancel = operation ? *operation->cancel() : never_set();
    auto sent = send_to_storage(cancel, std::move(*bytes), *target);
    // The first test asks whether the storage answered at all, the second whether with 2xx.
    uploaded = sent && *sent;
  }
  // A PUT stopped by the switch looks like a failed upload so far; this check makes it end as
  // cloud_disabled instead of going on to the ingest.
  if (!still_admitted(operation)) return failed(cloud_disabled(), job);

  Json ingest = Json::object();
  ingest["fileName"] = name;
  // The type the service named, which may differ from the one sent in the first request.
  ingest["mimeType"] = target->mime_type;
  ingest["sizeBytes"] = size;
  ingest["path"] = target->path;
  ingest["jobId"] = job;
  const std::chrono::milliseconds waits[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Asked on each round, since the Cloud may have been turned off during the pause.
    if (!still_admitted(operation)) return failed(cloud_disabled(), job);
    // A 404, or a 200 whose body cannot be read, ends the loop; a 503 or an error with status 0
    // leads to the next attempt.
    auto answer = cloud::device_call(base_url, token, "POST", "/api/import/from-upload", ingest,
                                     kIngestTimeout);
    // A refusal below 500 ends the import as it stands: the job list tells its state.
    if (answer || (answer.error().status >= 1 && answer.error().status <= 499))
      return ImportDone{Outcome::Ok, job, std::nullopt};
    // Three attempts have two waits; after the last one there is nothing to wait for.
    if (attempt < 2) pause(waits[attempt]);
  }
  // Reached when three attempts gave no clear answer. With the bytes in the storage the import
  // still counts as ok; without them it fails, and the job id goes along.
  if (uploaded) return ImportDone{Outcome::Ok, job, std::nullopt};
  return failed(SweepError::make(0, "upload_unfinished", text::kUploadUnfinished), job);
}

// Hands on the operation's address, so the operation must live until this call returns.
ImportDone import_file_guarded(const cloud::Operation& operation, std::string_view base_url,
                               std::string_view token, const fs::path& path,
                               std::string_view project_id,
                               const std::optional<std::string>& folder_id,
                               const JobCallback& on_job, const Pause& pause) {
  return import_file_impl(base_url, token, path, project_id, folder_id, on_job, &operation, pause);
}

}  // namespace tep_core::cloud_import
