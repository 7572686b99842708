// The kernel registry with real python3 and Rscript kernels: keys, reuse, failures,
// resets, concurrent starts, workflow runs and the stop at exit.
#include "core/compute/kernel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/text.hpp"
#include "core/compute/kernel_bridge.hpp"
#include "core/compute/kernel_links.hpp"
#include "core/compute/testing/kernel_env.hpp"

namespace tep_core::compute {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::write_file;

// Waits until `done` holds, at most 30 s; a test failure naming `what` otherwise.
template <class F>
bool eventually(F done, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class KernelTest : public ::testing::Test {
 protected:
  Result<ExecResult> exec(const std::string& code, std::optional<std::string> language = {},
                          std::optional<std::string> notebook = {},
                          std::optional<WorkflowKernelRun> run = {}) {
    return execute(sandbox_.env, kernels_,
                   ExecuteRequest{code, std::move(language), std::move(notebook), std::nullopt,
                                  std::move(run)});
  }
  std::optional<std::string> value(const std::string& code,
                                   std::optional<std::string> language = {},
                                   std::optional<std::string> notebook = {}) {
    auto answer = exec(code, std::move(language), std::move(notebook));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer ? answer->result : std::nullopt;
  }
  std::string error_of(const Result<ExecResult>& answer) {
    return answer ? "(no error)" : answer.error().message();
  }

  testing::SandboxedEnv sandbox_;
  Kernels kernels_;
};

TEST(KernelKeys, LanguagesAndTokens) {
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"", "python"},
      {"Python3", "python"},
      {"  python ", "python"},
      {"PYTHON", "python"},
      {" R ", "r"},
      {"julia", "!unsupported kernel language: julia"},
      {" Julia ", "!unsupported kernel language: julia"}};
  for (const auto& [text, expected] : languages) {
    auto got = normalize_lang(text);
    EXPECT_EQ(got ? *got : "!" + got.error().message(), expected) << text;
  }
  const std::string good = "0123abcd-EF45-6789-abcd-ef0123456789";
  const std::vector<std::pair<std::string, bool>> tokens = {{good, true},
                                                            {std::string(36, '-'), true},
                                                            {good.substr(0, 35), false},
                                                            {good.substr(0, 35) + "g", false},
                                                            {good + "0", false},
                                                            {"", false}};
  for (const auto& [token, valid] : tokens) {
    auto key = workflow_kernel_key("python", token);
    EXPECT_EQ(key.has_value(), valid) << token;
    if (key)
      EXPECT_EQ(*key, "python:@workflow/" + token);
    else
      EXPECT_EQ(key.error().message(), "Invalid workflow run token");
  }
  // The R cell file's name hashes the key's bytes and a closing 0xFF with SipHash-1-3
  // under zero keys (the value a reference implementation gives for these bytes).
  EXPECT_EQ(r_cell_file_name("r:@workspace"), "r_cell_8dcbb2cdad769f26.R");
  EXPECT_EQ(siphash13("abcdefghijklmnop\xff"), 0x3285423a7a07b06eULL);
}

// Lines come back whole and in order however the writer cuts them: short lines several to a
// read, a line far longer than any one read, and a last line without its line feed; when the
// long lines stay in one part in the reader's room, when they are gathered in pieces, which a
// line feed may end anywhere in, and when they fill a small room and go on in pieces.
TEST(KernelReplies, LineReaderKeepsLinesWholeAcrossReads) {
  const std::string big(3'000'001, 'x');
  std::string mixed;
  for (int i = 0; i < 400'000; ++i) mixed += static_cast<char>('a' + i % 26);
  const std::string input = "a\nbb\n\n" + big + "\nc\n" + mixed + "\n" + "tail" + mixed;
  struct Case {
    std::size_t piece, room;
    bool one_part;  // whether the long lines come in one part
  };
  for (const Case c :
       {Case{std::size_t{4} << 20, std::size_t{1} << 30, true}, Case{100'003, 0, false},
        Case{65'536, 0, false}, Case{65'536, std::size_t{1} << 20, false}}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
      // Pieces of odd sizes, so line feeds fall at every place in a read.
      std::size_t at = 0, size = 1;
      while (at < input.size()) {
        const std::size_t n = std::min(size, input.size() - at);
        ASSERT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
        at += n;
        size = size * 7 % 100'003 + 1;
      }
      ::close(fds[1]);
    });
    LineReader reader{UniqueFd(fds[0]), c.piece, c.room};
    std::vector<std::string> lines;
    for (;;) {
      auto line = reader.read_pieces();
      ASSERT_TRUE(line) << line.error().message();
      if (!*line) break;
      if ((*line)->size() > 1'000'000) {
        EXPECT_EQ((*line)->pieces.empty(), c.one_part) << "pieces of " << c.piece;
        if (c.room == (std::size_t{1} << 20)) {
          EXPECT_GE((*line)->head.size(), c.room / 2);
        }
      }
      lines.push_back(std::move(**line).join());
    }
    writer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "bb\n", "\n", big + "\n", "c\n", mixed + "\n",
                                               "tail" + mixed}))
        << "pieces of " << c.piece << ", room " << c.room;
  }
}

