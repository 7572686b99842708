/*
 * Turns a host name and a short shell command into one bounded ssh run, then reads the text that
 * comes back. run_ssh starts the child, lets drain collect both pipes up to a deadline, and only
 * then waits for the exit status. compute_probe, compute_jobs and compute_cancel build on it: they
 * judge the status, take the last line of the error output as the reason for a failure, and hand
 * the standard output to the parsers. The parsers and JSON builders work on their arguments alone.
 * A successful probe also writes to the machine list and refreshes the active workspace's copy.
 */
#include "core/compute/ssh_remote.hpp"

#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/compute/ssh_client.hpp"
#include "core/compute/ssh_config.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

// The labels echoed here are the keys parse_probe compares, so both must change together. Commands
// are joined by ";" so that a missing tool costs its own lines and not those that follow. A load
// file starting "0.42 0.40" gives "LOAD 0.42"; NR==2 skips the header line of df.
const std::string_view kProbeScript =
    "echo \"OS $(uname -sr)\"; "
    "echo \"CORES $(nproc 2>/dev/null)\"; "
    "cut -d' ' -f1 /proc/loadavg 2>/dev/null | sed 's/^/LOAD /'; "
    "free -b 2>/dev/null | awk '/^Mem:/{print \"MEMTOTAL\",$2; print \"MEMAVAIL\",$7}'; "
    "df -PB1 \"$HOME\" 2>/dev/null | awk 'NR==2{print \"DISKTOTAL\",$2; print \"DISKFREE\",$4}'; "
    "command -v sbatch >/dev/null 2>&1 && echo \"SLURM $(sbatch --version 2>/dev/null | head "
    "-1)\"; "
    "command -v nvidia-smi >/dev/null 2>&1 && nvidia-smi "
    "--query-gpu=name,memory.total,memory.used,utilization.gpu --format=csv,noheader,nounits "
    "| sed 's/^/GPU /'";

namespace {

// The lines of a text: split at line feeds, a final carriage return of each dropped, and
// no empty line after a final line feed. An empty text has no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // For "a\n" this moves start to 2, the text's size, so the loop ends without adding an empty
    // line.
    start = end + 1;
  }
  return lines;
}

// Answers nothing only for an empty text, which is when a caller's value_or wording takes over.
std::optional<std::string> last_line(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty()) return std::nullopt;
  return trim(lines.back());
}

// Decimal digits with an optional leading "+"; nothing for anything else or a value
// beyond the type's range.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  // from_chars does not accept a leading "+", so it is removed first; a second one, as in "++5",
  // then fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for T arrives here as an error: 4294967296 reads as 64 bits but not as 32.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> read_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "0.42x" gives nothing rather than 0.42.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The double that prints as the float's shortest form, so a load of 0.42 is sent as 0.42
// rather than as the widened 0.41999998688697815.
double float_as_double(float value) {
  // The shortest form of a float takes far fewer than 32 characters, sign and exponent included.
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return value;
  double wide = value;
  std::from_chars(text, end, wide);
  return wide;
}

// An absent value becomes null, so its key stays in the object.
Json optional_value(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// Drains both pipes of `child` until they close or the deadline passes, keeping the
// beginning of the standard output and the end of the error output, each at most
// kOutputLimit bytes. Answers false when the deadline passed.
bool drain(process::Child& child, std::chrono::steady_clock::time_point deadline, std::string& out,
           std::string& err) {
  // poll skips entries with a negative descriptor, so setting fd to -1 retires a closed pipe while
  // the other is still read.
  std::array<pollfd, 2> fds{pollfd{child.stdout_pipe().get(), POLLIN, 0},
                            pollfd{child.stderr_pipe().get(), POLLIN, 0}};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before every wait, so a child that keeps writing cannot outlast the deadline.
    if (left.count() <= 0) return false;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      // An interrupted poll starts over with the time left worked out afresh.
      if (errno == EINTR) continue;
      return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Tests for any event and not just POLLIN, because a closed pipe may report only a hang-up;
      // the read then returns 0 and retires it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& text = i == 0 ? out : err;
      if (i == 0) {
        // Beyond the limit the bytes are still read but dropped; if reading stopped, the child
        // would block on a full pipe and never finish.
        if (text.size() < kOutputLimit)
          text.append(buffer, std::min<std::size_t>(got, kOutputLimit - text.size()));
      } else {
        text.append(buffer, got);
        // Cuts from the front, so the last line, which callers show, survives. The text exceeds
        // the limit by at most one buffer before the cut.
        if (text.size() > kOutputLimit) text.erase(0, text.size() - kOutputLimit);
      }
    }
  }
  return true;
}

}  // namespace

