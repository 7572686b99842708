// The pure parts of the remote commands: the probe script, its parser, what is stored,
// the sign-in test on ssh's error output, squeue's lines and the job id rule.
#include "core/compute/ssh_remote.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/compute/ssh_client.hpp"

namespace tep_core::compute {
namespace {

TEST(ProbeScript, IsTheOneLineOfSevenCommands) {
  // The exact size is pinned, so any edit to the script has to update this number and the one in
  // the header's comment.
  EXPECT_EQ(kProbeScript.size(), 534u);
  // The pieces of the literal are joined without line feeds; each must bring its own separator.
  EXPECT_EQ(kProbeScript.find('\n'), std::string_view::npos);
  EXPECT_TRUE(kProbeScript.starts_with("echo \"OS $(uname -sr)\"; echo \"CORES"));
  EXPECT_TRUE(kProbeScript.ends_with("| sed 's/^/GPU /'"));
}

TEST(ParseProbe, ReadsKnownKeysPastAGreeting) {
  // One text covers the parser's cases together: greeting lines, a repeated key, carriage returns,
  // an empty value, a sign, both sides of the 64-bit limit, and GPU lines with too many fields or
  // an unreadable number.
  const auto probe = parse_probe(
      "Welcome to the cluster!\r\n"
      "Quota: 5 GB\n"
      "OS Linux 5.10\r\n"
      "OS Linux 6.1.0-18-amd64\n"
      "CORES\n"
      "LOAD 0.42\n"
      "MEMTOTAL +16777216\n"
      "MEMAVAIL -5\n"
      "DISKTOTAL 18446744073709551616\n"
      "DISKFREE 18446744073709551615\n"
      "SLURM slurm-wlm 22.05.8\n"
      "GPU NVIDIA A100, 40960, 1024, 37\n"
      "GPU Tesla, Inc. X, 1, 2, 3\n"
      "GPU T4, lots, 12, 5\n"
      "  lowercase ignored\n");
  EXPECT_FALSE(probe.reachable);
  EXPECT_EQ(probe.message, std::nullopt);
  // The second OS line wins over the first.
  EXPECT_EQ(probe.os, "Linux 6.1.0-18-amd64");
  EXPECT_EQ(probe.cores, std::nullopt) << "an empty CORES line has no space once trimmed";
  ASSERT_TRUE(probe.load1);
  EXPECT_FLOAT_EQ(*probe.load1, 0.42f);
  EXPECT_EQ(probe.mem_total_bytes, 16777216u);
  // A "+" is accepted in front of a number, a "-" is not.
  EXPECT_EQ(probe.mem_avail_bytes, std::nullopt);
  EXPECT_EQ(probe.disk_total_bytes, std::nullopt) << "beyond 64 bits";
  // The largest 64-bit value still reads; the DISKTOTAL line is one higher and does not.
  EXPECT_EQ(probe.disk_free_bytes, 18446744073709551615u);
  EXPECT_EQ(probe.slurm, "slurm-wlm 22.05.8");
  // "Tesla, Inc. X" splits into two fields, making five, so that line is gone; "lots" became 0 and
  // the T4 stayed.
  EXPECT_EQ(probe.gpus, (std::vector<GpuInfo>{{"NVIDIA A100", 40960, 1024, 37}, {"T4", 0, 12, 5}}));

  // A later value that does not read clears the field.
  EXPECT_EQ(parse_probe("CORES 8\nCORES eight\n").cores, std::nullopt);
  // One more than the largest 32-bit value, which is the width of cores.
  EXPECT_EQ(parse_probe("CORES 4294967296\n").cores, std::nullopt);
}

TEST(ParseProbe, CapsKeepOnlyWhatIsStored) {
  const auto probe =
      parse_probe("CORES 8\nMEMTOTAL 100\nMEMAVAIL 50\nGPU A, 1, 2, 3\nGPU A, 1, 2, 3\n");
  // Two equal GPUs stay two names, and the available memory of 50 is not carried over.
  EXPECT_EQ(caps_from_probe(probe), (Caps{8, 100, {"A", "A"}, std::nullopt}));
  EXPECT_EQ(caps_from_probe(parse_probe("hello\n")), Caps{});
  // Compares the dumped text, which fixes the key order, the nulls for absent values, and 0.42
  // printed without the digits a widened float would show.
  EXPECT_EQ(json::dump(probe_json(parse_probe("LOAD 0.42\n"))),
            R"({"reachable":false,"message":null,"needs_sign_in":false,"os":null,"cores":null,)"
            R"("load1":0.42,"mem_total_bytes":null,"mem_avail_bytes":null,"disk_total_bytes":null,)"
            R"("disk_free_bytes":null,"gpus":[],"slurm":null})");
}

TEST(WantsInteractiveAuth, Table) {
  struct Case {
    const char* stderr_text;
    bool wanted;
  };
  // Covers each phrase, mixed case, and the host key failure that outranks a "Permission denied"
  // beside it. A refused connection is no sign-in matter.
  const Case cases[] = {
      {"alice@hpc: Permission denied (publickey,password).", true},
      {"PERMISSION DENIED", true},
      {"Received disconnect: No supported authentication methods available", true},
      {"Authentication failed.", true},
      {"BatchMode set, cannot ask", true},
      {"keyboard-interactive required", true},
      {"Password authentication needed", true},
      {"Host key verification failed.\r\nPermission denied", false},
      {"ssh: connect to host x port 22: Connection refused", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wants_interactive_auth(c.stderr_text), c.wanted) << c.stderr_text;
}

TEST(ParseSqueue, KeepsWholeNamesAndSkipsShortLines) {
  // The first row's name keeps its bar and loses the carriage return, the padded row is trimmed
  // field by field, and the last has only three bars and is dropped.
  EXPECT_EQ(parse_squeue("12|RUNNING|1:02|debug|a|b\r\n"
                         "\n"
                         "  13 | PENDING | 0:00 | gpu | train  \n"
                         "14|RUNNING|0:01|debug\n"),
            (std::vector<HpcJob>{{"12", "RUNNING", "1:02", "debug", "a|b"},
                                 {"13", "PENDING", "0:00", "gpu", "train"}}));
  EXPECT_TRUE(parse_squeue("").empty());
}

TEST(JobId, Table) {
  // Array jobs, ranges and lists are accepted as well as plain numbers.
  for (const char* id : {"123", "123_4", "123_[1-5]", "123+1", "1,2", "%5"})
    EXPECT_TRUE(is_valid_job_id(id)) << id;
  // Letters, spaces, quotes and shell characters are each refused, as is the empty id.
  for (const char* id : {"", "12a", "1 2", "1;rm", "1'", "$(x)"})
    EXPECT_FALSE(is_valid_job_id(id)) << id;
}

TEST(SshClient, ArgumentLists) {
  // The "--" ends ssh's options, so the host after it cannot be taken for one.
  EXPECT_EQ(ssh_client::batch_args(std::string("/c"), "h", "true"),
            (std::vector<std::string>{"-F", "/c", "-o", "BatchMode=yes", "-o", "ConnectTimeout=8",
                                      "-o", "StrictHostKeyChecking=yes", "--", "h", "true"}));
  // With no configuration the -F pair is absent and the list starts at the first -o.
  EXPECT_EQ(ssh_client::batch_args(std::nullopt, "h", "true").front(), "-o");
  const auto master = ssh_client::master_args("/c", "h");
  EXPECT_EQ(master.size(), 16u);
  EXPECT_EQ(master[2], "-M");
  // Index 14 of 16 leaves a single argument after the "--".
  EXPECT_EQ(master[14], "--");
  EXPECT_EQ(ssh_client::control_args("/c", ssh_client::Control::Check, "h"),
            (std::vector<std::string>{"-F", "/c", "-O", "check", "--", "h"}));
}

}  // namespace
}  // namespace tep_core::compute
