/*
 * Writes environment records as JSON and reads them back from strict nodes. The package and
 * hardware records have their own writer and reader, which the EnvInfo pair calls for its nested
 * members, so a key name has to stay the same on both sides. A reader registers one handler per
 * field, fills a local value when read runs, and returns it only if that succeeds; bad input gives
 * an error, not a half-filled record.
 */
#include "core/provenance/env_info.hpp"

#include <limits>

namespace tep_core::provenance {

namespace {

// The processor names the records use for this build.
constexpr std::string_view kPlatform =
#if defined(__x86_64__)
    "linux-x86_64";
#elif defined(__aarch64__)
    "linux-aarch64";
#else
    "linux-unknown";
#endif

// Reads 64 bits first and then checks the range, so 4294967296 is an error instead of wrapping to
// 0. On failure out keeps its old value.
Status read_u32(std::uint32_t& out, const strict::Node& node) {
  std::uint64_t wide = TRY(strict::read_u64(node));
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(strict::invalid_value(node, "u32"));
  }
  out = static_cast<std::uint32_t>(wide);
  return {};
}

// Null clears the value. Going through a local means a failed read leaves out untouched.
Status read_optional_u32(std::optional<std::uint32_t>& out, const strict::Node& node) {
  if (node.kind == strict::Kind::Null) {
    out.reset();
    return {};
  }
  std::uint32_t value = 0;
  TRY_STATUS(read_u32(value, node));
  out = value;
  return {};
}

}  // namespace

std::string_view platform_text() { return kPlatform; }

Json to_json(const PackageSnapshot& value) {
  Json out = Json::object();
  out["count"] = value.count;
  out["hash"] = value.hash;
  return out;
}

// Tests whether a value is present, not whether it is zero: 0 cores is still written. With nothing
// set the result is an empty object.
Json to_json(const HardwareInfo& value) {
  Json out = Json::object();
  if (value.cpu) out["cpu"] = *value.cpu;
  if (value.cores) out["cores"] = *value.cores;
  if (value.mem_gb) out["memGb"] = *value.mem_gb;
  if (!value.gpu.empty()) out["gpu"] = value.gpu;
  if (value.accelerator) out["accelerator"] = *value.accelerator;
  return out;
}

Json to_json(const EnvInfo& value) {
  Json out = Json::object();
  if (value.python) out["python"] = *value.python;
  out["platform"] = value.platform;
  out["app"] = value.app;
  if (value.packages) out["packages"] = to_json(*value.packages);
  // Hardware that is present but has nothing set is written as {}, which stays distinct from no
  // hardware key at all.
  if (value.hardware) out["hardware"] = to_json(*value.hardware);
  return out;
}

Result<PackageSnapshot> read_package_snapshot(const strict::Node& node) {
  PackageSnapshot out;
  strict::StructReader reader("struct PackageSnapshot", "struct PackageSnapshot with 2 elements",
                              strict::UnknownMembers::Ignore);
  // The handlers hold out by reference and run inside read, so out has to be declared before them
  // and outlive that call.
  reader.field("count", strict::Presence::Required,
               [&](const strict::Node& n) { return read_u32(out.count, n); });
  reader.field("hash", strict::Presence::Required, strict::to(out.hash));
  TRY_STATUS(reader.read(node));
  return out;
}

Result<HardwareInfo> read_hardware_info(const strict::Node& node) {
  HardwareInfo out;
  strict::StructReader reader("struct HardwareInfo", "struct HardwareInfo with 5 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("cpu", strict::Presence::Defaulted, strict::to(out.cpu));
  reader.field("cores", strict::Presence::Defaulted,
               [&](const strict::Node& n) { return read_optional_u32(out.cores, n); });
  reader.field("memGb", strict::Presence::Defaulted,
               [&](const strict::Node& n) { return read_optional_u32(out.mem_gb, n); });
  reader.field("gpu", strict::Presence::Defaulted, [&](const strict::Node& n) -> Status {
    // Null reads as an empty list, and to_json leaves an empty list out, so a null gpu is gone
    // after a round trip.
    if (n.kind == strict::Kind::Null) {
      out.gpu.clear();
      return {};
    }
    out.gpu = TRY(strict::read_string_list(n));
    return {};
  });
  reader.field("accelerator", strict::Presence::Defaulted, strict::to(out.accelerator));
  TRY_STATUS(reader.read(node));
  return out;
}

Result<EnvInfo> read_env_info(const strict::Node& node) {
  EnvInfo out;
  strict::StructReader reader("struct EnvInfo", "struct EnvInfo with 5 elements",
                              strict::UnknownMembers::Ignore);
  reader.field("python", strict::Presence::Optional, strict::to(out.python));
  reader.field("platform", strict::Presence::Required, strict::to(out.platform));
  reader.field("app", strict::Presence::Required, strict::to(out.app));
  reader.field("packages", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    // Null leaves the optional unset, as a missing key does; passing it on would ask for the
    // required count and hash. An error in a nested record fails the whole read.
    if (n.kind == strict::Kind::Null) return {};
    out.packages = TRY(read_package_snapshot(n));
    return {};
  });
  reader.field("hardware", strict::Presence::Optional, [&](const strict::Node& n) -> Status {
    if (n.kind == strict::Kind::Null) return {};
    out.hardware = TRY(read_hardware_info(n));
    return {};
  });
  TRY_STATUS(reader.read(node));
  return out;
}

// The view is copied into a string first, so the result owns its text: "ab12" gives "ab12.txt".
std::string lockfile_name(std::string_view hash) { return std::string(hash) + ".txt"; }

}  // namespace tep_core::provenance
