/*
 * Checks how finished commands become run records, and how saved runs, logs and file changes are
 * read back, using real files in temporary folders. Tables of commands go through the code and
 * input parsers, while files with set modification times go through the output walk. The
 * end-to-end test records a run and then reads its log, output versions and run list from the same
 * workspace. The snapshot tests compare a folder with an earlier picture of itself, and a last
 * table covers splitting the first word off a command. Files are laid out before the call under
 * test, because their presence, size and time decide the answer.
 */
#include "core/runs/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "core/base/files.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/provenance/store.hpp"
#include "core/provenance/versions.hpp"
#include "core/runs/output_snapshot.hpp"
#include "core/runs/words.hpp"

namespace tep_core::runs {
namespace {

namespace fs = std::filesystem;
using testing::sparse_file;
using testing::TempDir;
using testing::write_file;

// Sets a file's modification time to `ms` since the epoch.
void set_mtime_ms(const fs::path& path, std::uint64_t ms) {
  // Splits the milliseconds into whole seconds and a nanosecond rest: 1'600'000'000'001 becomes
  // 1'600'000'000 s and 1'000'000 ns. Both entries get the same value because utimensat sets the
  // access time along with the modification time. The ASSERT ends only this helper, so a failure
  // is recorded while the calling test runs on.
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Keeps the order of the list, so comparisons with the result check the order of discovery as well
// as the names.
std::vector<std::string> paths_of(const std::vector<RunArtifact>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.path);
  return out;
}

// Gives each table test a small project plus a second folder outside it. The outside folder lets a
// test tell a file that is missing from one that exists but lies beyond the root.
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    // The script names its inputs in several ways: in quotes after a call and in parentheses
    // inside a comment. The word mod.attr also has the shape of a file name, but no such file
    // exists, so it must not show up as an input.
    write_file(root / "train.py",
               "import pandas\ndf = pd.read_csv('data/in.csv')\n"
               "open(\"cfg.yaml\") # (notes.txt)\nx = mod.attr\n");
    write_file(root / "fit.R", "read.csv('data/in.csv')\n");
    write_file(root / "data" / "in.csv", "a,b\n");
    write_file(root / "cfg.yaml", "k: v\n");
    write_file(root / "notes.txt", "n");
    // These ignored files really exist, so when they are left out it is their names that exclude
    // them and not their absence.
    write_file(root / "node_modules" / "pkg" / "x.js", "x");
    write_file(root / ".hidden" / "h.txt", "h");
    write_file(root / "cache.pyc", "c");
    write_file(outside.path() / "secret.txt", "s");
    // The link sits inside the root but resolves outside it, which must keep it from being an
    // input.
    fs::create_symlink(outside.path() / "secret.txt", root / "link.txt");
  }
  TempDir dir, outside;
  fs::path root;
};

// Each row gives a command and the code files expected from it. Quotes and a leading "./" must
// vanish from the key, and at most one file is expected per command even where two scripts are
// named.
TEST_F(Workspace, CodeFileTable) {
  struct Case {
    std::string command;
    std::vector<std::string> code;
  };
  const Case cases[] = {
      {"python3 train.py", {"train.py"}},
      {"python3 \"train.py\" --out x", {"train.py"}},
      {"Rscript ./fit.R", {"fit.R"}},
      {"python3 -m mod.py train.py fit.R", {"train.py"}},  // an option word, then the first
      {"python3 -m pkg.main", {}},                         // no code extension
      {"python3 missing.py", {}},
      {"cat " + (outside.path() / "x.py").string(), {}},
  };
  // Created so that the last row is refused for lying outside the workspace and not for being
  // missing. The row holds only the path text, so creating the file after the table is early
  // enough.
  write_file(outside.path() / "x.py", "");
  for (const auto& c : cases) {
    EXPECT_EQ(paths_of(parse_code_files(c.command, root)), c.code) << c.command;
  }
  auto code = parse_code_files("python3 train.py", root);
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].hash, provenance::sha256_hash(testing::read_file(root / "train.py")));
}

