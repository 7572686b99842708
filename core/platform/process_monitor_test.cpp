// The monitor's parsers as tables, the grouping on a small process list, and the real
// tools: ps, and listeners started as this process's children (and one outside its tree).
#include "core/platform/process_monitor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::platform {
namespace {

// Each case pairs a line of ps output with the row it must give; nullopt marks a line to be
// dropped, such as the header, a line with a field missing or a negative pid. The first case loses
// its outer spaces but keeps the two inside the command, and the second shows that an empty
// command still makes a row.
TEST(ProcessMonitor, PsLines) {
  struct Case {
    std::string line;
    std::optional<ProcessRow> row;
  } cases[] = {
      {"  123     1  2048  1.5 /Applications/My App/bin/tool  --flag ",
       ProcessRow{123, 1, 2048, 1.5, "/Applications/My App/bin/tool  --flag"}},
      {"7 0 0 0.0", ProcessRow{7, 0, 0, 0.0, ""}},
      {"PID PPID RSS %CPU COMMAND", std::nullopt},
      {"12 1 300", std::nullopt},
      {"12 1 x 0.0 sh", std::nullopt},
      {"-4 1 3 0.0 sh", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto row = parse_ps(c.line);
    // ASSERT ends the test on a mismatch, so the comparisons below do not dereference an empty
    // c.row.
    ASSERT_EQ(row.has_value(), c.row.has_value());
    if (!row) continue;
    EXPECT_EQ(row->pid, c.row->pid);
    EXPECT_EQ(row->ppid, c.row->ppid);
    EXPECT_EQ(row->rss, c.row->rss);
    EXPECT_DOUBLE_EQ(row->pcpu, c.row->pcpu);
    EXPECT_EQ(row->comm, c.row->comm);
  }
}

TEST(ProcessMonitor, ListeningSocketsOfTheKernelTables) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1435 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 4242 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 4243 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        "
      "0 4244 1 0000000000000000 100 0 0 10 0\n"
      "   3: 0302017F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 4245 1 0000000000000000 100 0 0 10 0\n";
  auto sockets = parse_proc_net_tcp(v4, false);
  ASSERT_EQ(sockets.size(), 3u);  // the established connection is not listening
  EXPECT_EQ(sockets[0].host, "127.0.0.1");
  EXPECT_EQ(sockets[0].port, 5173);
  EXPECT_EQ(sockets[0].inode, 4242u);
  // An all-zero address means every interface and is reported as a star, here and in the IPv6
  // table below.
  EXPECT_EQ(sockets[1].host, "*");
  EXPECT_EQ(sockets[1].port, 8080);
  EXPECT_EQ(sockets[2].host, "127.1.2.3");

  // An IPv6 address is four such words, each with its own bytes reversed, so the last word
  // 01000000 stands for 00000001 and the whole is ::1. Port 240D is 9229.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:240D 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 77 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 78 1 0000000000000000 100 0 0 10 0\n";
  sockets = parse_proc_net_tcp(v6, true);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].host, "[::1]");
  EXPECT_EQ(sockets[0].port, 9229);
  EXPECT_EQ(sockets[1].host, "*");
}

TEST(ProcessMonitor, LoopbackIsPrivateEverythingElsePublic) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "[::1]", "localhost"})
    EXPECT_FALSE(is_public_host(host)) << host;
  // A LAN address counts as public because other machines can reach it; the IPv4-mapped form of
  // loopback is expected on this side too.
  for (const char* host : {"*", "0.0.0.0", "[::]", "192.168.1.4", "[::ffff:127.0.0.1]"})
    EXPECT_TRUE(is_public_host(host)) << host;
}

TEST(ProcessMonitor, GroupsClaimTheirTreesAndTheRestIsTheApplication) {
  // 10 is the application; 20 a terminal's shell with two children; 30 a kernel; 99 a
  // stranger.
  std::vector<ProcessRow> rows = {
      {10, 1, 1000, 1.0, "app"},   {20, 10, 100, 0.5, "bash"},     {21, 20, 700, 2.0, "python"},
      {22, 20, 700, 1.0, "vim"},   {30, 10, 50, 0.0, "ipykernel"}, {11, 10, 10, 0.0, "helper"},
      {99, 1, 5000, 9.0, "other"},
  };
  auto tree = tree_of(rows, 10);
  ASSERT_EQ(tree.size(), 6u);
  EXPECT_EQ(tree[0].pid, 10u);
  EXPECT_TRUE(tree_of(rows, 12345).empty());

  // The map names the root pid of each group. A group takes that process with its descendants, and
  // what no group claims falls to the application.
  auto usage = resource_usage(
      rows, 10, {{20, {"terminal", "t1"}}, {30, {"kernel", "k1"}}, {77, {"terminal", "gone"}}});
  EXPECT_EQ(usage.process_count, 6u);
  // The rss column is in KiB, so the sum of 2560 is multiplied by 1024.
  EXPECT_EQ(usage.memory_bytes, (1000u + 100 + 700 + 700 + 50 + 10) * 1024);
  EXPECT_DOUBLE_EQ(usage.cpu_percent, 4.5);
  ASSERT_EQ(usage.groups.size(), 3u);  // the ended terminal makes no group
  // The groups stand here from the largest memory down: terminal 1500 KiB, app 1010, kernel 50.
  EXPECT_EQ(usage.groups[0].kind, "terminal");
  EXPECT_EQ(usage.groups[0].process_count, 3u);
  EXPECT_EQ(usage.groups[0].label, "vim");  // equal sizes: the last in tree order
  EXPECT_EQ(usage.groups[0].memory_bytes, 1500u * 1024);
  EXPECT_EQ(usage.groups[1].kind, "app");
  EXPECT_EQ(usage.groups[1].process_count, 2u);
  EXPECT_EQ(usage.groups[1].label, "");
  EXPECT_EQ(usage.groups[2].kind, "kernel");

  // Without named groups the single app group must carry the totals of the whole tree.
  auto alone = resource_usage(rows, 10, {});
  ASSERT_EQ(alone.groups.size(), 1u);
  EXPECT_EQ(alone.groups[0].memory_bytes, alone.memory_bytes);
  EXPECT_EQ(alone.groups[0].process_count, alone.process_count);
}

