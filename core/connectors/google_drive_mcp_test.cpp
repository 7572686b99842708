/*
 * Runs the Drive tools against a loopback HTTP server that plays the relay: a test scripts one
 * reply per action, calls `call_tool` or `copy`, then compares the exact text returned and, where
 * it matters, the request bodies the relay recorded. The fixture points a `Config` at that server,
 * at a capability file in a temporary folder and at a clock moved by hand. The script, the
 * expected capability and the recorded bodies are shared with the server's handler, so one mutex
 * guards them. A `Config` and its folder last for a whole test, so cached documents and copied
 * files carry over and the order of calls matters. The tests without the fixture check address
 * forms, the catalogue, name helpers and the environment.
 */
#include "core/connectors/google_drive_mcp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/base/testing/http_server.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/connectors/relay_address.hpp"

namespace tep_core::google_drive_mcp {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::LoopbackHttpServer;
using tep_core::testing::Reply;
using tep_core::testing::SeenRequest;

// A stand-in for the application's relay: it checks the bearer against the capability
// file the test may rewrite, and answers Drive bodies from a script keyed by action.
class DriveTools : public ::testing::Test {
 protected:
  // The handler captures `this` and reads the mutex, the script and the capability; `relay_` is
  // the last member, so all of them exist before a request can arrive.
  DriveTools() : relay_([this](const SeenRequest& request) { return answer(request); }) {
    write_capability("cap-1");
    config_.server_url = relay_.url();
    config_.device_file = (dir_.path() / "device.json").string();
    config_.drive_dir = dir_.path() / "work";
    fs::create_directories(config_.drive_dir);
    // Time stands still for the cache unless a test adds to `now_`, so expiry can be checked to
    // the millisecond without waiting.
    config_.now = [this] { return now_; };
  }

  // Changes both sides of the check: the file the tools read and the token the handler demands.
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // new token is expected. Call it between tool calls, not during one.
  void write_capability(const std::string& token) {
    std::ofstream(dir_.path() / "device.json") << Json{{"access_token", token}}.dump();
    std::lock_guard lock(mutex_);
    capability_ = token;
  }

  // A wrong path or bearer is answered 401 before the body is recorded, so `bodies_` holds
  // authorised requests only.
  Reply answer(const SeenRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.path != "/api/google/drive" ||
        request.header("authorization") != "Bearer " + capability_)
      return Reply::text(401, "Unauthorized", R"({"error":{"code":"unauthorized"}})");
    bodies_.push_back(request.body);
    auto body = json::parse(request.body);
    // A body that does not parse, or has no action, counts as the action "" and ends in the 404
    // below unless a test scripts that key.
    const std::string action = body ? body->value("action", "") : "";
    // The reply is copied out and stays in the script, so one `reply` call serves any number of
    // requests until it is replaced.
    if (replies_.count(action)) return replies_[action];
    return Reply::text(404, "Not Found", "nope");
  }

  void reply(const std::string& action, Reply value) {
    std::lock_guard lock(mutex_);
    replies_[action] = std::move(value);
  }
  void reply_json(const std::string& action, const Json& value) {
    reply(action, Reply::text(200, "OK", json::dump(value), "application/json"));
  }
  // Gives a copy taken under the lock, so a test can compare it while the server is still running.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  tep_core::testing::TempDir dir_{"drive-mcp"};
  Config config_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::string capability_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> bodies_;
  // Last, so that it stops before the state its answers read goes.
  LoopbackHttpServer relay_;
};

TEST(DriveRelayAddress, OnlyTheLoopbackRelayForm) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:4321", true},    {"http://127.0.0.1:4321/", true},
      {"http://127.0.0.1", true},         {"HTTP://127.0.0.1:1/", true},
      {"http://localhost:4321", false},   {"https://127.0.0.1:4321", false},
      {"http://127.0.0.1:4321/x", false}, {"http://u:p@127.0.0.1:4321", false},
      {"http://u@127.0.0.1:4321", false}, {"http://127.0.0.1:4321?q", false},
      {"http://127.0.0.1:4321#f", false}, {"http://10.1.2.3:4321", false},
      {"http://127.0.0.2:4321", false},   {"http://[::1]:4321", false},
      {"127.0.0.1:4321", false},          {"", false},
      {"http://127.0.0.1:4321//", false}, {"http://0x7f000001:4321", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(connectors::is_relay_address(text), ok) << text;
}