// The first row names no data file in its command, so its three inputs can come only from scanning
// the text of train.py. The second repeats notes.txt and expects it once, at its first position,
// with "./cfg.yaml" reduced to its plain key.
TEST_F(Workspace, InputFileTable) {
  struct Case {
    std::string command;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      // Named only inside the code: in quotes, in parentheses, after "=".
      {"python3 train.py", {"data/in.csv", "cfg.yaml", "notes.txt"}},
      {"cat notes.txt ./cfg.yaml notes.txt", {"notes.txt", "cfg.yaml"}},
      {"cat node_modules/pkg/x.js .hidden/h.txt cache.pyc link.txt", {}},
      {"cat -x.txt", {}},
  };
  for (const auto& c : cases) {
    // The code list must be built first, since the input parser takes it as an argument to find
    // the names inside those scripts.
    auto code = parse_code_files(c.command, root);
    EXPECT_EQ(paths_of(parse_input_files(c.command, code, {}, root)), c.inputs) << c.command;
  }
  // A file both named and changed is an output, not an input.
  std::vector<RunArtifact> outputs{{"cfg.yaml", std::nullopt, 0}};
  // The scan of train.py still finds cfg.yaml, but the outputs list takes it away and leaves the
  // other two in their order.
  auto code = parse_code_files("python3 train.py", root);
  EXPECT_EQ(paths_of(parse_input_files("python3 train.py", code, outputs, root)),
            (std::vector<std::string>{"data/in.csv", "notes.txt"}));
}

// Sixty existing files are named and 50 come back, so the limit cuts the list short and does not
// make the call fail.
TEST(RunRecording, InputsStopAtFifty) {
  TempDir dir;
  std::string command = "cat";
  for (int i = 0; i < 60; ++i) {
    write_file(dir.path() / ("f" + std::to_string(i) + ".txt"), "x");
    command += " f" + std::to_string(i) + ".txt";
  }
  EXPECT_EQ(parse_input_files(command, {}, {}, dir.path()).size(), kMaxInputs);
}