TEST(ProcessMonitor, RealListenersOfTheTreeAreListedAndAStrangerIsNot) {
  testing::TempDir dir("ports");
  // Port 0 lets the kernel pick a free port. The script reports it through a .tmp file that it
  // renames, so a reader that sees the final name finds the whole number. Given a host and a file
  // name it lives until its stdin closes; a third argument makes it sleep instead, since the
  // detached one reads /dev/null and would end at once.
  const std::string script =
      "import socket, sys, os\n"
      "family = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
      "s = socket.socket(family)\n"
      "s.bind((sys.argv[1], 0)); s.listen()\n"
      "open(sys.argv[2] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
      "os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
      "sys.stdin.read() if len(sys.argv) < 4 else __import__('time').sleep(600)\n";
  testing::write_file(dir.path() / "listen.py", script);
  auto start = [&](const std::string& host, const std::string& name) {
    process::Command c("python3");
    c.args = {(dir.path() / "listen.py").string(), host, (dir.path() / name).string()};
    c.search_path(process::PathSearch::Yes).set_stdin(process::Stdio::Pipe);
    auto child = process::spawn(c);
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    return std::move(*child);
  };
  auto loopback = start("127.0.0.1", "a");
  auto v6 = start("::1", "b");
  auto wildcard = start("0.0.0.0", "c");
  // The stranger is started by a shell that exits at once, so it is re-parented out of
  // this process's tree while it listens on loopback.
  process::Command outside("/bin/sh");
  // The redirections keep the listener from holding the captured output open after the shell has
  // gone; echo $! prints the listener's pid.
  outside.args = {"-c", "python3 '" + (dir.path() / "listen.py").string() + "' 127.0.0.1 '" +
                            (dir.path() / "d").string() +
                            "' detached </dev/null >/dev/null 2>&1 & echo $!"};
  auto stranger = process::run_capture(outside, std::chrono::seconds(10));
  ASSERT_TRUE(stranger);
  const int stranger_pid = std::stoi(stranger->stdout_text);

  auto port_of = [&](const std::string& name) {
    const auto path = dir.path() / name;
    // Up to 500 waits of 20 ms give a listener about ten seconds to report.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(path)) << "listener " << name << " never reported";
    return std::stoi(testing::read_file(path));
  };
  // All four ports are awaited before the processes and sockets are read; a port file appears only
  // after listen() has returned, so each socket is listening by then.
  const int a = port_of("a"), b = port_of("b"), c = port_of("c"), d = port_of("d");

  auto rows = read_processes();
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::uint32_t> owned;
  for (const auto& row : tree_of(*rows, static_cast<std::uint32_t>(::getpid())))
    owned.push_back(row.pid);
  auto ports = listening_ports_of(owned);
  ASSERT_TRUE(ports) << ports.error().message();
  std::map<int, ListeningPort> by_port;
  for (const auto& p : *ports) by_port[p.port] = p;
  // Asserted first, since by_port[a] below would quietly insert an empty entry for a missing port.
  ASSERT_TRUE(by_port.count(a));
  ASSERT_TRUE(by_port.count(b));
  ASSERT_TRUE(by_port.count(c));
  EXPECT_FALSE(by_port.count(d)) << "a listener outside the tree was listed";
  EXPECT_FALSE(by_port[a].is_public);
  EXPECT_FALSE(by_port[b].is_public);
  EXPECT_TRUE(by_port[c].is_public);
  EXPECT_EQ(by_port[a].pid, static_cast<std::uint32_t>(loopback.pid()));
  EXPECT_EQ(by_port[a].command, "python3");
  // Strictly rising ports mean that the list is sorted and names no port twice.
  for (std::size_t i = 1; i < ports->size(); ++i) EXPECT_LT((*ports)[i - 1].port, (*ports)[i].port);
  ::kill(stranger_pid, SIGKILL);
}

}  // namespace
}  // namespace tep_core::platform