TEST_F(DriveTools, ARemoteOrPlainAddressGetsNoCapability) {
  // The capability file is not even read: a missing one would otherwise say so.
  for (const std::string& address : {"http://localhost:" + std::to_string(relay_.port()),
                                     "https://127.0.0.1:" + std::to_string(relay_.port()),
                                     relay_.url("/x"), relay_.url("/?a=b")}) {
    // The addresses carry the live server's port, so a refusal here comes from the form of the
    // address and not from a connection that failed.
    config_.server_url = address;
    config_.device_file = (dir_.path() / "missing.json").string();
    EXPECT_EQ(call_tool(config_, "list", Json::object()), (ToolResult{true, kUnreachable}))
        << address;
  }
  // Asks the server for its requests instead of using `bodies()`, which leaves out those answered
  // 401 and so could not prove that nothing was sent.
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(DriveTools, RelayFailuresBecomeSentences) {
  config_.server_url.reset();
  // The checks come in order: no server address gives the sign-in sentence, then an address with a
  // missing capability file gives its own sentence. Null arguments must work like an empty object.
  EXPECT_EQ(call_tool(config_, "list", nullptr), (ToolResult{true, kSignIn}));
  config_.server_url = relay_.url();
  config_.device_file = (dir_.path() / "missing.json").string();
  EXPECT_EQ(call_tool(config_, "list", nullptr), (ToolResult{true, kNoCapability}));
  config_.device_file = (dir_.path() / "device.json").string();

  struct Case {
    Reply reply;
    std::string text;
  };
  // How an error is worded depends on its body: one that is not JSON leaves just the status
  // number, the two codes about access to Google give the connect sentence whatever the status
  // (403 and 502 here), and any other code quotes the message, even an empty one. A 200 that is
  // not JSON is an error too.
  const std::vector<Case> cases = {
      {Reply::text(404, "Not Found", "<html>"),
       "Google Drive answered: error 404. Say so; do not guess."},
      {Reply::text(403, "Forbidden", R"({"error":{"code":"google_scope_missing","message":"m"}})"),
       kConnectGoogle},
      {Reply::text(502, "Bad", R"({"error":{"code":"google_not_configured","message":"m"}})"),
       kConnectGoogle},
      {Reply::text(502, "Bad", R"({"error":{"code":"google_unreachable","message":""}})"),
       "Google Drive answered: . Say so; do not guess."},
      {Reply::text(413, "Big", R"({"error":{"code":"too_large","message":"Too big"}})"),
       "Google Drive answered: Too big. Say so; do not guess."},
      {Reply::text(200, "OK", "not json"), kUnreadable},
  };
  for (const auto& c : cases) {
    reply("list", c.reply);
    EXPECT_EQ(call_tool(config_, "list", Json::object()), (ToolResult{true, c.text})) << c.text;
  }
  // A capability rewritten between two calls is used at once.
  reply_json("list", Json{{"files", Json::array()}});
  // From here the handler accepts cap-2 alone, so a token remembered from an earlier call would
  // get a 401 and fail the next line.
  write_capability("cap-2");
  EXPECT_FALSE(call_tool(config_, "list", Json::object()).is_error);
  // The address still has the accepted form, so this time the unreachable sentence comes from the
  // failed connection.
  relay_.stop();
  EXPECT_EQ(call_tool(config_, "list", Json::object()), (ToolResult{true, kUnreachable}));
}

TEST_F(DriveTools, ListingAndSearchTexts) {
  reply_json("list", Json{{"files", Json::array()},
                          {"more", false},
                          {"sharedDrives", Json::array({Json{{"id", "d1"}, {"name", "Team"}}})}});
  // A folder that is not a string counts as left out: the body recorded for this call is
  // `{"action":"list"}`. Shared drives come first, and the empty-folder text then stands under the
  // My Drive heading.
  EXPECT_EQ(call_tool(config_, "list", Json{{"folder", 5}}).text,
            "Shared drives (open one with list and its id):\n"
            "- Team id: d1\nSource URL: https://drive.google.com/drive/folders/d1\n"
            "\n"
            "My Drive:\n"
            "This folder is empty.");
  // Made for its request only: the padded id must reach the relay as "abc".
  call_tool(config_, "list", Json{{"folder", "  abc  "}});
  const Json files = Json::array({
      Json{{"id", "f1"},
           {"name", "Plan"},
           {"mimeType", "application/vnd.google-apps.document"},
           {"modifiedTime", "2024-05-01T10:00:00.000Z"},
           {"webViewLink", "https://docs.google.com/document/d/f1/edit"}},
      Json{{"id", "g1"},
           {"mimeType", "application/vnd.google-apps.folder"},
           {"modifiedTime", "2024"}},
      Json{{"id", "t1"},
           {"name", ""},
           {"mimeType", "text/plain"},
           {"webViewLink", "http://docs.google.com/x"}},
      Json{{"id", "bad id"},
           {"name", "P"},
           {"mimeType", "application/pdf"},
           {"webViewLink", "https://u@drive.google.com/x"}},
      Json{{"id", "h1"}, {"name", "H"}, {"webViewLink", "https://google.com/x"}},
      Json{{"id", "e1"}, {"name", "E"}, {"webViewLink", "https://evil.example/x.google.com"}},
  });
  reply_json("search", Json{{"files", files}, {"more", true}});
  // A web link is kept when it is https, has no user info and its host lies under google.com, as
  // f1 shows. The others fall back to a link built from the id: t1 is plain http, h1 is the bare
  // domain and e1 has google.com only in its path. "bad id" cannot go into a link, so that entry
  // gets no source line. The date "2024" is too short to show, and a missing or empty name becomes
  // Untitled.
  EXPECT_EQ(call_tool(config_, "search", Json{{"query", " plan "}}).text,
            "- Plan (Google Doc, modified 2024-05-01) id: f1\n"
            "Source URL: https://docs.google.com/document/d/f1/edit\n"
            "- Untitled (folder) id: g1\nSource URL: https://drive.google.com/drive/folders/g1\n"
            "- Untitled (text/plain) id: t1\nSource URL: https://drive.google.com/open?id=t1\n"
            "- P (PDF) id: bad id\n"
            "- H (file) id: h1\nSource URL: https://drive.google.com/open?id=h1\n"
            "- E (file) id: e1\nSource URL: https://drive.google.com/open?id=e1\n"
            "(More items exist: narrow the search or open a subfolder.)");
  // The answer has no `more` key, which must read as false and add no closing note.
  reply_json("search", Json{{"files", Json::array()}});
  EXPECT_EQ(call_tool(config_, "search", Json{{"query", "x"}}).text, "No file matches.");
  EXPECT_EQ(call_tool(config_, "search", Json{{"query", "   "}}),
            (ToolResult{true, "Give the words to search for in `query`."}));
  // Tool names are matched by case, so READ is unknown although read exists.
  EXPECT_EQ(call_tool(config_, "READ", Json::object()), (ToolResult{true, "Unknown tool READ."}));
  // Four bodies for six calls: the blank query and the unknown tool were refused before anything
  // was sent.
  EXPECT_EQ(bodies(),
            (std::vector<std::string>{R"({"action":"list"})", R"({"action":"list","folder":"abc"})",
                                      R"({"action":"search","query":"plan"})",
                                      R"({"action":"search","query":"x"})"}));
}

TEST_F(DriveTools, ReadPagesALongDocumentFromTheCache) {
  // 100,000 characters, each "é" two bytes: pages are cut by characters.
  std::string text;
  // The text is 200,000 bytes long, so a page cut by bytes would end at half the expected place.
  for (int i = 0; i < 100000; ++i) text += "\xc3\xa9";
  reply_json("read", Json{{"kind", "text"}, {"name", ""}, {"text", text}, {"id", "target1"}});
  const ToolResult first = call_tool(config_, "read", Json{{"id", " short1 "}});
  // The heading names the id the agent asked for, without its spaces, while the link uses the id
  // from the answer. The two differ when the request named a shortcut.
  const std::string heading =
      "# Untitled (Google Drive, id short1)\nSource URL: "
      "https://drive.google.com/open?id=target1\n\n";
  ASSERT_FALSE(first.is_error) << first.text;
  // One page is 40,000 characters, here bytes 0 to 80,000; the note gives the offset in
  // characters.
  EXPECT_EQ(first.text, heading + text.substr(0, 80000) +
                            "\n\n[Characters 0-40000 of 100000. Call read again with "
                            "offset=40000 to continue.]");
  EXPECT_EQ(call_tool(config_, "read", Json{{"id", "short1"}, {"offset", 40000}}).text,
            heading + text.substr(80000, 80000) +
                "\n\n[Characters 40000-80000 of 100000. Call read again with offset=80000 to "
                "continue.]");
  // The last page runs from character 80,000, byte 160,000, to the end and carries no note, which
  // tells the agent to stop.
  EXPECT_EQ(call_tool(config_, "read", Json{{"id", "short1"}, {"offset", 80000}}).text,
            heading + text.substr(160000));
  // An offset past the end is brought back to 100,000, which leaves the heading alone and is not
  // an error.
  EXPECT_EQ(call_tool(config_, "read", Json{{"id", "short1"}, {"offset", 100001}}).text, heading);
  EXPECT_EQ(bodies().size(), 1u);  // the later pages came from the cache

  // At 299.999 seconds the age is still 299 whole seconds, below the limit of 300, so the cached
  // text is used.
  now_ += std::chrono::milliseconds(299999);
  call_tool(config_, "read", Json{{"id", "short1"}, {"offset", 12.9}});
  EXPECT_EQ(bodies().size(), 1u);
  now_ += std::chrono::milliseconds(1);  // 300 whole seconds: fetched again
  call_tool(config_, "read", Json{{"id", "short1"}, {"offset", 1}});
  EXPECT_EQ(bodies().size(), 2u);
  call_tool(config_, "read", Json{{"id", "short1"}});  // offset 0 always fetches
  EXPECT_EQ(bodies().size(), 3u);

  // Negative numbers and strings become 0, fractions lose their decimals (12.9 gives 12), and 1e30
  // is limited to the text's 100,000 characters before it can overflow an index.
  const std::vector<std::pair<Json, std::size_t>> offsets = {
      {-5, 0}, {"12", 0}, {12.9, 12}, {-1.5, 0}, {1e30, 100000}};
  for (const auto& [offset, start] : offsets) {
    const ToolResult page = call_tool(config_, "read", Json{{"id", "short1"}, {"offset", offset}});
    // Takes the first character after the heading. At the end of the text the page is exactly the
    // heading, and `substr` at that position gives an empty string.
    EXPECT_EQ(page.text.substr(heading.size(), 2), start < 100000 ? "\xc3\xa9" : "")
        << offset.dump();
    // All the characters are alike, so the page's text cannot show where it starts; the note can.
    // At 100,000 there is no note to look for.
    if (start > 0 && start < 100000) {
      EXPECT_NE(page.text.find("[Characters " + std::to_string(start) + "-"), std::string::npos);
    }
  }
  EXPECT_EQ(call_tool(config_, "read", Json{{"id", "  "}}),
            (ToolResult{true, "Give the file id in `id`."}));
}

// `name` and `type` go into the relay's answer; `saved` is the file name expected on disk.
struct NameCase {
  std::string name;
  std::string type;
  std::string saved;
};

TEST_F(DriveTools, CopyNamesAndCandidates) {
  const std::string long_base(300, 'b');
  std::string wide_base;
  for (int i = 0; i < 100; ++i) wide_base += "\xc3\xa9";  // 200 bytes
  // The type adds an extension only where the name lacks a fitting one, so photo.jpeg stays as it
  // is. Outer dots and spaces go, and a name with nothing left takes the id. Names that Windows
  // reserves are judged by the part before the first dot, hence _aux.tar.gz, while com10 and
  // console pass. The stem is limited to 130 bytes, 65 whole "é", and the extension to 20 with its
  // dot. The cases share one folder, so each saved name must differ or it would get a suffix.
  const std::vector<NameCase> cases = {
      {"Report", "application/pdf", "Report.pdf"},
      {"Report.PDF", "application/pdf", "Report.PDF"},
      {"photo.jpeg", "image/jpeg", "photo.jpeg"},
      {"photo", "image/jpeg", "photo.jpg"},
      {"  notes  ", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "notes.docx"},
      {"  notes  ", "application/x-unknown", "notes"},
      {"a/b:c?.txt", "", "a_b_c_.txt"},
      {". . .", "", "file-id_1"},
      {"CON.txt", "", "_CON.txt"},
      {"lpt0.log", "", "_lpt0.log"},
      {"com10.txt", "", "com10.txt"},
      {"console.txt", "", "console.txt"},
      {"aux.tar.gz", "", "_aux.tar.gz"},
      {".env", "", "env"},
      {long_base + ".txt", "", std::string(130, 'b') + ".txt"},
      {wide_base + ".txt", "", wide_base.substr(0, 130) + ".txt"},
      {"x." + std::string(26, 'e'), "", "x." + std::string(19, 'e')},
  };
  reply("download", Reply::text(200, "OK", "bytes", "application/octet-stream"));
  for (const auto& c : cases) {
    const Json answer{{"kind", "file"}, {"name", c.name}, {"mimeType", c.type}};
    const ToolResult done = copy(config_, answer, "file-id_1");
    ASSERT_FALSE(done.is_error) << c.name << ": " << done.text;
    // The sentence quotes the Drive name untouched, spaces included, while the path shows the
    // cleaned one.
    EXPECT_EQ(done.text, "Copied \"" + c.name + "\" from Google Drive to google-drive/" + c.saved +
                             " in the workspace. Open it with your usual tools.\nSource URL: "
                             "https://drive.google.com/open?id=file-id_1")
        << c.name;
    std::ifstream in(config_.drive_dir / "google-drive" / c.saved);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "bytes") << c.saved;
  }
}