TEST(RunRecording, TimeWindowAndHashLimits) {
  TempDir dir;
  // The window runs from start to end plus the grace of 1'000 ms. A file at end + 1'000 is still
  // inside and one at end + 1'001 is out, while start - 1 is already too early.
  const std::uint64_t start = 1'700'000'000'000, end = start + 5'000;
  struct Case {
    const char* name;
    std::uint64_t mtime;
    bool output;
  };
  const Case cases[] = {
      {"at_start.txt", start, true},
      {"before.txt", start - 1, false},
      {"grace.txt", end + 1'000, true},
      {"late.txt", end + 1'001, false},
      {"node_modules/in.txt", end, false},
      {".git/in.txt", end, false},
      {"x.pyc", end, false},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, "x");
    set_mtime_ms(dir.path() / c.name, c.mtime);
  }
  // One file is exactly kHashLimit bytes long and the other is a byte longer. Both are reported as
  // outputs, but only the first gets a hash; the larger one keeps its size alone.
  sparse_file(dir.path() / "big5000000.bin", 5'000'000);
  sparse_file(dir.path() / "big5000001.bin", 5'000'001);
  set_mtime_ms(dir.path() / "big5000000.bin", end);
  set_mtime_ms(dir.path() / "big5000001.bin", end);
  // The target, grace.txt, lies inside the window, so the link would be reported if the walk
  // followed it.
  fs::create_symlink(dir.path() / "grace.txt", dir.path() / "link.txt");
  auto outputs = changed_outputs(dir.path(), start, end);
  std::map<std::string, RunArtifact> found;
  // Keyed by path, so the checks do not depend on the order in which the folder lists its entries.
  for (const auto& o : outputs) found[o.path] = o;
  for (const auto& c : cases) EXPECT_EQ(found.contains(c.name), c.output) << c.name;
  EXPECT_FALSE(found.contains("link.txt")) << "a link is never an output";
  // Asserted before the lookup because operator[] would insert an empty artifact for a missing key
  // and hide the real cause.
  ASSERT_TRUE(found.contains("big5000000.bin"));
  EXPECT_TRUE(found["big5000000.bin"].hash.has_value());
  ASSERT_TRUE(found.contains("big5000001.bin"));
  EXPECT_FALSE(found["big5000001.bin"].hash.has_value());
  EXPECT_EQ(found["big5000001.bin"].size, 5'000'001u);
}

TEST(RunRecording, TheWalkExaminesAtMostFiftyThousandEntries) {
  TempDir dir;
  // The root holds one folder; it holds old files and a folder with one recent file. The
  // recent file is the last entry the walk reaches.
  const fs::path a = dir.path() / "a";
  write_file(a / "sub" / "new.txt", "x");
  // With "sub" these make 49,998 entries inside "a", which leaves room for exactly "a" itself and
  // new.txt under the limit of 50,000.
  for (int i = 0; i < 49'997; ++i) std::ofstream(a / std::to_string(i));
  // Only the recent file lies in the window.
  const std::uint64_t later = tep_core::now_ms() + 100'000;
  // The time lies 100 seconds ahead of now, far beyond the one second of grace, so the files just
  // created stay outside the window.
  set_mtime_ms(a / "sub" / "new.txt", later);
  // 1 + 49,998 + 1 = 50,000 entries: the recent file is the last one examined.
  EXPECT_EQ(paths_of(changed_outputs(dir.path(), later, later)),
            std::vector<std::string>{"a/sub/new.txt"});
  // One more old file makes 50,001 entries. The walk then stops before new.txt, and the result is
  // empty although a matching file exists.
  std::ofstream(a / "one-more");
  EXPECT_TRUE(changed_outputs(dir.path(), later, later).empty());
}

TEST(RunRecording, HashFileWithBudget) {
  TempDir dir;
  write_file(dir.path() / "f", "hello");
  // The five bytes of "hello" fit below a budget of 6, and the call lowers the caller's variable
  // to 1.
  std::uint64_t budget = 6;
  auto hashed = hash_file_with_budget(dir.path() / "f", budget);
  EXPECT_EQ(hashed.hash, provenance::sha256_hash("hello"));
  EXPECT_EQ(budget, 1u);
  budget = 5;  // a size not below the budget gets no hash
  hashed = hash_file_with_budget(dir.path() / "f", budget);
  EXPECT_FALSE(hashed.hash);
  // The size is reported even though the file was not hashed, so a caller can still record it; a
  // missing file gives size 0.
  EXPECT_EQ(hashed.size, 5u);
  hashed = hash_file_with_budget(dir.path() / "missing", budget);
  EXPECT_FALSE(hashed.hash);
  EXPECT_EQ(hashed.size, 0u);
}

TEST(RunRecording, RelKeyTable) {
  TempDir dir, outside;
  write_file(dir.path() / "a" / "b.txt", "x");
  write_file(outside.path() / "o.txt", "x");
  fs::create_symlink(outside.path() / "o.txt", dir.path() / "out.txt");
  EXPECT_EQ(rel_key(dir.path(), dir.path() / "a" / "b.txt"), "a/b.txt");
  // The path does lead to an existing file inside the folder, but its spelling contains "..", so
  // it gets no key. Keys must be plain names joined by "/".
  EXPECT_EQ(rel_key(dir.path(), dir.path() / "a" / ".." / "a" / "b.txt"), std::nullopt);
  // Spelled inside the folder, yet the link resolves to a file outside, so checking the spelling
  // alone would not be enough.
  EXPECT_EQ(rel_key(dir.path(), dir.path() / "out.txt"), std::nullopt);
  EXPECT_EQ(rel_key(dir.path(), dir.path() / "none.txt"), std::nullopt);
  EXPECT_EQ(rel_key(dir.path(), outside.path() / "o.txt"), std::nullopt);
  EXPECT_TRUE(is_ignored_dir(".venv") && is_ignored_dir("venv") && is_ignored_dir("__pycache__"));
  EXPECT_FALSE(is_ignored_dir("data"));
}

// Follows one run through record, saved log and output versions, then records the same command and
// start again to show what changes when the status and the end time do.
TEST(RunRecording, RecordRunInnerAppendsLinksAndKeepsTheSameIdForTheSameStart) {
  TempDir dir;
  write_file(dir.path() / "train.py", "open('in.csv')\n");
  write_file(dir.path() / "in.csv", "1\n");
  // The start is set two seconds back so that the files written around this point fall inside the
  // window.
  const std::uint64_t start = tep_core::now_ms() - 2'000;
  write_file(dir.path() / "out.csv", "2\n");
  RunInput input{.command = "python3 train.py",
                 .log = "trained",
                 .started_ms = start,
                 .ended_ms = tep_core::now_ms(),
                 .status = "ok"};
  auto record = record_run_inner(dir.path(), input);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->run_id, run_id(start, "python3 train.py"));
  // The record keeps whole seconds, while the id is built from the full millisecond value.
  EXPECT_EQ(record->ts, start / 1000);
  // train.py and in.csv were written in the window too; the code file is no output.
  EXPECT_EQ(paths_of(record->code), std::vector<std::string>{"train.py"});
  auto outs = paths_of(record->outputs);
  EXPECT_NE(std::find(outs.begin(), outs.end(), "out.csv"), outs.end());
  EXPECT_EQ(std::find(outs.begin(), outs.end(), "train.py"), outs.end());
  EXPECT_TRUE(record->inputs.empty()) << "in.csv changed in the window, so it is an output";
  // The record holds the name of the log and not its text, so the text must come back through that
  // hash.
  EXPECT_EQ(read_log(dir.path(), *record->log_hash), "trained");
  auto versions = provenance::versions_for(dir.path(), "out.csv");
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  // The version of out.csv carries the run id, which is how an output is traced back to the
  // command that made it.
  EXPECT_EQ((*versions)[0].run_id, record->run_id);

  // "OK" links nothing; an end before the start gives no wallMs; no end, no walk.
  RunInput other{
      .command = "python3 train.py", .started_ms = start, .ended_ms = start - 1, .status = "OK"};
  auto second = record_run_inner(dir.path(), other);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->run_id, record->run_id) << "same command, same millisecond";
  EXPECT_FALSE(second->wall_ms);
  // The end is start - 1, so even with the grace the window would close at start + 999, while the
  // files were written about 2,000 ms after the start.
  EXPECT_TRUE(second->outputs.empty());
  versions = provenance::versions_for(dir.path(), "out.csv");
  // Still the one version from the first run, because the second run added no link.
  EXPECT_EQ(versions->size(), 1u);
  // The shared id does not merge the two: the file is appended to, and both records are read back.
  EXPECT_EQ(read_runs(dir.path()).size(), 2u);
}