Result<SshOutput> run_ssh(const env::Env& env, const std::string& host,
                          const std::string& remote_command, std::chrono::milliseconds timeout) {
  // The host is checked before the configuration is touched or a process is started.
  if (!is_safe_host(host)) return fail("invalid host");
  std::optional<std::string> config;
  // Without a configuration path the run goes ahead, and batch_args leaves out the -F option.
  if (auto path = ensure_config(env)) config = to_valid_utf8(path->native());
  process::Command command(ssh_client::kProgram);
  command.search_path(process::PathSearch::Yes)
      .add_args(ssh_client::batch_args(config, host, remote_command))
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto child = process::spawn(command);
  if (!child) return fail("ssh failed to run: " + child.error().message());
  std::string out;
  std::string err;
  // Draining comes before wait: a child with more output than a pipe holds cannot exit until
  // someone reads it.
  const bool finished = drain(*child, std::chrono::steady_clock::now() + timeout, out, err);
  if (!finished) {
    (void)child->kill_group(std::chrono::milliseconds(200));
    // Output collected before the deadline is discarded. The default timeout reads "within 120
    // seconds"; fractions of a second are dropped.
    return fail(fmt::format(
        "the command on {} did not finish within {} seconds and was stopped; the machine or "
        "its network may be busy, try again later",
        host, std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  auto status = child->wait();
  SshOutput output;
  // Repaired after draining, since the byte limit can cut a multibyte character in two.
  output.stdout_text = to_valid_utf8(out);
  output.stderr_text = to_valid_utf8(err);
  output.status = status && status->code ? *status->code : -1;
  return output;
}

Json probe_json(const ComputeProbe& probe) {
  // The keys are set in the order that the dumped text is expected to have.
  Json out = Json::object();
  out["reachable"] = probe.reachable;
  out["message"] = optional_value(probe.message);
  out["needs_sign_in"] = probe.needs_sign_in;
  out["os"] = optional_value(probe.os);
  out["cores"] = optional_value(probe.cores);
  out["load1"] = probe.load1 ? Json(float_as_double(*probe.load1)) : Json(nullptr);
  out["mem_total_bytes"] = optional_value(probe.mem_total_bytes);
  out["mem_avail_bytes"] = optional_value(probe.mem_avail_bytes);
  out["disk_total_bytes"] = optional_value(probe.disk_total_bytes);
  out["disk_free_bytes"] = optional_value(probe.disk_free_bytes);
  out["gpus"] = Json::array();
  for (const auto& gpu : probe.gpus)
    out["gpus"].push_back(Json{{"name", gpu.name},
                               {"mem_total_mib", gpu.mem_total_mib},
                               {"mem_used_mib", gpu.mem_used_mib},
                               {"util_pct", gpu.util_pct}});
  out["slurm"] = optional_value(probe.slurm);
  return out;
}

ComputeProbe parse_probe(std::string_view output) {
  ComputeProbe probe;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string line = trim(output.substr(start, end - start));
    start = end + 1;
    const auto space = line.find(' ');
    // A bare "CORES" has no space after trimming and is passed over, so it leaves an earlier value
    // alone, whereas "CORES eight" clears it.
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string value = trim(std::string_view(line).substr(space + 1));
    if (key == "OS") {
      // Keys match exactly and in upper case; lines of a login greeting fall through every branch.
      probe.os = value;
    } else if (key == "SLURM") {
      probe.slurm = value;
    } else if (key == "CORES") {
      probe.cores = read_unsigned<std::uint32_t>(value);
    } else if (key == "LOAD") {
      probe.load1 = read_float(value);
    } else if (key == "MEMTOTAL") {
      probe.mem_total_bytes = read_unsigned<std::uint64_t>(value);
    } else if (key == "MEMAVAIL") {
      probe.mem_avail_bytes = read_unsigned<std::uint64_t>(value);
    } else if (key == "DISKTOTAL") {
      probe.disk_total_bytes = read_unsigned<std::uint64_t>(value);
    } else if (key == "DISKFREE") {
      probe.disk_free_bytes = read_unsigned<std::uint64_t>(value);
    } else if (key == "GPU") {
      std::vector<std::string> parts;
      std::size_t from = 0;
      while (true) {
        std::size_t comma = value.find(',', from);
        parts.push_back(trim(std::string_view(value).substr(
            from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      // A GPU line needs exactly four fields, so a name that itself holds a comma makes five and
      // the line is skipped.
      if (parts.size() != 4) continue;
      // These fields are not optional, so an unreadable number becomes 0 and the GPU stays listed.
      probe.gpus.push_back(GpuInfo{parts[0], read_unsigned<std::uint64_t>(parts[1]).value_or(0),
                                   read_unsigned<std::uint64_t>(parts[2]).value_or(0),
                                   read_unsigned<std::uint32_t>(parts[3]).value_or(0)});
    }
  }
  return probe;
}

Caps caps_from_probe(const ComputeProbe& probe) {
  Caps caps;
  caps.cores = probe.cores;
  caps.mem_total_bytes = probe.mem_total_bytes;
  // One name per GPU, duplicates kept, so the list's length is also the number of GPUs. Readings
  // that change from moment to moment, such as load and free memory, are left out.
  for (const auto& gpu : probe.gpus) caps.gpus.push_back(gpu.name);
  caps.slurm = probe.slurm;
  return caps;
}

bool wants_interactive_auth(std::string_view stderr_text) {
  // Comes before the phrase search, because the same output may also say "Permission denied", and
  // signing in would not settle an unverified host key.
  if (stderr_text.find("Host key verification failed") != std::string_view::npos) return false;
  // The phrases below must be written in lower case, as they are searched for in the lowered text.
  const std::string lower = to_lower_ascii(stderr_text);
  for (std::string_view phrase :
       {"permission denied", "no supported authentication methods", "authentication failed",
        "batchmode", "keyboard-interactive", "password authentication"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

Json job_json(const HpcJob& job) {
  return Json{{"id", job.id},
              {"state", job.state},
              {"time", job.time},
              {"partition", job.partition},
              {"name", job.name}};
}

std::vector<HpcJob> parse_squeue(std::string_view output) {
  std::vector<HpcJob> jobs;
  for (std::string_view raw : lines_of(output)) {
    const std::string line = trim(raw);
    if (line.empty()) continue;
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Only the first four bars separate fields. "12|RUNNING|1:02|debug|a|b" yields four parts here
    // and leaves "a|b" as the name.
    while (parts.size() < 4) {
      std::size_t bar = line.find('|', from);
      if (bar == std::string::npos) break;
      parts.push_back(trim(std::string_view(line).substr(from, bar - from)));
      from = bar + 1;
    }
    // Fewer than four bars means the line is no job row, such as a notice, and it is skipped.
    if (parts.size() < 4) continue;
    parts.push_back(trim(std::string_view(line).substr(from)));
    jobs.push_back(HpcJob{parts[0], parts[1], parts[2], parts[3], parts[4]});
  }
  return jobs;
}

// compute_cancel puts the id between single quotes in a remote shell command, so a quote must
// never join this set.
bool is_valid_job_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || c == '%' || c == '+' || c == ',' || c == '-' || c == '[' ||
          c == ']' || c == '_'))
      return false;
  return true;
}

Result<ComputeProbe> compute_probe(const env::Env& env, const std::string& host,
                                   std::chrono::milliseconds timeout) {
  const SshOutput output = TRY(run_ssh(env, host, std::string(kProbeScript), timeout));
  // ssh exits with 255 for its own failures and otherwise passes on the remote status. That status
  // may well be nonzero here: the script's last command fails on a machine without nvidia-smi.
  if (output.status != 255) {
    ComputeProbe probe = parse_probe(output.stdout_text);
    probe.reachable = true;
    // A list that cannot be loaded or saved does not spoil the answer: the probe still
    // reports what it found.
    (void)update_machines(env, [&](std::vector<Machine>& machines) {
      // Changes the first entry with this host and answers true; answers false when there is none.
      for (auto& machine : machines) {
        if (machine.host != host) continue;
        machine.caps = caps_from_probe(probe);
        return true;
      }
      return false;
    });
    // Runs after the list update, so that the refresh follows the new caps.
    materialize_active(env);
    return probe;
  }
  // A failed connection is still a successful Result, with reachable false and a message; only an
  // error from run_ssh, such as a timeout, is passed up as a failure.
  ComputeProbe probe;
  const std::string detail = last_line(output.stderr_text).value_or("connection failed");
  if (output.stderr_text.find("Host key verification failed") != std::string::npos)
    probe.message = "host key not verified \u2014 run `ssh " + host +
                    "` once in your terminal to check and accept its fingerprint, then retry";
  else
    probe.message = detail;
  probe.needs_sign_in = wants_interactive_auth(output.stderr_text);
  // Replaces the message chosen above. The host key advice is never lost this way, since
  // wants_interactive_auth answers false for that failure.
  if (probe.needs_sign_in) probe.message = "this machine asks for a password or a one-time code";
  return probe;
}

Result<std::vector<HpcJob>> compute_jobs(const env::Env& env, const std::string& host) {
  // $USER is expanded by the remote shell, so it names the account on the machine. -h drops the
  // header, and the format gives the four bars parse_squeue needs, with the free-form name last.
  const SshOutput output = TRY(run_ssh(env, host, "squeue -u \"$USER\" -h -o '%i|%T|%M|%P|%j'"));
  if (output.status != 0) return fail(last_line(output.stderr_text).value_or("squeue failed"));
  return parse_squeue(output.stdout_text);
}

Status compute_cancel(const env::Env& env, const std::string& host, const std::string& job_id) {
  if (!is_valid_job_id(job_id)) return fail("invalid job id");
  // The quotes keep the remote shell from treating the brackets of an id like 123_[1-5] as a file
  // pattern.
  const SshOutput output = TRY(run_ssh(env, host, "scancel '" + job_id + "'"));
  if (output.status != 0) return fail(last_line(output.stderr_text).value_or("scancel failed"));
  return {};
}

}  // namespace tep_core::compute