// A long output is handed on, never copied: the answer holds the very storage the reply was
// read into, and the answer object keeps it when its other members are added.
TEST(KernelReplies, ALongOutputIsNeverCopied) {
  const std::string output(5'000'000, 'x');
  const std::string line = R"({"id": "1", "ok": true, "stdout": ")" + output +
                           R"(", "result": "2", "error": null})"
                           "\n";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fds[1]);
  });
  LineReader reader{UniqueFd(fds[0])};
  auto read = reader.read_pieces();
  writer.join();
  ASSERT_TRUE(read && *read);
  ASSERT_TRUE((*read)->pieces.empty());
  const char* storage = (*read)->head.data();
  auto reply = parse_reply(std::move(**read));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->stdout_text.data(), storage);
  Json answer = std::move(*reply).to_json();
  EXPECT_EQ(answer["stdout"].get_ref<const std::string&>().data(), storage);
  EXPECT_EQ(answer["stdout"].get_ref<const std::string&>(), output);
  EXPECT_EQ(answer.dump(-1).substr(0, 30), R"({"ok":true,"stdout":"xxxxxxxxx)");
  EXPECT_EQ(answer["result"], "2");
}

// The line as a reader hands it over: `head` bytes, then pieces of `piece` bytes.
LinePieces cut(std::string_view line, std::size_t head, std::size_t piece) {
  LinePieces pieces;
  pieces.piece_size = piece;
  pieces.head.assign(line.substr(0, std::min(head, line.size())));
  for (std::size_t at = pieces.head.size(); at < line.size(); at += piece) {
    const std::size_t n = std::min(piece, line.size() - at);
    auto bytes = std::make_unique<char[]>(piece);
    std::memcpy(bytes.get(), line.data() + at, n);
    pieces.pieces.push_back(std::move(bytes));
    pieces.last = n;
  }
  return pieces;
}

std::string render(const Result<ExecResult>& got) {
  if (!got) return got.error().message();
  return std::string(got->ok ? "ok" : "no") + "|s:" + got->stdout_text + "|" +
         (got->result ? "s:" + *got->result : "-") + "|" + (got->error ? "s:" + *got->error : "-");
}

// What the line means read whole: the UTF-8 check first, then the general road.
std::string whole_answer(const std::string& line) {
  if (!is_valid_utf8(line)) return "kernel read failed: stream did not contain valid UTF-8";
  return render(parse_reply(std::string_view(line)));
}