TEST(RunRecording, ReadRunsOrderAndLogIds) {
  TempDir dir;
  write_file(dir.path() / ".tepwork" / "runs.jsonl",
             "{\"runId\":\"l1\",\"ts\":5,\"command\":\"c\",\"status\":\"ok\"}\n"
             "{\"runId\":\"l2\",\"ts\":7,\"command\":\"c\",\"status\":\"ok\"}\n");
  write_file(dir.path() / ".tepwork" / "remote-runs.jsonl",
             "{\"runId\":\"r1\",\"ts\":9,\"command\":\"c\",\"status\":\"ok\"}\n"
             "{\"runId\":\"r2\",\"ts\":5,\"command\":\"c\",\"status\":\"ok\"}\n");
  std::vector<std::string> ids;
  for (const auto& r : read_runs(dir.path())) ids.push_back(r.run_id);
  // Newest first by ts, so 9, then 7, then the two with 5. The tie keeps reading order, which puts
  // l1 from the local file ahead of r2 from the remote one.
  EXPECT_EQ(ids, (std::vector<std::string>{"r1", "l2", "l1", "r2"}));

  write_file(dir.path() / ".tepwork" / "logs" / "ABCD.txt", "upper");
  EXPECT_EQ(read_log(dir.path(), "ABCD"), "upper");
  for (const char* bad : {"", "../x", "ab.c", "ab/cd", "xyz"}) {
    auto answer = read_log(dir.path(), bad);
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error().message(), "invalid log id") << bad;
  }
  // This id passes the check for hexadecimal digits, so the failure comes from opening the file
  // and carries the other message.
  auto missing = read_log(dir.path(), "abcd");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("log unavailable: "));
}

