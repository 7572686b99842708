#pragma once
// Short non-interactive commands on a compute machine over ssh: the probe of its system,
// the user's Slurm jobs and the cancellation of one job. Every command goes through
// `run_ssh`, which runs ssh in batch mode (it never prompts) with the managed
// configuration, so it rides a master that an interactive sign-in opened.
//
// A remote command is bounded: after `kRemoteTimeout` ssh is killed with its process group
// and the call answers a sentence that says so, and at most `kOutputLimit` bytes of each
// output stream are kept (the beginning of the standard output, the end of the error
// output, whose last line is what callers show).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/compute/machines.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

inline constexpr std::chrono::seconds kRemoteTimeout{120};
inline constexpr std::size_t kOutputLimit = 4 * 1024 * 1024;

// What ssh left: both streams as UTF-8 (invalid sequences replaced) and the exit status,
// -1 when a signal ended it.
struct SshOutput {
  std::string stdout_text;
  std::string stderr_text;
  int status = -1;
};

// Runs `remote_command` on `host`. Fails with "invalid host" (nothing started), "ssh failed
// to run: {reason}", or, past `timeout`, "the command on {host} did not finish within {n}
// seconds and was stopped".
[[nodiscard]] Result<SshOutput> run_ssh(const env::Env& env, const std::string& host,
                                        const std::string& remote_command,
                                        std::chrono::milliseconds timeout = kRemoteTimeout);

// The one-line probe script (534 bytes): key-value lines OS, CORES, LOAD, MEMTOTAL,
// MEMAVAIL, DISKTOTAL, DISKFREE, SLURM and one GPU line per GPU.
extern const std::string_view kProbeScript;

struct GpuInfo {
  std::string name;
  std::uint64_t mem_total_mib = 0;
  std::uint64_t mem_used_mib = 0;
  std::uint32_t util_pct = 0;
  bool operator==(const GpuInfo&) const = default;
};

struct ComputeProbe {
  bool reachable = false;
  std::optional<std::string> message;
  bool needs_sign_in = false;
  std::optional<std::string> os;
  std::optional<std::uint32_t> cores;
  std::optional<float> load1;
  std::optional<std::uint64_t> mem_total_bytes;
  std::optional<std::uint64_t> mem_avail_bytes;
  std::optional<std::uint64_t> disk_total_bytes;
  std::optional<std::uint64_t> disk_free_bytes;
  std::vector<GpuInfo> gpus;
  std::optional<std::string> slurm;
};

Json probe_json(const ComputeProbe& probe);

// The probe's output read into a ComputeProbe (reachable false, no message). Numbers are
// decimal digits with an optional "+"; anything else (a "-", a value beyond the range)
// leaves the field absent. A later line with the same key replaces the earlier value.
ComputeProbe parse_probe(std::string_view output);
// What is stored for the machine: cores, total memory, the GPU names and Slurm.
Caps caps_from_probe(const ComputeProbe& probe);
// True when ssh's error output says an interactive sign-in could cure the failure (never
// for a host key that could not be verified).
bool wants_interactive_auth(std::string_view stderr_text);

struct HpcJob {
  std::string id, state, time, partition, name;
  bool operator==(const HpcJob&) const = default;
};
Json job_json(const HpcJob& job);
// Lines of `squeue -o '%i|%T|%M|%P|%j'`; the name keeps any further "|".
std::vector<HpcJob> parse_squeue(std::string_view output);
// A Slurm job id as scancel takes it: ASCII digits and "%+,-[]_", not empty.
bool is_valid_job_id(std::string_view id);

// The three commands' cores. The probe stores the caps of a machine it reached (a host
// not in the list changes nothing) and refreshes the active workspace's copy.
[[nodiscard]] Result<ComputeProbe> compute_probe(
    const env::Env& env, const std::string& host,
    std::chrono::milliseconds timeout = kRemoteTimeout);
[[nodiscard]] Result<std::vector<HpcJob>> compute_jobs(const env::Env& env,
                                                       const std::string& host);
[[nodiscard]] Status compute_cancel(const env::Env& env, const std::string& host,
                                    const std::string& job_id);

}  // namespace tep_core::compute