// The reply reader's own scanner for the bridges' shape must agree with the general JSON
// reader on every line, the lines it leaves to that reader included.
TEST(KernelReplies, ScannerAgreesWithTheGeneralReader) {
  auto general = [](const std::string& line) -> std::string {
    Json reply;
    try {
      reply = Json::parse(line);
    } catch (const std::exception&) {
      return "bad kernel response";
    }
    auto text = [&](const char* key) -> std::string {
      if (!reply.is_object()) return "-";
      auto it = reply.find(key);
      return it != reply.end() && it->is_string() ? "s:" + it->get<std::string>() : "-";
    };
    const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
                    reply["ok"].get<bool>();
    const std::string out = text("stdout");
    return std::string(ok ? "ok" : "no") + "|" + (out == "-" ? "s:" : out) + "|" + text("result") +
           "|" + text("error");
  };
  auto ours = [](const std::string& line) -> std::string {
    auto got = parse_reply(line);
    // The road that unescapes the output inside the line's own storage answers the same,
    // and so does the one that unescapes it out of pieces.
    auto in_place = parse_reply(cut(line, line.size(), 1));
    EXPECT_EQ(render(parse_reply(cut(line, 3, 5))), render(got)) << line;
    EXPECT_EQ(in_place.has_value(), got.has_value()) << line;
    if (got && in_place) {
      EXPECT_EQ(std::tie(in_place->ok, in_place->stdout_text, in_place->result, in_place->error),
                std::tie(got->ok, got->stdout_text, got->result, got->error))
          << line;
    }
    if (!got) {
      EXPECT_EQ(got.error().message().rfind("bad kernel response: ", 0), 0u);
      return "bad kernel response";
    }
    return std::string(got->ok ? "ok" : "no") + "|s:" + got->stdout_text + "|" +
           (got->result ? "s:" + *got->result : "-") + "|" +
           (got->error ? "s:" + *got->error : "-");
  };
  const std::vector<std::string> lines = {
      R"({"id": "1", "ok": true, "stdout": "a\nb", "result": "'x'", "error": null})"
      "\n",
      R"({"id": "2", "ok": true, "stdout": "\u00e9\ud83d\ude00\t\"\\\/\b\f\r", "result": null, "error": null})",
      R"({"id":"3","ok":false,"stdout":"héllo ✓","result":null,"error":"Error: boom"})",
      R"({"id": null, "ok": true, "stdout": "", "result": null, "error": null})",
      R"(  { "id" : "4" , "ok" : false , "stdout" : "" , "result" : "1" , "error" : "e" }  )",
      R"({"id":"5","ok":"yes","stdout":1,"result":2,"error":[]})",
      R"({"ok": true, "id": "6", "stdout": "x", "result": null, "error": null})",
      R"({"id": "7", "ok": true, "stdout": "x", "result": null, "error": null, "more": 1})",
      R"({"id": "8", "ok": true, "stdout": "\udc00", "result": null, "error": null})",
      R"({"id": "9", "ok": true, "stdout": "\ud800x", "result": null, "error": null})",
      R"({"id": "10", "ok": true, "stdout": "x", "result": null, "error": null} x)",
      "{\"id\": \"11\", \"ok\": true, \"stdout\": \"a\tb\", \"result\": null, \"error\": null}",
      R"({"id": "12", "ok": true, "stdout": "\x", "result": null, "error": null})",
      R"({"id": "13", "ok": tru, "stdout": "", "result": null, "error": null})",
      "not json",
      "[1, 2]",
      // Long outputs, read eight bytes at a time, with escapes and a bare control character
      // at every place in a word.
      R"({"id": "14", "ok": true, "stdout": ")" + std::string(19, 'x') + R"(\"\n)" +
          std::string(13, 'y') + R"(\u00e9\\)" + std::string(7, 'z') +
          R"(", "result": null, "error": null})",
      R"({"id": "15", "ok": true, "stdout": ")" + std::string(21, 'x') + "\t" +
          std::string(9, 'y') + R"(", "result": null, "error": null})",
  };
  for (const auto& line : lines) EXPECT_EQ(ours(line), general(line)) << line;
}

