/*
 * Turns run records into JSON lines and back, and stores records and log texts in the workspace.
 * Writing goes from the struct through to_json to one line that is appended to runs.jsonl. Reading
 * tries a direct scan of the line first and falls back to a parsed document whenever that scan is
 * unsure, so the fallback alone decides which error is reported. The writer and both readers spell
 * the same member names, so a new member has to be added to all three. Logs are kept apart from
 * the records, in files named by the hash of their text.
 */
#include "core/runs/records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_scanner.hpp"
#include "core/base/text.hpp"
#include "core/provenance/store.hpp"
#include "core/provenance/versions.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

namespace {

// A missing path or size is an error, while a missing hash is allowed because files can be
// recorded without one. Unknown members are ignored, so lines with extra members stay readable.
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
  // The returned function keeps a reference to the list, so the list must outlive the reader that
  // calls it. A bad element ends the reading with its error and leaves the earlier elements in
  // place; read_run_record then returns that error and not the partly filled record.
  return [&out](const strict::Node& node) -> Status {
    if (node.kind == strict::Kind::Null) return {};
    if (node.kind != strict::Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
    out.clear();
    for (const auto& element : node.elements) out.push_back(TRY(read_artifact(element)));
    return {};
  };
}

// The direct reading of a record's parts: each answers false where the scanner gives up or
// the value is one the document road would refuse or read another way (the array form of a
// struct, a repeated member, a missing one), and that road then reads the whole line.

bool optional_text(strict::Scanner& in, std::optional<std::string>& out) {
  // Null leaves the value unset. It cannot hold an earlier one, because direct_members refuses a
  // repeated member. A failed read may leave a partial string behind, which does no harm since the
  // whole record is then dropped.
  if (in.null()) return true;
  return in.string(out.emplace());
}

// Reads into 64 bits first so that a number too large is noticed and not wrapped: 4'294'967'296
// gives up here, where a plain cast would have stored 0.
bool optional_u32(strict::Scanner& in, std::optional<std::uint32_t>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  std::uint64_t wide = 0;
  if (!in.u64(wide) || wide > std::numeric_limits<std::uint32_t>::max()) return in.give_up();
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// The members of an object, each read by `read(k)` with `k` its place in `names` (which is
// also its bit in `required`); members of other names are skipped.
template <std::size_t N, class Read>
bool direct_members(strict::Scanner& in, const std::array<std::string_view, N>& names,
                    unsigned required, Read read) {
  // Each name has one bit in `seen`, so a list may hold no more names than an unsigned has bits;
  // the longest one here has 16.
  if (!in.begin_object()) return false;
  unsigned seen = 0;
  std::size_t next = 0;
  std::string_view key;
  while (in.member(key)) {
    // Lines this system writes hold the members in the order of `names`: the one after the
    // last is looked at first.
    std::size_t k = next;
    // Say ts at place 1 was read last and the key is now command: place 2 holds sessionId, so the
    // search starts over from 0, finds 4, and the next guess is 5. The range check comes first
    // because the guess can lie past the end of the list.
    if (k >= N || names[k] != key) {
      k = 0;
      while (k < N && names[k] != key) ++k;
    }
    // Set before the unknown-name check, so after a skipped member the guess is N + 1 and the next
    // key is searched from the start.
    next = k + 1;
    if (k == N) {
      if (!in.skip()) return false;
      continue;
    }
    // A repeated member is left to the document road, so this reader need not choose which of the
    // two values counts.
    if (seen & (1u << k)) return in.give_up();
    seen |= 1u << k;
    if (!read(k)) return in.give_up();
  }
  // The loop ends at the closing brace but also when the scanner fails, and ok() tells these
  // apart. With the mask 0b101, an object that gave only bits 0 and 1 is refused because bit 2 is
  // missing.
  return in.ok() && (seen & required) == required;
}

// Null leaves the list empty, just as artifacts_into does on the document road.
bool direct_artifacts(strict::Scanner& in, std::vector<RunArtifact>& out) {
  if (in.null()) return true;
  static constexpr std::array<std::string_view, 3> kNames{"path", "hash", "size"};
  if (!in.begin_array()) return false;
  while (in.element()) {
    RunArtifact& artifact = out.emplace_back();
    // Bits 0 and 2 make path and size required and leave hash optional, the same rule as in
    // read_artifact.
    bool read = direct_members(in, kNames, 0b101, [&](std::size_t k) {
      switch (k) {
        case 0:
          return in.string(artifact.path);
        case 1:
          return optional_text(in, artifact.hash);
        default:
          return in.u64(artifact.size);
      }
    });
    if (!read) return in.give_up();
  }
  return in.ok();
}

bool direct_packages(strict::Scanner& in, std::optional<provenance::PackageSnapshot>& out) {
  if (in.null()) return true;
  // Created before its members are read, so a failure leaves it half filled. That is never seen,
  // because the failure goes up through direct_members and the record is dropped.
  provenance::PackageSnapshot& packages = out.emplace();
  static constexpr std::array<std::string_view, 2> kNames{"count", "hash"};
  return direct_members(in, kNames, 0b11, [&](std::size_t k) {
    if (k == 1) return in.string(packages.hash);
    // The count is required: null is refused.
    std::optional<std::uint32_t> count;
    // Null has to be caught first: optional_u32 accepts it and leaves `count` empty, and the
    // dereference below needs a value.
    if (in.null() || !optional_u32(in, count)) return false;
    packages.count = *count;
    return true;
  });
}

// No member is required, so an empty object gives a HardwareInfo with nothing set, which differs
// from null or an absent member, where there is none at all.
bool direct_hardware(strict::Scanner& in, std::optional<provenance::HardwareInfo>& out) {
  if (in.null()) return true;
  provenance::HardwareInfo& hardware = out.emplace();
  static constexpr std::array<std::string_view, 5> kNames{"cpu", "cores", "memGb", "gpu",
                                                          "accelerator"};
  return direct_members(in, kNames, 0, [&](std::size_t k) {
    switch (k) {
      case 0:
        return optional_text(in, hardware.cpu);
      case 1:
        return optional_u32(in, hardware.cores);
      case 2:
        return optional_u32(in, hardware.mem_gb);
      case 3:
        // A null list of gpu names is read as an empty one, not as a failure.
        if (in.null()) return true;
        if (!in.begin_array()) return false;
        while (in.element()) {
          if (!in.string(hardware.gpu.emplace_back())) return false;
        }
        // Separates the end of the array from a scanner failure, since both end the loop.
        return in.ok();
      default:
        return optional_text(in, hardware.accelerator);
    }
  });
}

// The mask 0b110 requires platform and app. The python, packages and hardware members may be
// missing or null.
bool direct_env(strict::Scanner& in, std::optional<provenance::EnvInfo>& out) {
  if (in.null()) return true;
  provenance::EnvInfo& env = out.emplace();
  static constexpr std::array<std::string_view, 5> kNames{"python", "platform", "app", "packages",
                                                          "hardware"};
  return direct_members(in, kNames, 0b110, [&](std::size_t k) {
    switch (k) {
      case 0:
        return optional_text(in, env.python);
      case 1:
        return in.string(env.platform);
      case 2:
        return in.string(env.app);
      case 3:
        return direct_packages(in, env.packages);
      default:
        return direct_hardware(in, env.hardware);
    }
  });
}

// Gives an empty array for an empty list, so a caller that wants the member left out has to test
// for that itself.
Json artifacts_json(const std::vector<RunArtifact>& list) {
  Json out = Json::array();
  for (const auto& artifact : list) out.push_back(to_json(artifact));
  return out;
}

}  // namespace

Json to_json(const RunArtifact& value) {
  Json out = Json::object();
  out["path"] = value.path;
  // Leaves the member out when there is no hash; a file too large to hash is still recorded with
  // its path and size.
  if (value.hash) out["hash"] = *value.hash;
  out["size"] = value.size;
  return out;
}

// Adds the members in the order of kNames in read_run_record_directly, so that reader's first
// guess is usually right. Another order would still be read, only with more searching.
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
  // Empty inputs are left out, while code and outputs are written even when empty. The readers
  // take all three as optional, so either form comes back as an empty list.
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
  // The handlers below fill this record through references while the reader runs, and it is
  // returned only when the whole object was accepted.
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
  // A null wallMs counts as absent, and any other value must be read as an unsigned 64-bit number
  // or the record is refused.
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

// An empty answer means only that this road did not settle the line, not that the line is wrong.
// The caller must then try the document road.
std::optional<RunRecord> read_run_record_directly(std::string_view line) {
  // The place of a name here is also its case number in the switch and its bit in kRequired:
  // status is at 9, so it is read by case 9 and required by 1u << 9. Inserting a name in the
  // middle shifts all that follow.
  static constexpr std::array<std::string_view, 16> kNames{
      "runId",          "ts",     "sessionId", "model", "command", "surface", "host",    "jobId",
      "remoteHardware", "status", "wallMs",    "code",  "inputs",  "outputs", "logHash", "env"};
  // runId, ts, command and status.
  constexpr unsigned kRequired = 1u << 0 | 1u << 1 | 1u << 4 | 1u << 9;
  strict::Scanner in(line);
  RunRecord out;
  bool read = direct_members(in, kNames, kRequired, [&](std::size_t k) {
    switch (k) {
      case 0:
        return in.string(out.run_id);
      case 1:
        return in.u64(out.ts);
      case 2:
        return optional_text(in, out.session_id);
      case 3:
        return optional_text(in, out.model);
      case 4:
        return in.string(out.command);
      case 5:
        return optional_text(in, out.surface);
      case 6:
        return optional_text(in, out.host);
      case 7:
        return optional_text(in, out.job_id);
      case 8:
        return optional_text(in, out.remote_hardware);
      case 9:
        return in.string(out.status);
      case 10:
        // Handled before emplace, so that null leaves wall_ms unset and does not turn into a zero
        // duration.
        if (in.null()) return true;
        return in.u64(out.wall_ms.emplace());
      case 11:
        return direct_artifacts(in, out.code);
      case 12:
        return direct_artifacts(in, out.inputs);
      case 13:
        return direct_artifacts(in, out.outputs);
      case 14:
        return optional_text(in, out.log_hash);
      default:
        return direct_env(in, out.env);
    }
  });
  // The line must hold one object and nothing more. Anything left after the closing brace sends it
  // to the document road.
  if (!read || !in.at_end()) return std::nullopt;
  return out;
}

Result<RunRecord> read_run_record(std::string_view line) {
  // Nearly every line is a record this system wrote, which the direct reading takes whole;
  // the document road reads the rest, and says what is wrong with a line that is no record.
  if (auto record = read_run_record_directly(line)) return std::move(*record);
  // A line without a status, for example, fails the direct reading's mask and is parsed again
  // here, where the missing member becomes an error the caller can show.
  strict::Node node = TRY(strict::parse(line));
  return read_run_record(node);
}

// The path is settled before anything is created, so a workspace refused by store_path gets no
// folder from this call. A folder that already exists is no error.
Status append_run(const fs::path& workspace, const RunRecord& record) {
  fs::path file = TRY(provenance::store_path(workspace, "runs.jsonl"));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("runs dir failed: " + os_error_text(ec));
  // One helper appends to every record file: it writes a line feed first when an earlier
  // append was cut short, so a torn line never swallows this record.
  return provenance::append_lines(file, record_line(record), "runs");
}

// The result can be longer than kLogLimit, because the truncation mark is added after the cut. A
// log of exactly the limit is kept whole.
std::string saved_log_text(std::string_view log) {
  if (log.size() <= kLogLimit) return std::string(log);
  // Moves back while the first dropped byte is a UTF-8 continuation byte, so no character is
  // split. If a two-byte character starts at kLogLimit - 1, its second byte sits at the cut; the
  // cut moves back by one and the character is dropped whole.
  std::size_t cut = kLogLimit;
  while (cut > 0 && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) --cut;
  std::string out(log.substr(0, cut));
  out.append(provenance::kTruncationMark);
  return out;
}

// Returns the hash that names the log, or nothing on any failure and without a reason. The hash
// covers the text after cutting, so two logs of equal length that differ only beyond the cut share
// one file.
std::optional<std::string> save_log(const fs::path& workspace, std::string_view log) {
  std::string text = saved_log_text(log);
  std::string hash = provenance::content_hash(text);
  auto path = provenance::store_path(workspace, "logs/" + hash + ".txt");
  if (!path) return std::nullopt;
  // O_EXCL makes creation the test for an earlier copy: an existing file is never opened or
  // overwritten, and of two writers with the same text only one creates it. The loser gets EEXIST
  // and answers with the same hash.
  int fd = retry_eintr([&] {
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  });
  // A log of the same text was saved before: logs are named by their content.
  if (fd < 0) return errno == EEXIST ? std::optional<std::string>(hash) : std::nullopt;
  // Closes the descriptor on each return below, including the failure paths.
  UniqueFd owned(fd);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, rest.data(), rest.size()); });
    // A write may take only part of the text, so the loop goes on with the rest. Zero bytes count
    // as failure too, since the loop would otherwise never end.
    if (n <= 0) {
      // A half-written log would be taken for the whole one by the next run with the same
      // text, so it goes.
      ::unlink(path->c_str());
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The hash is handed out only once the text has been flushed to storage. If that fails the file
  // is removed, because a later run with the same text would otherwise accept it through EEXIST.
  if (::fsync(fd) != 0) {
    ::unlink(path->c_str());
    return std::nullopt;
  }
  return hash;
}

// A line that cannot be read as a record is passed over without a message, so one damaged line
// does not cost the others. The records keep the order of the file.
std::vector<RunRecord> read_run_file(const fs::path& file) {
  std::vector<RunRecord> out;
  for (const std::string& line : provenance::read_lines(file))
    if (auto record = read_run_record(line)) out.push_back(std::move(*record));
  return out;
}

}  // namespace tep_core::runs