TEST_F(DriveTools, CopyTriesTwentyOneNamesThenRefuses) {
  reply("download", Reply::text(200, "OK", "x"));
  // The id has 16 characters and the suffix uses the first 12, so the names below end at "l".
  const Json answer{{"kind", "file"},
                    {"name", "Report"},
                    {"mimeType", "application/pdf"},
                    {"id", "abcdefghijklmnop"}};
  std::vector<std::string> saved;
  // 21 is the plain name, the name with the id, and that name numbered 2 to 20. Each copy stays on
  // disk and takes its name from the next.
  for (int i = 0; i < 21; ++i) {
    const ToolResult done = copy(config_, answer, "short1");
    ASSERT_FALSE(done.is_error) << done.text;
    // 13 is the length of "google-drive/", so the slice holds the file name alone.
    const auto from = done.text.find("google-drive/") + 13;
    saved.push_back(done.text.substr(from, done.text.find(" in the workspace") - from));
  }
  EXPECT_EQ(saved[0], "Report.pdf");
  EXPECT_EQ(saved[1], "Report (abcdefghijkl).pdf");
  EXPECT_EQ(saved[2], "Report (abcdefghijkl) 2.pdf");
  EXPECT_EQ(saved[20], "Report (abcdefghijkl) 20.pdf");
  EXPECT_EQ(
      copy(config_, answer, "short1"),
      (ToolResult{true, "google-drive/ already holds many copies of this file: use one of them."}));
  // The shortcut's target was downloaded.
  EXPECT_EQ(bodies().back(), R"({"action":"download","id":"abcdefghijklmnop"})");
}