// A reply read in pieces answers what it answers read whole, wherever the pieces' ends fall:
// inside an escape, a surrogate pair, a UTF-8 sequence, before a closing quote or in another
// member; a line that is not UTF-8 is refused whichever piece holds the fault, and a line of
// another shape goes to the general reader intact.
TEST(KernelReplies, RepliesCutAnywhereAnswerAsWhole) {
  const std::string utf8_error = "kernel read failed: stream did not contain valid UTF-8";
  auto reply = [](const std::string& out) {
    return R"({"id": "7", "ok": true, "stdout": ")" + out +
           R"(", "result": "'r\u00e9'", "error": null})"
           "\n";
  };
  struct Case {
    std::string name, line, want;  // `want` empty: what the whole line answers
    bool scanned = false;          // read by the one pass, not the general reader
  };
  const std::vector<Case> cases = {
      {"an escaped code point", reply(R"(ab\u00e9\u20ACcd)"), "ok|s:abé€cd|s:'ré'|-", true},
      {"a surrogate pair", reply(R"(a\ud83d\ude00b)"), "ok|s:a😀b|s:'ré'|-", true},
      {"multi-byte sequences", reply("aé€😀b"), "ok|s:aé€😀b|s:'ré'|-", true},
      {"short escapes", reply(R"(a\\b\"c\/d\ne\t)"), "ok|s:a\\b\"c/d\ne\t|s:'ré'|-", true},
      {"an empty output", reply(""), "ok|s:|s:'ré'|-", true},
      {"a truncated sequence", reply("a\xC3(b"), utf8_error},
      {"an overlong form",
       reply("a\xE0\x80\x80"
             "b"),
       utf8_error},
      {"an encoded surrogate",
       reply("a\xED\xA0\x80"
             "b"),
       utf8_error},
      {"a lone continuation byte",
       reply("a\x80"
             "b"),
       utf8_error},
      {"a sequence cut by the quote", reply("a\xF0\x9F\x98"), utf8_error},
      {"invalid UTF-8 in the id",
       "{\"id\": \"\xff\", \"ok\": true, \"stdout\": \"x\", \"result\": null, \"error\": null}\n",
       utf8_error},
      {"invalid UTF-8 after the line",
       R"({"id": "1", "ok": true, "stdout": "x", "result": null, "error": null})"
       "\xff\n",
       utf8_error},
      {"a lone surrogate escape", reply(R"(\ud800x)"), ""},
      {"a bare tab", reply("a\tb"), ""},
      {"a cut line", R"({"id": "1", "ok": true, "stdout": "abc)", ""},
      {"the output first",
       R"({"stdout": "a\u00e9\\", "id": "1", "ok": true, "result": null, "error": null})"
       "\n",
       "ok|s:aé\\|-|-"},
      {"a long value after a short output",
       R"({"id": "1", "ok": false, "stdout": "", "result": ")" + std::string(300, 'v') +
           R"(", "error": "E"})",
       "no|s:|s:" + std::string(300, 'v') + "|s:E", true},
  };
  for (const auto& c : cases) {
    const std::string whole = whole_answer(c.line);
    if (!c.want.empty()) {
      EXPECT_EQ(whole, c.want) << c.name;
    }
    // Every place for a piece's end, and pieces of one and two bytes.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}})
      for (std::size_t head = 0; head < 8; ++head) {
        EXPECT_EQ(render(parse_reply(cut(c.line, head, piece))), whole)
            << c.name << ", head " << head << ", pieces of " << piece;
        EXPECT_EQ(scan_reply(cut(c.line, head, piece)).has_value(), c.scanned)
            << c.name << ", head " << head << ", pieces of " << piece;
      }
  }

  // At the reader's own size, a sequence split between the first and second piece, and an
  // escape between the second and third.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (const std::string tricky : {R"(\u00e9)", R"(\ud83d\ude00)", "€", "😀", R"(\\)", R"(\")"}) {
    const std::string prefix = reply("").substr(0, reply("").find("\"stdout\": \"") + 11);
    for (std::size_t shift = 1; shift < tricky.size(); ++shift) {
      std::string out(kPiece - prefix.size() - shift, 'x');
      out += tricky;
      out.append(kPiece - out.size() - prefix.size() + kPiece - 1, 'y');
      out += R"(\n)";
      const std::string line = reply(out);
      ASSERT_TRUE(scan_reply(cut(line, kPiece, kPiece))) << tricky << " at " << shift;
      const std::string got = render(parse_reply(cut(line, kPiece, kPiece)));
      const std::string want = whole_answer(line);
      ASSERT_EQ(got.size(), want.size()) << tricky << " at " << shift;
      EXPECT_TRUE(got == want) << tricky << " at " << shift;
    }
  }
}