// A saved log is served to read-only gateway clients: only a regular file of at most a
// saved log's size, reached without a link, is read; a pipe answers at once.
TEST(RunRecording, SavedLogsAreReadOnlyAsBoundedRegularFilesBeneathTheWorkspace) {
  TempDir dir;
  const fs::path workspace = dir.path() / "ws";
  const fs::path logs = workspace / ".tepwork" / "logs";
  write_file(dir.path() / "secret.txt", "outside");
  write_file(logs / "aa.txt", "kept");
  fs::create_symlink(dir.path() / "secret.txt", logs / "ab.txt");
  // This link stays within the logs folder and points to a readable log, yet it must be refused
  // too: being a link is enough.
  fs::create_symlink("aa.txt", logs / "ac.txt");
  fs::create_symlink("/dev/zero", logs / "ad.txt");
  sparse_file(logs / "ae.txt", kLogLimit + 4096);
  ASSERT_EQ(::mkfifo((logs / "af.txt").c_str(), 0600), 0);
  // Ten bytes over the limit, so the text is cut and gets the truncation mark, which makes the
  // saved log longer than kLogLimit. The reader's bound must leave room for that mark.
  const std::string longest = saved_log_text(std::string(kLogLimit + 10, 'x'));
  write_file(logs / "b0.txt", longest);
  EXPECT_EQ(read_log(workspace, "aa"), "kept");
  EXPECT_EQ(read_log(workspace, "b0"), longest) << "the longest log the writer saves is read";
  for (const char* id : {"ab", "ac", "ad", "ae"}) {
    auto answer = read_log(workspace, id);
    // The message dereferences the answer, which is fine because it is built only when the read
    // wrongly succeeded.
    ASSERT_FALSE(answer) << id << " was read: " << answer->substr(0, 40);
    EXPECT_TRUE(answer.error().message().starts_with("log unavailable: "))
        << answer.error().message();
  }
  // Opening a pipe for reading normally blocks until a writer appears, so the read runs on its own
  // thread and the test can notice a hang.
  auto piped = std::async(std::launch::async, [&] { return read_log(workspace, "af"); });
  if (piped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Releases the blocked reader so that the test can end.
    int writer = ::open((logs / "af.txt").c_str(), O_WRONLY | O_NONBLOCK);
    // Opening and closing the write end gives the waiting reader an end of file. Without that the
    // test could not finish, since the future from std::async waits for its thread when it is
    // destroyed.
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe as a log did not answer within 10 seconds";
  }
  auto fifo = piped.get();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "log unavailable: .tepwork/logs/af.txt is not a regular file.");

  // The logs folder itself as a link to a folder outside.
  const fs::path other = dir.path() / "other";
  write_file(other / ".tepwork" / "logs" / "aa.txt", "outside");
  fs::create_directories(other / "ws2" / ".tepwork");
  // Here aa.txt is a regular file and only a folder on the way to it is a link, so a check of the
  // last path component alone would let it through.
  fs::create_symlink(other / ".tepwork" / "logs", other / "ws2" / ".tepwork" / "logs");
  auto linked = read_log(other / "ws2", "aa");
  ASSERT_FALSE(linked) << *linked;
  EXPECT_TRUE(linked.error().message().starts_with("log unavailable: "));
}