TEST_F(DriveTools, CopyRefusesALinkedFolderAndAMissingBase) {
  // The download is scripted to succeed, so both refusals below come from the folder.
  reply("download", Reply::text(200, "OK", "x"));
  const Json answer{{"kind", "file"}, {"name", "a.txt"}};
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, config_.drive_dir / "google-drive");
  EXPECT_EQ(copy(config_, answer, "id1"),
            (ToolResult{true,
                        "google-drive in the workspace is not a plain folder, so Quamor "
                        "does not copy into it. Say so."}));
  // The link leads to a real, writable folder, so a copy that followed it would leave a file here.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Only google-drive/ itself may be created; a missing parent is an error and is not made on the
  // way.
  config_.drive_dir = dir_.path() / "no" / "such";
  const ToolResult missing = copy(config_, answer, "id1");
  EXPECT_TRUE(missing.is_error);
  // `rfind` with position 0 tests for a prefix. The reason after it is left open, as the system
  // words it.
  EXPECT_EQ(missing.text.rfind("Could not create google-drive/ in the workspace: ", 0), 0u)
      << missing.text;
}

TEST_F(DriveTools, ADownloadCutMidwayLeavesNoFile) {
  // The header promises 100,000 bytes and 7 arrive, so the answer counts as a success, the file is
  // begun, and the transfer then breaks off.
  reply("download", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: "
                               "close\r\n\r\npartial"));
  const ToolResult done = copy(config_, Json{{"kind", "file"}, {"name", "cut.bin"}}, "id1");
  EXPECT_TRUE(done.is_error);
  EXPECT_EQ(done.text.rfind("Could not copy the file from Google Drive: ", 0), 0u) << done.text;
  // The folder made for the copy stays, but the partial file must be gone, under a temporary name
  // as well.
  EXPECT_TRUE(fs::is_empty(config_.drive_dir / "google-drive"));
  // A refused download makes no folder.
  reply("download", Reply::text(413, "Big", R"({"error":{"code":"too_large","message":"Big"}})"));
  // Clears the folder left by the first copy, so the last check sees only what the refused one
  // does. `fs::remove` takes a directory only when it is empty.
  fs::remove(config_.drive_dir / "google-drive");
  EXPECT_EQ(copy(config_, Json{{"name", "a"}}, "id1").text,
            "Google Drive answered: Big. Say so; do not guess.");
  // The sink's `start` runs only for a success, so a 413 must leave the disk untouched.
  EXPECT_FALSE(fs::exists(config_.drive_dir / "google-drive"));
}