// The scanner's UTF-8 check is the base layer's: every lead byte with every second byte,
// the rest of the sequence well formed, within one piece and cut after its first and second byte.
TEST(KernelReplies, TheScannersUtf8CheckIsTheBaseLayers) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      if (second == '"' || second == '\\' || second < 0x20) continue;
      std::string bytes{static_cast<char>(lead), static_cast<char>(second)};
      bytes.append(lead >= 0xF0 ? 2 : lead >= 0xE0 ? 1 : 0, '\x80');
      const std::string line = R"({"id": "1", "ok": true, "stdout": "a)" + bytes +
                               R"(", "result": null, "error": null})";
      const bool valid = is_valid_utf8(line);
      // The line in one part, unescaped in place.
      EXPECT_EQ(render(parse_reply(cut(line, line.size(), 4))), whole_answer(line));
      for (const std::size_t head : {std::size_t{1000}, std::size_t{37}, std::size_t{38}}) {
        auto got = scan_reply(cut(line, head, 4));
        ASSERT_EQ(got.has_value(), valid)
            << std::hex << lead << " " << second << ", head " << std::dec << head;
        if (valid) {
          EXPECT_EQ(got->stdout_text, "a" + bytes);
        }
      }
    }
  }
}

TEST_F(KernelTest, OneKernelPerNotebookAndLanguage) {
  const fs::path ws = sandbox_.workspace();
  write_file(ws / "a" / "one.ipynb", "{}");
  write_file(ws / "b" / "two.ipynb", "{}");
  EXPECT_EQ(value("import os\nv = 1\nos.getcwd()", {}, "a/one.ipynb"),
            "'" + (ws / "a").string() + "'");
  EXPECT_EQ(value("v + 1", "python3", "a/one.ipynb"), "2");
  auto other = exec("v", {}, "b/two.ipynb");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->ok);
  EXPECT_EQ(value("exists('v')", "R", "a/one.ipynb"), "[1] FALSE");
  EXPECT_EQ(value("w = 5", {}, "  "), std::nullopt);
  EXPECT_EQ(value("w"), "5");

  auto pids = kernels_.pids();
  std::vector<std::string> keys;
  for (const auto& [key, pid] : pids) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"python:" + (ws / "a" / "one.ipynb").string(),
                                            "python:" + (ws / "b" / "two.ipynb").string(),
                                            "python:@workspace",
                                            "r:" + (ws / "a" / "one.ipynb").string()}));
  EXPECT_EQ(error_of(exec("1", {}, "missing.ipynb")), "file not found");
  EXPECT_EQ(error_of(exec("1", "julia")), "unsupported kernel language: julia");
  EXPECT_EQ(kernels_.pids().size(), 4u);
}

// The workspace kernel finds its folder when it starts and keeps it: its later cells read
// no workspace settings, so a running kernel answers even while the settings name a
// workspace that is gone, and only the next start meets that with a sentence.
TEST_F(KernelTest, TheWorkspaceKernelKeepsTheFolderItStartedIn) {
  const fs::path first = sandbox_.workspace();
  EXPECT_EQ(value("import os\nos.getcwd()"), "'" + first.string() + "'");
  const fs::path other = sandbox_.root.path() / "other";
  fs::create_directories(other);
  write_file(sandbox_.runtime() / "active-workspace.txt", other.string());
  EXPECT_EQ(value("os.getcwd()"), "'" + first.string() + "'");

  const fs::path gone = sandbox_.root.path() / "gone";
  fs::remove(sandbox_.runtime() / "active-workspace.txt");
  write_file(sandbox_.runtime() / "base-workspace.txt", gone.string());
  EXPECT_EQ(value("os.getcwd()"), "'" + first.string() + "'");
  kernels_.remove(KernelSelection{"python:@workspace", std::nullopt});
  EXPECT_EQ(error_of(exec("1")), "The saved library is unavailable: " + gone.string());
  EXPECT_TRUE(kernels_.pids().empty());

  write_file(sandbox_.runtime() / "active-workspace.txt", other.string());
  EXPECT_EQ(value("import os\nos.getcwd()"), "'" + other.string() + "'");
}

