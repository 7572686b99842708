// The conversation's attached files: the name rules as tables, eligibility on real files,
// and push and pull against the shared fake cloud, with the planted-link and swapped-folder
// cases that must leave nothing outside the conversation folder.
#include "core/history/conversation_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/cloud/testing/signed_in.hpp"

namespace tep_core::history::conversation_files {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The session id in this path is the one document(), cloud_file() and the pull calls use, so an
// answer scripted for it meets their requests. With no suffix it takes the listing (GET) and the
// upload (PUT); a download goes to the same path plus "/raw".
const std::string kFiles = "/api/desktop/lab/conversations/ses_f1/files";

// A file that cannot be opened reads as an empty string, so an empty result alone does not show
// that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Missing parent folders are created and an existing file is truncated, so a second call replaces
// the content. The stream is a temporary that closes at the end of its statement, so the bytes are
// written out before the next line of the test runs.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ConversationFiles, ValidName) {
  // The lengths 512 and 513 pin both sides of the byte limit. In the last row, DEL (0x7F) passes
  // because only controls below U+0020 are refused, and the two bytes of the accented letter pass
  // only if bytes from 0x80 up are not compared as negative chars. Three dots are an ordinary
  // component, unlike one or two.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a/./b", false},
      {"../a", false},
      {"a/..", false},
      {"a\\b", false},
      {"c:d", false},
      {"a\tb", false},
      {std::string(513, 'x'), false},
      {"data/run1.csv", true},
      {".../x", true},
      {"a b c.txt", true},
      {std::string(512, 'x'), true},
      {"caf\xC3\xA9\x7F", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
}

Json user(const std::string& text) { return {{"type", "user"}, {"text", text}}; }
Json conversation(const Json& messages) {
  return {{"info", {{"id", "ses_f1"}}}, {"messages", messages}};
}

TEST(ConversationFiles, AttachedNames) {
  const std::string list = "Files added to the workspace: a.csv, data/b.txt";
  // The list counts only as the message's last paragraph, or as the last before a connectors
  // paragraph: "Thanks", a second line in the paragraph or an empty paragraph after it yields
  // nothing. The separator is exactly a comma and a space, so "a.csv,b.csv" stays one name, "a, ,
  // b" splits into "a", "" and "b" with the empty one dropped, and after the prefix's own space a
  // second one stays in " a". The last row gives an object where an array is expected and must
  // yield no names.
  const struct {
    Json messages;
    Names names;
  } cases[] = {
      {Json::array({user("look\n\n" + list)}), {"a.csv", "data/b.txt"}},
      {Json::array({user(list + "\n\nUse these connectors for this request: x")}),
       {"a.csv", "data/b.txt"}},
      {Json::array({user(list + "\n\nThanks")}), {}},
      {Json::array({user("Files added to the workspace: a.csv,b.csv")}), {"a.csv,b.csv"}},
      {Json::array({user("Files added to the workspace: a, , b")}), {"a", "b"}},
      {Json::array({user("Files added to the workspace:  a")}), {" a"}},
      {Json::array({user(list + "\nmore")}), {}},
      {Json::array({user(list + "\n\n")}), {}},
      {Json::array({user("Use these connectors for this request: x")}), {}},
      {Json::array({user("Files added to the workspace: a, b"),
                    user("Files added to the workspace: c, a")}),
       {"a", "b", "c"}},
      // The older message shape: text parts of the person's messages, never synthetic ones.
      {Json::array(
           {{{"info", {{"role", "user"}}},
             {"parts", Json::array({{{"type", "text"}, {"text", "Files added to the workspace: p"}},
                                    {{"type", "text"},
                                     {"synthetic", true},
                                     {"text", "Files added to the workspace: q"}}})}},
            {{"info", {{"role", "assistant"}}},
             {"parts",
              Json::array({{{"type", "text"}, {"text", "Files added to the workspace: r"}}})}}}),
       {"p"}},
      {Json::object(), {}},
  };
  // The messages are streamed on failure because the rows carry no label of their own.
  for (const auto& c : cases)
    EXPECT_EQ(attached_names(conversation(c.messages)), c.names) << c.messages;
  // The engine's event log: the prompts of its prompted events.
  const Json log = {
      {"info", {{"id", "ses_f1"}}},
      {"events", Json::array({{{"type", "session.created.1"}, {"data", Json::object()}},
                              {{"type", "session.next.prompted.1"},
                               {"data", {{"prompt", {{"text", "go\n\n" + list}}}}}}})}};
  EXPECT_EQ(attached_names(log), (Names{"a.csv", "data/b.txt"}));
  // A turn of the root family: the last text of each text part of the person's messages,
  // never a synthetic part's or an answer's.
  auto updated = [](const char* id, const char* role) {
    // The role arrives only in this event. A part names its message by id alone, so attached_names
    // has to join the two to tell the person's text from an answer.
    return Json{{"type", "message.updated.1"}, {"data", {{"info", {{"id", id}, {"role", role}}}}}};
  };
  // Calling this twice with one part id models a text that grows: the later event replaces the
  // earlier text and adds no second part.
  auto part = [](const char* id, const char* message, const std::string& text,
                 bool synthetic = false) {
    Json p = {{"id", id}, {"messageID", message}, {"type", "text"}, {"text", text}};
    if (synthetic) p["synthetic"] = true;
    return Json{{"type", "message.part.updated.1"}, {"data", {{"part", p}}}};
  };
  // Traced through: prt_1 first reads "go" and then gains the list, so its last text gives a.csv.
  // prt_2 is synthetic, prt_3 belongs to the assistant, and prt_4 names msg_x, whose role no event
  // gives, so none of these adds a name.
  const Json root = {
      {"info", {{"id", "ses_f2"}}},
      {"events", Json::array({{{"type", "session.created.1"}, {"data", Json::object()}},
                              updated("msg_u", "user"),
                              part("prt_1", "msg_u", "go"),
                              part("prt_1", "msg_u", "go\n\nFiles added to the workspace: a.csv"),
                              part("prt_2", "msg_u", "Files added to the workspace: hidden", true),
                              updated("msg_a", "assistant"),
                              part("prt_3", "msg_a", "Files added to the workspace: answer"),
                              part("prt_4", "msg_x", "Files added to the workspace: unknown")})}};
  EXPECT_EQ(attached_names(root), (Names{"a.csv"}));
}

TEST(ConversationFiles, LocalFilesKeepToTheFolderAndTheSizeBound) {
  tep_core::testing::TempDir top{"files"};
  const fs::path folder = top.path() / "conv";
  write_text(folder / "small.txt", "s");
  write_text(top.path() / "outside.txt", "o");
  // The link's name lies inside the folder but its target does not. Eligibility goes by the
  // resolved path, so out.txt ends up among the skipped names.
  fs::create_symlink(top.path() / "outside.txt", folder / "out.txt");
  // The bound is inclusive: 104,857,600 bytes are accepted and 104,857,601 are not.
  for (const auto& [name, size] :
       {std::pair{"exact.bin", kFileLimit}, {"over.bin", kFileLimit + 1}}) {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no disk needed
    ::close(fd);
  }
  fs::create_directories(folder / "dir");
  const Json document = conversation(Json::array(
      {user("Files added to the workspace: small.txt, out.txt, exact.bin, over.bin, dir, missing, "
            "../outside.txt")}));
  // Each of the seven names lands in exactly one of the two lists, two eligible and five skipped,
  // and both lists keep the order of the message.
  auto [files, skipped] = local_files(document, folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "small.txt");
  EXPECT_EQ(files[0].path, fs::canonical(folder / "small.txt"));
  EXPECT_EQ(files[1].name, "exact.bin");
  EXPECT_EQ(files[1].size, kFileLimit);
  EXPECT_EQ(skipped, (Names{"out.txt", "over.bin", "dir", "missing", "../outside.txt"}));
  // A folder that does not exist is no error here; all seven names come back as skipped.
  auto none = local_files(document, top.path() / "gone");
  EXPECT_TRUE(none.first.empty());
  EXPECT_EQ(none.second.size(), 7u);
}

TEST(ConversationFiles, FileUrlEncodesTheName) {
  // The base ends in a slash, yet the expected address has a single one before "api". In the name,
  // "/" becomes %2F, the space "+" and "&" %26, so the whole name stays one query value.
  tep_core::testing::ScopedEnv base("QUAMOR_BASE_URL", "https://cloud.example.test/");
  EXPECT_EQ(file_url("ses_f1", true, "data/a b&c.csv").value(),
            "https://cloud.example.test/api/desktop/lab/conversations/ses_f1/files/raw"
            "?name=data%2Fa+b%26c.csv");
  // An unusable base address is reported as the error "local" by file_url itself, before there is
  // anything to send.
  tep_core::testing::ScopedEnv broken("QUAMOR_BASE_URL", "not a url");
  EXPECT_EQ(file_url("ses_f1", false, "a").error().code, "local");
}

// A test starts signed out with an empty conversation folder and calls sign_in() when it needs the
// account. cloud_file() fills the fake cloud, push or pull runs against it, and cloud_files() and
// uploads() show what reached it.
class FilesCloud : public cloud::testing::CloudAccountTest {
 protected:
  void SetUp() override {
    CloudAccountTest::SetUp();
    // The temporary folder is resolved first because fs::canonical needs an existing path and
    // "conv" is only created on the next line.
    folder = fs::canonical(top.path()) / "conv";
    fs::create_directories(folder);
  }
  // push receives only the export's bytes, so the folder to read from has to travel inside them as
  // the location's directory.
  std::string document(const Names& names) {
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    return json::dump(
        Json{{"info", {{"id", "ses_f1"}, {"location", {{"directory", folder.string()}}}}},
             {"messages", Json::array({user("Files added to the workspace: " + list)})}});
  }
  // Without a digest the sha256 field is left out; push still recognises such a file as equal, as
  // same.csv shows. A digest given here is listed as it stands, which lets a test pair bytes with
  // a wrong or upper-case one.
  void cloud_file(const std::string& name, const std::string& data,
                  const std::string& digest = "") {
    Json value = {{"session_id", "ses_f1"}, {"name", name}, {"base64", base64_encode(data)}};
    if (!digest.empty()) value["sha256"] = digest;
    fake_->control("POST", "/module/history_file", value);
  }
  Json cloud_files() {
    return fake_->control("POST", "/module/history_stored", Json::object())["files"]["ses_f1"];
  }
  // The count runs over the whole request log, so a test that pushes twice compares the numbers
  // before and after.
  int uploads() {
    int n = 0;
    for (const auto& entry : fake_->requests())
      if (entry["method"] == "PUT") ++n;
    return n;
  }

