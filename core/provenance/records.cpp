/*
 * Turns version history records into single JSON lines and back, and works out where the copy of a
 * version is stored. Writing runs from record_line through the to_json overloads. Reading runs
 * from read_all to read_record, which binds JSON keys to the members of a local record and returns
 * it only when the whole line was accepted. A bad nested snapshot or environment therefore refuses
 * its whole line, which read_all drops before going on. Writer and reader each spell out the key
 * names, so a key must be changed in both.
 */
#include "core/provenance/records.hpp"

#include <limits>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/provenance/store.hpp"

namespace tep_core::provenance {

namespace {

Result<VersionSnapshot> read_snapshot(const strict::Node& node) {
  VersionSnapshot out;
  strict::StructReader reader("struct VersionSnapshot", "struct VersionSnapshot with 3 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("path", strict::Presence::Required, strict::to(out.path));
  reader.field("size", strict::Presence::Required, strict::to(out.size));
  reader.field("hash", strict::Presence::Required, strict::to(out.hash));
  TRY_STATUS(reader.read(node));
  return out;
}

}  // namespace

Json to_json(const VersionSnapshot& value) {
  Json out = Json::object();
  out["path"] = value.path;
  out["size"] = value.size;
  out["hash"] = value.hash;
  return out;
}

// The order of the assignments is the key order of the stored line, which the tests compare byte
// for byte. The tests on optional members ask for presence, not content: an empty string that is
// set is still written.
Json to_json(const ProvenanceRecord& value) {
  Json out = Json::object();
  out["path"] = value.path;
  out["version"] = value.version;
  out["ts"] = value.ts;
  out["tool"] = value.tool;
  if (value.session_id) out["sessionId"] = *value.session_id;
  if (value.model) out["model"] = *value.model;
  if (value.content) out["content"] = *value.content;
  if (value.diff) out["diff"] = *value.diff;
  if (value.log) out["log"] = *value.log;
  if (value.env) out["env"] = to_json(*value.env);
  if (value.run_id) out["runId"] = *value.run_id;
  if (value.snapshot) out["snapshot"] = to_json(*value.snapshot);
  return out;
}

std::string record_line(const ProvenanceRecord& value) { return json::to_line(to_json(value)); }

Result<ProvenanceRecord> read_record(std::string_view line) {
  strict::Node node = TRY(strict::parse(line));
  ProvenanceRecord out;
  strict::StructReader reader("struct ProvenanceRecord", "struct ProvenanceRecord with 12 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("path", strict::Presence::Required, strict::to(out.path));
  reader.field("version", strict::Presence::Required, [&](const strict::Node& n) -> Status {
    std::uint64_t wide = TRY(strict::read_u64(n));
    // Read wide first so that a number too big for the member is refused rather than cut by the
    // cast: 4294967295 is kept, while 4294967296 would otherwise become 0.
    if (wide > std::numeric_limits<std::uint32_t>::max()) {
      return fail(strict::invalid_value(n, "u32"));
    }
    out.version = static_cast<std::uint32_t>(wide);
    return {};
  });
  reader.field("ts", strict::Presence::Required, strict::to(out.ts));
  reader.field("tool", strict::Presence::Required, strict::to(out.tool));
  reader.field("sessionId", strict::Presence::Optional, strict::to(out.session_id));
  reader.field("model", strict::Presence::Optional, strict::to(out.model));
  reader.field("content", strict::Presence::Optional, strict::to(out.content));
  reader.field("diff", strict::Presence::Optional, strict::to(out.diff));
  reader.field("log", strict::Presence::Optional, strict::to(out.log));
  reader.field("env", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    // A null leaves the member empty, just as a missing key does, so writing the record again
    // drops the key.
    if (n.kind == strict::Kind::Null) return {};
    out.env = TRY(read_env_info(n));
    return {};
  });
  reader.field("runId", strict::Presence::Optional, strict::to(out.run_id));
  reader.field("snapshot", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    if (n.kind == strict::Kind::Null) return {};
    out.snapshot = TRY(read_snapshot(n));
    return {};
  });
  // Only the object form is a record line.
  if (node.kind != strict::Kind::Object) {
    return fail(strict::invalid_type(node, "struct ProvenanceRecord"));
  }
  TRY_STATUS(reader.read(node));
  return out;
}

std::string snapshot_rel(std::string_view path, std::uint32_t version) {
  std::string out = ".tepwork/versions/";
  std::size_t dot = path.rfind('.');
  // A dot counts as the start of an extension only after the last separator and not at index 0.
  // For "results/table.csv" and version 3 the dot is at 13, giving "results/table" + ".v3." +
  // "csv". In "data.d/run" the text after the dot holds a slash, so the suffix goes at the end.
  if (dot != std::string_view::npos && dot != 0 &&
      path.substr(dot + 1).find_first_of("/\\") == std::string_view::npos) {
    out.append(path.substr(0, dot));
    out += ".v" + std::to_string(version) + ".";
    out.append(path.substr(dot + 1));
  } else {
    out.append(path);
    out += ".v" + std::to_string(version);
  }
  return out;
}

std::vector<ProvenanceRecord> read_all(const std::filesystem::path& file) {
  std::vector<ProvenanceRecord> out;
  for (const std::string& line : read_lines(file))
    if (auto record = read_record(line)) out.push_back(std::move(*record));
  return out;
}

}  // namespace tep_core::provenance