// A notebook kernel's later cells follow the route its address resolved to while nothing
// the resolution read has changed: they read no settings and make no folders, so the
// library folders that every lookup of the workspace makes again stay gone. A change of the
// active workspace, a folder on the notebook's path turned into a link, or the notebook's
// removal is resolved anew, as the first cell was.
TEST_F(KernelTest, ANotebookAddressIsResolvedAnewOnlyWhenWhatItReadChanged) {
  const fs::path ws = sandbox_.workspace();
  write_file(ws / "nb" / "a.ipynb", "{}");
  const auto cwd = [&](const std::optional<std::string>& root = {}) {
    auto answer = execute(sandbox_.env, kernels_,
                          ExecuteRequest{"import os\nos.getcwd()", {}, "nb/a.ipynb", root, {}});
    return answer ? answer->result.value_or("(none)") : answer.error().message();
  };
  const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
  EXPECT_EQ(value("v = 1", {}, "nb/a.ipynb"), std::nullopt);
  EXPECT_EQ(cwd("base"), quoted(ws / "nb"));
  fs::remove(ws / "projects");
  fs::remove(ws / "sessions");
  EXPECT_EQ(cwd(), quoted(ws / "nb"));
  EXPECT_EQ(cwd("base"), quoted(ws / "nb"));
  EXPECT_FALSE(fs::exists(ws / "projects"));
  EXPECT_FALSE(fs::exists(ws / "sessions"));
  EXPECT_EQ(kernels_.pids().size(), 1u);

  // The same address in another active workspace names another notebook.
  const fs::path other = sandbox_.root.path() / "other";
  write_file(other / "nb" / "a.ipynb", "{}");
  write_file(sandbox_.runtime() / "active-workspace.txt", other.string());
  EXPECT_EQ(cwd(), quoted(other / "nb"));
  EXPECT_EQ(cwd("base"), quoted(ws / "nb"));
  fs::remove(sandbox_.runtime() / "active-workspace.txt");
  EXPECT_EQ(value("v", {}, "nb/a.ipynb"), "1");

  fs::rename(ws / "nb", ws / "nb-before");
  fs::create_directory_symlink(other / "nb", ws / "nb");
  EXPECT_EQ(error_of(exec("1", {}, "nb/a.ipynb")), "path escapes the workspace");
  fs::remove(ws / "nb");
  fs::rename(ws / "nb-before", ws / "nb");
  EXPECT_EQ(value("v", {}, "nb/a.ipynb"), "1");
  fs::remove(ws / "nb" / "a.ipynb");
  EXPECT_EQ(error_of(exec("v", {}, "nb/a.ipynb")), "file not found");
  EXPECT_EQ(kernels_.pids().size(), 2u);
}

TEST_F(KernelTest, AnEndedKernelIsForgottenAndTheNextCellStartsFresh) {
  EXPECT_EQ(value("x = 3\nx"), "3");
  const auto first_pid = kernels_.pids().at("python:@workspace");
  EXPECT_EQ(error_of(exec("exit()")), "kernel exited unexpectedly");
  EXPECT_TRUE(kernels_.pids().empty());
  auto fresh = exec("x");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->ok);
  EXPECT_NE(fresh->error.value_or("").find("NameError"), std::string::npos);
  EXPECT_NE(kernels_.pids().at("python:@workspace"), first_pid);
  EXPECT_EQ(error_of(exec("quit()", "r")), "kernel exited unexpectedly");
}

TEST_F(KernelTest, AResetEndsARunningCell) {
  const fs::path marker = sandbox_.root.path() / "started";
  auto running = std::async(std::launch::async, [&] {
    return exec("import time\nopen(" + json::dump(marker.string()) +
                ", 'w').close()\ntime.sleep(60)");
  });
  eventually([&] { return fs::exists(marker); }, "the cell to start");
  kernels_.remove(KernelSelection{});
  EXPECT_EQ(error_of(running.get()), "kernel exited unexpectedly");
  EXPECT_TRUE(kernels_.pids().empty());
  EXPECT_EQ(value("1 + 1"), "2");
}