TEST(DriveToolCatalogue, NamesOrderAndSchemas) {
  const Json catalogue = tools();
  ASSERT_EQ(catalogue.size(), 3u);
  // Compares the serialised text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::dump(catalogue[1]),
            R"({"name":"list","description":"List a Google Drive folder, read-only. Without )"
            R"(`folder`: the shared drives and the top of My Drive. With a folder or shared )"
            R"(drive id: what it holds.","inputSchema":{"type":"object","properties":{"folder":)"
            R"({"type":"string","description":"A folder or shared drive id from list or search. )"
            R"(Leave it out for the top level."}}},"annotations":{"readOnlyHint":true,)"
            R"("openWorldHint":true}})");
  EXPECT_EQ(catalogue[0]["inputSchema"]["required"], Json::array({"query"}));
  // The page size is written out here, so a change of `kPageChars` has to be carried into this
  // text.
  EXPECT_NE(catalogue[2]["description"].get<std::string>().find(
                "40000 characters at a time (continue with `offset`). Any other file (PDF, Word, "
                "Excel, images...) is copied into the workspace under google-drive/ and"),
            std::string::npos);
}

TEST(DriveNames, CleanAndCutBytes) {
  // Control characters below 0x20 are replaced, but 0x7f and the bytes of "é" pass through
  // unchanged.
  EXPECT_EQ(clean("a<b>c:d\"e/f\\g|h?i*j\x01k\x7fl\xc3\xa9"), "a_b_c_d_e_f_g_h_i_j_k\x7fl\xc3\xa9");
  // Three bytes would split the two-byte "é", so the whole character is dropped.
  EXPECT_EQ(cut_bytes("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(cut_bytes("ab\xc3\xa9", 4), "ab\xc3\xa9");
  EXPECT_EQ(cut_bytes("", 4), "");
}

}  // namespace
}  // namespace tep_core::google_drive_mcp

