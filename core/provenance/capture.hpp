#pragma once
// Environment capture: the interpreter a run used (found in its command, else the shared
// choice), its version and package freeze (saved as a lockfile in the workspace), the
// platform, the application's version and the machine's hardware.
//
// The interpreter probes are cached per interpreter text and the hardware once, for the
// life of the process. Every child is bounded in time (10 s for "--version", 120 s for
// the freeze): a probe that does not end is killed with its process group and counts as
// an interpreter that could not be started, so a hanging pip never blocks a recording.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/provenance/env_info.hpp"

namespace tep_core::provenance {

inline constexpr std::chrono::milliseconds kVersionProbeLimit{10'000};
inline constexpr std::chrono::milliseconds kFreezeProbeLimit{120'000};

// Never fails: what cannot be found is left out. Blocks while children run.
EnvInfo capture_env(const std::filesystem::path& workspace, std::string_view app,
                    const std::optional<std::string>& command,
                    const std::optional<std::string>& python);

// The outcomes of the interpreter search in a command text.
struct InterpreterFound {
  std::string path;
};
struct InterpreterMissing {};  // a Python path was named but is not an existing file
struct NoInterpreter {};
using InterpreterSearch = std::variant<InterpreterFound, InterpreterMissing, NoInterpreter>;

InterpreterSearch python_in_command(std::string_view command,
                                    const std::filesystem::path& workspace);

// The cached probes.
std::optional<std::string> python_version(const std::string& interpreter);
std::optional<std::string> pip_freeze(const std::string& interpreter);

// The probes themselves, with their time limit (tests pass a short one).
std::optional<std::string> probe_python_version(const std::string& interpreter,
                                                std::chrono::milliseconds limit);
std::optional<std::string> probe_pip_freeze(const std::string& interpreter,
                                            std::chrono::milliseconds limit);

// The package snapshot of a freeze text, its lockfile written (through a temporary sibling
// and a rename) when none exists yet; nothing when the lockfile could not be written.
std::optional<PackageSnapshot> save_lockfile(const std::filesystem::path& workspace,
                                             const std::string& freeze);

// What the hardware probe reads; the Linux readers by default, injected text in tests.
struct HardwareSources {
  // The processors the process may use.
  std::function<std::optional<std::uint32_t>()> cores;
  // The text of /proc/cpuinfo.
  std::function<std::optional<std::string>()> cpuinfo;
  // The physical memory in bytes, as decimal text.
  std::function<std::optional<std::string>()> memory_bytes;
};
HardwareSources linux_hardware_sources();

// The cached hardware description (probed once per process).
HardwareInfo hardware_info();
// The probe: cores, the first "model name" of cpuinfo, the memory in whole GiB, and the
// GPU names of `nvidia-smi` (run by name on the process's PATH).
HardwareInfo probe_hardware(const HardwareSources& sources = linux_hardware_sources());

// A memory size text ("+" and digits only) in whole GiB.
std::optional<std::uint32_t> mem_gb_from_text(std::string_view text);

}  // namespace tep_core::provenance