// A kernel whose process is a shell script on the kernel's descriptors, for exchanges the
// bridges will not produce on demand.
std::shared_ptr<Kernel> script_kernel(const std::string& script, const fs::path& folder) {
  int request[2], reply[2];
  EXPECT_EQ(::pipe2(request, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(reply, O_CLOEXEC), 0);
  process::Command command("/bin/sh");
  command.arg("-c")
      .arg(script)
      .current_dir(folder)
      .pass_fd(request[0], kRequestFd)
      .pass_fd(reply[1], kReplyFd);
  auto child = process::spawn(command);
  ::close(request[0]);
  ::close(reply[1]);
  KernelIo io;
  io.request = UniqueFd(request[1]);
  io.reply = std::make_unique<LineReader>(UniqueFd(reply[0]));
  return std::make_shared<Kernel>(std::move(child.value()), std::move(io));
}

TEST_F(KernelTest, ALateFailureNeverRemovesTheKernelThatReplacedIt) {
  const fs::path folder = sandbox_.root.path();
  // The script's own process ends at the reset, but a helper in a session of its own keeps
  // the reply descriptor open until "go" exists, so the old exchange fails only later.
  const std::string script =
      "setsid sh -c 'while [ ! -e go ]; do sleep 0.05; done' & read line <&3; touch started; "
      "wait";
  auto old_exchange = std::async(std::launch::async, [&] {
    return kernels_.exec_in("python:@workspace", "1", [&] {
      return Result<std::shared_ptr<Kernel>>(script_kernel(script, folder));
    });
  });
  eventually([&] { return fs::exists(folder / "started"); }, "the old kernel to read its cell");
  kernels_.remove(KernelSelection{});
  EXPECT_EQ(value("kept = 7"), std::nullopt);
  const auto new_pid = kernels_.pids().at("python:@workspace");
  write_file(folder / "go", "");
  EXPECT_EQ(error_of(old_exchange.get()), "kernel exited unexpectedly");
  ASSERT_EQ(kernels_.pids().count("python:@workspace"), 1u);
  EXPECT_EQ(kernels_.pids().at("python:@workspace"), new_pid);
  EXPECT_EQ(value("kept"), "7");
}

TEST_F(KernelTest, ABadReplyStopsTheKernel) {
  auto answer = kernels_.exec_in("python:@workspace", "1", [&] {
    return Result<std::shared_ptr<Kernel>>(
        script_kernel("read line <&3; echo 'not json' >&4; sleep 60", sandbox_.root.path()));
  });
  EXPECT_EQ(error_of(answer).rfind("bad kernel response: ", 0), 0u) << error_of(answer);
  EXPECT_TRUE(kernels_.pids().empty());
}

TEST_F(KernelTest, ConcurrentFirstCellsStartOneKernel) {
  auto pid_of = [&] { return value("import os\nos.getpid()"); };
  auto first = std::async(std::launch::async, pid_of);
  auto second = std::async(std::launch::async, pid_of);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(kernels_.pids().size(), 1u);
}

TEST_F(KernelTest, KillingEveryKernelTwice) {
  EXPECT_TRUE(kernels_.pids().empty());
  value("1");
  value("1", "r");
  const auto pids = kernels_.pids();
  ASSERT_EQ(pids.size(), 2u);
  kernels_.kill_all();
  kernels_.kill_all();
  EXPECT_TRUE(kernels_.pids().empty());
  for (const auto& [key, pid] : pids) EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << key;
}

class WorkflowKernelTest : public KernelTest {
 protected:
  void SetUp() override {
    run_root_ = sandbox_.root.path() / "wf";
    sandbox_.env.set_links(
        KernelLinks{.run_files_dir = [this](const env::Env&, const std::string& workflow,
                                            const std::string& run) -> Result<fs::path> {
          if (workflow != "flow") return fail("No workflow " + workflow);
          fs::path folder = run_root_ / "files" / "runs" / run;
          fs::create_directories(folder);
          return folder;
        }});
  }
  WorkflowKernelRun run(std::string token, std::optional<std::string> input = {}) {
    return WorkflowKernelRun{std::move(token), "flow", "run1", std::move(input)};
  }
  fs::path run_root_;
  std::string token_ = "0123abcd-ef45-6789-abcd-ef0123456789";
  std::string token2_ = "9999abcd-ef45-6789-abcd-ef0123456789";
};

TEST_F(WorkflowKernelTest, InputFileAndFolder) {
  tep_core::testing::ScopedEnv inherited("QUAMOR_INPUT_FILE", "/from/the/app");
  const fs::path folder = run_root_ / "files" / "runs" / "run1";
  fs::create_directories(folder);
  write_file(folder / "data.csv", "a,b\n");
  fs::create_symlink(folder / "data.csv", folder / "link.csv");
  const std::string read_env = "import os\n(os.environ.get('QUAMOR_INPUT_FILE'), os.getcwd())";

  auto with_input = exec(read_env, {}, {}, run(token_, "runs/run1/data.csv"));
  ASSERT_TRUE(with_input) << error_of(with_input);
  EXPECT_EQ(with_input->result,
            "('" + (folder / "data.csv").string() + "', '" + folder.string() + "')");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"runs/run2/data.csv", "Invalid workflow input"},
      {"data.csv", "Invalid workflow input"},
      {"runs/run1/", "Invalid workflow input"},
      {"runs/run1/link.csv", "Workflow input unavailable"},
      {"runs/run1/missing.csv", "Workflow input unavailable"}};
  for (const auto& [input, message] : refused)
    EXPECT_EQ(error_of(exec("1", {}, {}, run(token2_, input))), message) << input;
  EXPECT_EQ(error_of(exec("1", {}, {}, WorkflowKernelRun{token2_, "nope", "run1", {}})),
            "No workflow nope");

  // No input file: the variable the application itself was started with is not passed on.
  auto without = exec(read_env, {}, {}, run(token2_));
  ASSERT_TRUE(without) << error_of(without);
  EXPECT_EQ(without->result, "(None, '" + folder.string() + "')");

  // A bare notebook name runs in the base workspace; an empty one has no location.
  const std::string token3 = std::string(36, '-');
  auto bare = exec("import os\nos.getcwd()", {}, "nb.ipynb", run(token3));
  ASSERT_TRUE(bare) << error_of(bare);
  EXPECT_EQ(bare->result, "'" + sandbox_.workspace().string() + "'");
  EXPECT_EQ(error_of(exec("1", {}, "", run(std::string(35, '-') + "a"))),
            "Invalid notebook location");
  EXPECT_EQ(error_of(exec("1", {}, {}, run("short"))), "Invalid workflow run token");
}