  tep_core::testing::TempDir top{"files"};
  fs::path folder;
};

TEST_F(FilesCloud, PushUploadsWhatTheCloudLacks) {
  // a.csv has not been written yet, and the answer is still "signed_out": the missing account is
  // reported even when no file is eligible.
  EXPECT_EQ(push(env_, document({"a.csv"})).error().code, "signed_out");
  sign_in();
  write_text(folder / "a.csv", "alpha");
  write_text(folder / "same.csv", "same");
  write_text(folder / "upper.csv", "upper");
  write_text(folder / "big.csv", "big");
  write_text(folder / "full.csv", "full");
  cloud_file("same.csv", "same");
  // Digests are compared as text, case included, so this file counts as lacking in the cloud
  // although its bytes are the same.
  cloud_file("upper.csv", "upper", to_upper_ascii(sha256_hex("upper")));
  fake_->control("POST", "/module/history_options",
                 Json{{"refuse", {{"big.csv", "too_large"}, {"full.csv", "storage_quota"}}}});
  const std::string doc =
      document({"big.csv", "a.csv", "same.csv", "upper.csv", "full.csv", "gone"});
  auto pushed = push(env_, doc);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->transferred, (Names{"a.csv", "upper.csv"}));
  // "gone" stands last in the message but first here: names without an eligible local file are
  // sorted out before the uploads begin, and big.csv joins them only once the cloud refuses it.
  // Neither that refusal nor the full storage of full.csv ends the push.
  EXPECT_EQ(pushed->skipped, (Names{"gone", "big.csv"}));
  EXPECT_EQ(pushed->storage_full, (Names{"full.csv"}));
  EXPECT_EQ(cloud_files()["a.csv"], base64_encode("alpha"));
  EXPECT_TRUE(refused().empty());
  // Once stored with its lower-case digest the upper-case one is gone; a digest the
  // service lists in upper case is sent again on every push.
  cloud_file("upper.csv", "upper", to_upper_ascii(sha256_hex("upper")));
  fake_->control("POST", "/module/history_options", Json{{"refuse", Json::object()}});
  const int before = uploads();
  auto again = push(env_, document({"a.csv", "same.csv", "upper.csv"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transferred, (Names{"upper.csv"}));
  // Only upper.csv is sent again; a.csv and same.csv now match the listed digests and cost no
  // upload.
  EXPECT_EQ(uploads(), before + 1);
  // Any other refusal stops the push with it.
  write_text(folder / "b.csv", "beta");
  fake_->control("POST", "/module/history_options", Json{{"refuse", {{"b.csv", "broken"}}}});
  auto stopped = push(env_, document({"b.csv", "c.csv"}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "broken");
  // Nothing eligible: no request at all.
  const auto requests = fake_->requests().size();
  EXPECT_TRUE(push(env_, document({"missing"})).value().transferred.empty());
  EXPECT_EQ(fake_->requests().size(), requests);
}

TEST_F(FilesCloud, AWebPageInPlaceOfAnAnswerIsABadAnswer) {
  sign_in();
  write_text(folder / "a.csv", "alpha");
  // The listing still answers properly here, so the push gets as far as the upload and fails
  // there, although the status is 200.
  fake_->script("PUT", kFiles, {{"mode", "html200"}});
  EXPECT_EQ(push(env_, document({"a.csv"})).error(), cloud::bad_answer(200));
  // From here the listing itself is a web page. The one scripted answer serves both the push and
  // the pull below.
  fake_->script("GET", kFiles, {{"mode", "html200"}});
  EXPECT_EQ(push(env_, document({"a.csv"})).error(), cloud::bad_answer(200));
  EXPECT_EQ(pull(env_, "ses_f1", folder).error(), cloud::bad_answer(200));
  // The single entry is a.csv: the failed pull left neither a file nor a temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(FilesCloud, PullNeverOverwritesAndSkipsWhatCannotBePlaced) {
  sign_in();
  tep_core::testing::TempDir outside{"outside"};
  write_text(folder / "kept.txt", "local");
  fs::create_directories(folder / "folder.txt");
  // A plain existence test follows the link and reports nothing there, so the check has to look at
  // the link itself.
  fs::create_symlink(folder / "nowhere", folder / "dangling.txt");
  fs::create_symlink(outside.path(), folder / "linked");
  // A regular file stands where "file/x.txt" needs a folder, so that name cannot be placed.
  write_text(folder / "file", "in the way");
  cloud_file("kept.txt", "cloud");
  cloud_file("folder.txt", "x");
  cloud_file("dangling.txt", "x");
  cloud_file("linked/x.txt", "x");
  cloud_file("file/x.txt", "x");
  cloud_file("bad.txt", "x", sha256_hex("y"));
  // Written into its temporary as it arrives: a digest found wrong at the end adopts nothing.
  cloud_file("deep/bad.bin", std::string(300000, 'b'), sha256_hex("y"));
  cloud_file("sub/new.txt", "new");
  cloud_file("empty.txt", "");
  auto pulled = pull(env_, "ses_f1", folder);
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_EQ(pulled->transferred, (Names{"sub/new.txt", "empty.txt"}));
  // kept.txt is in neither list. A regular file already present is passed over silently, while a
  // folder, a link or a file in the way is reported as skipped. The order is that of the cloud's
  // listing.
  EXPECT_EQ(pulled->skipped, (Names{"folder.txt", "dangling.txt", "linked/x.txt", "file/x.txt",
                                    "bad.txt", "deep/bad.bin"}));
  EXPECT_EQ(read_text(folder / "kept.txt"), "local");
  EXPECT_EQ(read_text(folder / "sub" / "new.txt"), "new");
  EXPECT_EQ(read_text(folder / "empty.txt"), "");
  EXPECT_FALSE(fs::exists(folder / "bad.txt"));
  EXPECT_FALSE(fs::exists(folder / "bad.txt.quamor-part"));
  EXPECT_FALSE(fs::exists(folder / "deep" / "bad.bin"));
  EXPECT_FALSE(fs::exists(folder / "deep" / "bad.bin.quamor-part"));
  // Nothing went through the "linked" folder, not even a temporary file.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(folder / "sub" / "new.txt.quamor-part"));
  // A folder that does not exist: everything skipped, nothing created.
  auto missing = pull(env_, "ses_f1", top.path() / "gone");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->transferred.empty());
  EXPECT_FALSE(fs::exists(top.path() / "gone"));
}

TEST_F(FilesCloud, PullStopsAtAFailedDownloadKeepingEarlierRestores) {
  sign_in();
  cloud_file("one.txt", "one");
  cloud_file("two.txt", "two");
  // The answers are used in order: the first download gets "one", which matches the listed digest
  // of one.txt, and the second gets the 404.
  fake_->control(
      "POST", "/script",
      Json{{"method", "GET"},
           {"path", kFiles + "/raw"},
           {"answers",
            Json::array(
                {{{"body", "one"}},
                 {{"status", 404},
                  {"body", Json{{"error", {{"message", "Gone."}, {"code", "not_found"}}}}}}})}});
  auto pulled = pull(env_, "ses_f1", folder);
  // The result holds the error alone, so the caller is not told that one.txt was restored; the
  // file stays, and a later pull would find it in place.
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().status, 404);
  EXPECT_EQ(read_text(folder / "one.txt"), "one");
  EXPECT_FALSE(fs::exists(folder / "two.txt"));
}

TEST_F(FilesCloud, APlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  sign_in();
  tep_core::testing::TempDir outside{"outside"};
  write_text(outside.path() / "victim", "precious");
  // Opening this name for writing without the exclusive flag would follow the link and truncate
  // the victim.
  fs::create_symlink(outside.path() / "victim", folder / "x.txt.quamor-part");
  cloud_file("x.txt", "cloud bytes");
  auto pulled = pull(env_, "ses_f1", folder);
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_EQ(pulled->skipped, Names{"x.txt"});
  EXPECT_EQ(read_text(outside.path() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(folder / "x.txt"));
  // A leftover regular temporary of an earlier restore is replaced.
  fs::remove(folder / "x.txt.quamor-part");
  write_text(folder / "x.txt.quamor-part", "half");
  ASSERT_TRUE(pull(env_, "ses_f1", folder));
  EXPECT_EQ(read_text(folder / "x.txt"), "cloud bytes");
  EXPECT_FALSE(fs::exists(folder / "x.txt.quamor-part"));
}

TEST(ConversationFilesRestore, AFolderSwappedForALinkAfterTheCheckLeavesNothingOutside) {
  tep_core::testing::TempDir top{"restore"};
  tep_core::testing::TempDir outside{"outside"};
  const fs::path folder = fs::canonical(top.path());
  fs::create_directories(folder / "sub");
  // The check passes while "sub" is a real folder, so the refusal below can come only from
  // write_restored, which must not rely on an earlier answer.
  ASSERT_EQ(restore_target(folder, "sub/x.txt"), folder / "sub" / "x.txt");
  // Between the check and the write, the subfolder becomes a link out of the folder.
  fs::remove(folder / "sub");
  fs::create_symlink(outside.path(), folder / "sub");
  auto written = write_restored(folder, "sub/x.txt", "cloud bytes");
  ASSERT_FALSE(written);
  // rfind with position 0 is a prefix test; the rest of the message is the system's own wording
  // and is left open.
  EXPECT_EQ(written.error().message().rfind("create " + (folder / "sub").string() + ": ", 0), 0u)
      << written.error().message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A file that appears at the target before the move is never replaced.
  fs::remove(folder / "sub");
  write_text(folder / "y.txt", "theirs");
  auto appeared = write_restored(folder, "y.txt", "cloud");
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error().message(), (folder / "y.txt").string() + " appeared meanwhile");
  EXPECT_EQ(read_text(folder / "y.txt"), "theirs");
  // The refused move must also clean up its temporary file.
  EXPECT_FALSE(fs::exists(folder / "y.txt.quamor-part"));
}

TEST_F(FilesCloud, CollidesOnlyWithADifferentLocalFile) {
  EXPECT_FALSE(collides(env_, "ses_f1", folder));  // signed out
  sign_in();
  cloud_file("a.txt", "same");
  EXPECT_FALSE(collides(env_, "ses_f1", folder));  // nothing here
  write_text(folder / "a.txt", "same");
  EXPECT_FALSE(collides(env_, "ses_f1", folder));
  write_text(folder / "a.txt", "other");
  EXPECT_TRUE(collides(env_, "ses_f1", folder));
  // a.txt still differs from the cloud's copy, so the false below comes from the failed listing
  // alone.
  fake_->script("GET", kFiles, {{"status", 500}});
  EXPECT_FALSE(collides(env_, "ses_f1", folder));
}

}  // namespace
}  // namespace tep_core::history::conversation_files