TEST(OutputSnapshots, NewAndChangedFilesAgainstTheEarlierPicture) {
  TempDir dir;
  write_file(dir.path() / "keep.txt", "same");
  write_file(dir.path() / "change.txt", "before");
  write_file(dir.path() / "gone.txt", "x");
  auto before = OutputSnapshot::capture(dir.path(), kSnapshotCap);
  EXPECT_TRUE(before.complete);
  EXPECT_GT(before.approx_bytes, 0u);
  // "before" and "after!" are both six bytes long, so the size alone cannot reveal this change.
  write_file(dir.path() / "change.txt", "after!");
  write_file(dir.path() / "new.txt", "n");
  write_file(dir.path() / "node_modules" / "m.js", "n");
  write_file(dir.path() / ".cache" / "c", "n");
  fs::create_symlink(dir.path() / "keep.txt", dir.path() / "ln.txt");
  fs::remove(dir.path() / "gone.txt");
  auto changed = before.changed_outputs(dir.path());
  // The exact list also shows what is left out: the unchanged file, the ignored folders, the link
  // and the deleted gone.txt.
  EXPECT_EQ(paths_of(changed), (std::vector<std::string>{"change.txt", "new.txt"}));
  EXPECT_EQ(changed[0].hash, provenance::sha256_hash("after!"));

  // Against an incomplete picture a new file is passed over, a known changed one is not.
  before.complete = false;
  write_file(dir.path() / "change.txt", "again");
  // new.txt is absent from the picture, but an incomplete picture cannot tell a new file from one
  // it never reached.
  EXPECT_EQ(paths_of(before.changed_outputs(dir.path())), std::vector<std::string>{"change.txt"});
  // Another root, or the empty picture of a too small budget, gives nothing.
  auto tiny = OutputSnapshot::capture(dir.path(), 2 * dir.path().native().size() + 255);
  EXPECT_TRUE(tiny.root.empty());
  EXPECT_FALSE(tiny.complete);
  EXPECT_TRUE(tiny.changed_outputs(dir.path()).empty());
}

TEST(OutputSnapshots, UnhashedFilesCompareBySizeAndTimeAndAtMost200Come) {
  TempDir dir;
  // One byte over kHashLimit, so the picture holds no hash for it and must rely on size and time.
  sparse_file(dir.path() / "big.bin", 5'000'001);
  set_mtime_ms(dir.path() / "big.bin", 1'600'000'000'000);
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write_file(dir.path() / name, "0");
  }
  auto before = OutputSnapshot::capture(dir.path(), kSnapshotCap);
  ASSERT_FALSE(before.files.at("big.bin").hash);
  {
    std::fstream f(dir.path() / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put('x');
  }
  // Putting the old time back after changing one byte leaves size and time as they were, so the
  // change goes unnoticed.
  set_mtime_ms(dir.path() / "big.bin", 1'600'000'000'000);
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write_file(dir.path() / name, "1");
  }
  auto changed = before.changed_outputs(dir.path());
  // All 250 small files changed, but the list stops at 200, from f000.txt to f199.txt in name
  // order.
  ASSERT_EQ(changed.size(), kMaxOutputs);
  EXPECT_EQ(changed.front().path, "f000.txt") << "big.bin kept its size and time";
  EXPECT_EQ(changed.back().path, "f199.txt");
  set_mtime_ms(dir.path() / "big.bin", 1'600'000'000'001);
  changed = before.changed_outputs(dir.path());
  // A single millisecond of difference now counts as a change, and big.bin sorts ahead of the f
  // files.
  EXPECT_EQ(changed.front().path, "big.bin");
}

// Double quotes hold a phrase together and are dropped, while a single quote is an ordinary
// character. Unicode spaces such as U+00A0 and U+2003 separate words like the plain one, and the
// rest keeps its leading space.
TEST(CommandWords, TokenTable) {
  struct Case {
    std::string text, word, rest;
  };
  const Case cases[] = {
      {"  \"a phrase\" -x", "a phrase", " -x"},
      {"'open -x", "'open", " -x"},
      {"   ", "", ""},
      {"\u00a0python3\u2003run.py", "python3", "\u2003run.py"},
      {"ls", "ls", ""},
  };
  for (const auto& c : cases) {
    auto [word, rest] = is_local_execution::token(c.text);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

}  // namespace
}  // namespace tep_core::runs