TEST_F(WorkflowKernelTest, ResetSelections) {
  const fs::path ws = sandbox_.workspace();
  write_file(ws / "nb.ipynb", "{}");
  auto start_all = [&] {
    value("1");
    value("1", "r");
    value("1", {}, "nb.ipynb");
    ASSERT_TRUE(exec("1", {}, {}, run(token_)));
    ASSERT_EQ(kernels_.pids().size(), 4u);
  };
  auto reset = [&](std::optional<std::string> language, std::optional<std::string> notebook,
                   std::optional<std::string> token) -> std::string {
    auto selection = reset_selection(sandbox_.env, language, notebook, std::nullopt, token);
    if (!selection) return "!" + selection.error().message();
    kernels_.remove(*selection);
    std::string left;
    for (const auto& [key, pid] : kernels_.pids()) left += key.substr(0, key.find(':') + 2) + ";";
    return left;
  };
  struct Case {
    std::optional<std::string> language, notebook, token;
    std::string left;
  };
  const std::string nb_key_start = "python:" + ws.string().substr(0, 1);
  const std::vector<Case> cases = {
      {"r", {}, {}, nb_key_start + ";python:@;python:@;"},
      {"python", " ", {}, "r:@;"},
      {{}, {}, {}, ""},
      {"cobol", {}, {}, ""},
      {{}, "nb.ipynb", {}, "python:@;python:@;r:@;"},
      {{}, {}, token_, nb_key_start + ";python:@;r:@;"},
  };
  for (const auto& c : cases) {
    start_all();
    EXPECT_EQ(reset(c.language, c.notebook, c.token), c.left)
        << c.language.value_or("-") << " " << c.notebook.value_or("-");
    kernels_.kill_all();
  }
  start_all();
  fs::remove(ws / "nb.ipynb");
  EXPECT_EQ(reset({}, "nb.ipynb", {}), "!file not found");
  EXPECT_EQ(kernels_.pids().size(), 4u);
}

}  // namespace
}  // namespace tep_core::compute
