#pragma once
// The environment a run or a file version was produced in: the interpreter's version, a
// pointer to its package list, the platform, the application's version and the machine.
// Run records and provenance records carry it as their `env` member.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::provenance {

// The operating system and processor of this build, the same in every record.
std::string_view platform_text();

// The installed packages of an interpreter: how many non-blank lines its lockfile holds
// and the content hash that names the lockfile.
struct PackageSnapshot {
  std::uint32_t count = 0;
  std::string hash;
  bool operator==(const PackageSnapshot&) const = default;
};

struct HardwareInfo {
  std::optional<std::string> cpu;
  std::optional<std::uint32_t> cores;
  std::optional<std::uint32_t> mem_gb;  // whole GiB, rounded down; 0 is written
  std::vector<std::string> gpu;         // left out when empty
  std::optional<std::string> accelerator;
  bool operator==(const HardwareInfo&) const = default;
};

struct EnvInfo {
  std::optional<std::string> python{};
  std::string platform;
  std::string app;
  std::optional<PackageSnapshot> packages{};
  std::optional<HardwareInfo> hardware{};
  bool operator==(const EnvInfo&) const = default;
};

// The JSON objects, keys in declared order, absent members left out.
Json to_json(const PackageSnapshot& value);
Json to_json(const HardwareInfo& value);
Json to_json(const EnvInfo& value);

// The readers: unknown members are ignored, a repeated or missing required member is
// refused with the strict reader's sentence, and a value of the wrong shape is refused
// naming "struct EnvInfo", "struct HardwareInfo" or "struct PackageSnapshot".
[[nodiscard]] Result<PackageSnapshot> read_package_snapshot(const strict::Node& node);
[[nodiscard]] Result<HardwareInfo> read_hardware_info(const strict::Node& node);
[[nodiscard]] Result<EnvInfo> read_env_info(const strict::Node& node);

// The lockfile's file name inside `.tepwork/env`: the hash followed by ".txt".
std::string lockfile_name(std::string_view hash);

}  // namespace tep_core::provenance