namespace tep_core::google_drive_mcp {
namespace {

TEST(DriveConfig, TheEnvironmentWithARelativeDriveFolderIgnored) {
  tep_core::testing::ScopedEnv url("QUAMOR_SERVER_URL", "http://127.0.0.1:9");
  // With the address set and this variable empty, the call below gives the sign-in sentence. A
  // path to a missing file would give the one about the capability instead.
  tep_core::testing::ScopedEnv device("QUAMOR_DEVICE_FILE", "");
  tep_core::testing::ScopedEnv relative("QUAMOR_DRIVE_DIR", "work/here");
  Config config = config_from_env();
  EXPECT_EQ(config.server_url, "http://127.0.0.1:9");
  EXPECT_EQ(config.device_file, std::nullopt);  // empty counts as unset
  // The relative value is dropped, not joined: the result is the working folder itself, without
  // work/here below it.
  EXPECT_EQ(config.drive_dir, fs::current_path());
  {
    tep_core::testing::ScopedEnv absolute("QUAMOR_DRIVE_DIR", "/srv/drive");
    EXPECT_EQ(config_from_env().drive_dir, fs::path("/srv/drive"));
  }
  // Without the device file, every call asks for the sign-in; the catalogue still works.
  EXPECT_EQ(call_tool(config, "list", Json::object()), (ToolResult{true, kSignIn}));
  EXPECT_EQ(tools().size(), 3u);
}

}  // namespace
}  // namespace tep_core::google_drive_mcp
