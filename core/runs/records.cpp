#include "core/runs/records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/provenance/store.hpp"
#include "core/provenance/versions.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

namespace {

Result<RunArtifact> read_artifact(const strict::Node& node) {
  RunArtifact out;
  strict::StructReader reader("struct RunArtifact", "struct RunArtifact with 3 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("path", strict::Presence::Required, strict::to(out.path));
  reader.field("hash", strict::Presence::Optional, strict::to(out.hash));
  reader.field("size", strict::Presence::Required, strict::to(out.size));
  TRY_STATUS(reader.read(node));
  return out;
}

// An array of artifacts; null counts as absent, like the other optional members.
std::function<Status(const strict::Node&)> artifacts_into(std::vector<RunArtifact>& out) {
  return [&out](const strict::Node& node) -> Status {
    if (node.kind == strict::Kind::Null) return {};
    if (node.kind != strict::Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
    out.clear();
    for (const auto& element : node.elements) out.push_back(TRY(read_artifact(element)));
    return {};
  };
}

Json artifacts_json(const std::vector<RunArtifact>& list) {
  Json out = Json::array();
  for (const auto& artifact : list) out.push_back(to_json(artifact));
  return out;
}

}  // namespace

Json to_json(const RunArtifact& value) {
  Json out = Json::object();
  out["path"] = value.path;
  if (value.hash) out["hash"] = *value.hash;
  out["size"] = value.size;
  return out;
}

Json to_json(const RunRecord& value) {
  Json out = Json::object();
  out["runId"] = value.run_id;
  out["ts"] = value.ts;
  if (value.session_id) out["sessionId"] = *value.session_id;
  if (value.model) out["model"] = *value.model;
  out["command"] = value.command;
  if (value.surface) out["surface"] = *value.surface;
  if (value.host) out["host"] = *value.host;
  if (value.job_id) out["jobId"] = *value.job_id;
  if (value.remote_hardware) out["remoteHardware"] = *value.remote_hardware;
  out["status"] = value.status;
  if (value.wall_ms) out["wallMs"] = *value.wall_ms;
  out["code"] = artifacts_json(value.code);
  if (!value.inputs.empty()) out["inputs"] = artifacts_json(value.inputs);
  out["outputs"] = artifacts_json(value.outputs);
  if (value.log_hash) out["logHash"] = *value.log_hash;
  if (value.env) out["env"] = provenance::to_json(*value.env);
  return out;
}

std::string record_line(const RunRecord& value) { return json::to_line(to_json(value)); }

Result<RunRecord> read_run_record(const strict::Node& node) {
  // Only the object form is a record; the positional form belongs to requests.
  if (node.kind != strict::Kind::Object)
    return fail(strict::invalid_type(node, "struct RunRecord"));
  RunRecord out;
  strict::StructReader reader("struct RunRecord", "struct RunRecord with 16 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("runId", strict::Presence::Required, strict::to(out.run_id));
  reader.field("ts", strict::Presence::Required, strict::to(out.ts));
  reader.field("sessionId", strict::Presence::Optional, strict::to(out.session_id));
  reader.field("model", strict::Presence::Optional, strict::to(out.model));
  reader.field("command", strict::Presence::Required, strict::to(out.command));
  reader.field("surface", strict::Presence::Optional, strict::to(out.surface));
  reader.field("host", strict::Presence::Optional, strict::to(out.host));
  reader.field("jobId", strict::Presence::Optional, strict::to(out.job_id));
  reader.field("remoteHardware", strict::Presence::Optional, strict::to(out.remote_hardware));
  reader.field("status", strict::Presence::Required, strict::to(out.status));
  reader.field("wallMs", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    if (n.kind == strict::Kind::Null) return {};
    out.wall_ms = TRY(strict::read_u64(n));
    return {};
  });
  reader.field("code", strict::Presence::Optional, artifacts_into(out.code));
  reader.field("inputs", strict::Presence::Optional, artifacts_into(out.inputs));
  reader.field("outputs", strict::Presence::Optional, artifacts_into(out.outputs));
  reader.field("logHash", strict::Presence::Optional, strict::to(out.log_hash));
  reader.field("env", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    if (n.kind == strict::Kind::Null) return {};
    out.env = TRY(provenance::read_env_info(n));
    return {};
  });
  TRY_STATUS(reader.read(node));
  return out;
}

Result<RunRecord> read_run_record(std::string_view line) {
  strict::Node node = TRY(strict::parse(line));
  return read_run_record(node);
}

Status append_run(const fs::path& workspace, const RunRecord& record) {
  fs::path file = TRY(provenance::store_path(workspace, "runs.jsonl"));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("runs dir failed: " + os_error_text(ec));
  // One helper appends to every record file: it writes a line feed first when an earlier
  // append was cut short, so a torn line never swallows this record.
  return provenance::append_lines(file, record_line(record), "runs");
}

std::string saved_log_text(std::string_view log) {
  if (log.size() <= kLogLimit) return std::string(log);
  std::size_t cut = kLogLimit;
  while (cut > 0 && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) --cut;
  std::string out(log.substr(0, cut));
  out.append(provenance::kTruncationMark);
  return out;
}

std::optional<std::string> save_log(const fs::path& workspace, std::string_view log) {
  std::string text = saved_log_text(log);
  std::string hash = provenance::content_hash(text);
  auto path = provenance::store_path(workspace, "logs/" + hash + ".txt");
  if (!path) return std::nullopt;
  int fd = retry_eintr([&] {
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  });
  // A log of the same text was saved before: logs are named by their content.
  if (fd < 0) return errno == EEXIST ? std::optional<std::string>(hash) : std::nullopt;
  UniqueFd owned(fd);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, rest.data(), rest.size()); });
    if (n <= 0) {
      // A half-written log would be taken for the whole one by the next run with the same
      // text, so it goes.
      ::unlink(path->c_str());
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return hash;
}

std::vector<RunRecord> read_run_file(const fs::path& file) {
  std::vector<RunRecord> out;
  for (const std::string& line : provenance::read_lines(file))
    if (auto record = read_run_record(line)) out.push_back(std::move(*record));
  return out;
}

}  // namespace tep_core::runs
