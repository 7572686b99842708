// The copy of a web workspace into a new local project against the fake cloud: the id
// rules, the whole download with its index and missing files, the manifest's refusals, the
// file retries and redirects, cancelling, and the second download of one workspace.
#include "core/cloud_import/web_download.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/base/testing/files.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud_import/links.hpp"
#include "core/cloud_import/test_support.hpp"
#include "core/cloud_import/testing/nginx_storage.hpp"
#include "core/env/layout.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/web_index.hpp"

namespace tep_core::cloud_import {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;

// Lower case with dashes after 8, 12, 16 and 20 hex digits. It contains letters, so the upper-case
// copies made below really differ from it.
constexpr char kId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Used both as the page in `attachment_url` and as a manifest `fileId`, so it also turns up as a
// key of the written index.
constexpr char kPage[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kFile[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
// Plays whatever does not belong: a file the fake has no answer for, a page nobody downloaded, and
// the id of a different workspace.
constexpr char kOther[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";

// A path on the service without scheme or host, the form a manifest entry carries. The refusal
// cases alter it slightly, by a query or a capital letter, to show that the match is exact.
std::string export_url(const char* file) {
  return std::string("/api/projects/") + kId + "/export/files/" + file;
}
std::string attachment_url() {
  return std::string("/api/projects/") + kId + "/pages/" + kPage + "/attachments/" + kFile + "/raw";
}

class WebDownload : public testing::ImportCloudTest {
 protected:
  // A fatal assertion in the base class's SetUp returns from that function alone, so the failure
  // has to be asked for here before the fixture goes on to sign in.
  void SetUp() override {
    ImportCloudTest::SetUp();
    if (HasFatalFailure()) return;
    sign_in();
    base_dir_ = env::base_workspace_dir(env_).value();
  }
  // What the fake answers for the workspace.
  void workspace(const Json& manifest, const Json& files = Json::object(),
                 const Json& blobs = Json::object()) {
    // `files` maps a service path to its scripted answers and `blobs` a name under /blob/ to its
    // body. A path the manifest names but `files` leaves out counts as missing in the download.
    fake_->control("POST", "/module/download_workspace",
                   Json{{"id", kId}, {"manifest", manifest}, {"files", files}, {"blobs", blobs}});
  }
  static Json manifest(const Json& entries, const Json& name = "Field notes") {
    return Json{{"workspace", {{"id", kId}, {"name", name}}}, {"entries", entries}};
  }
  // Waits are recorded, not slept, so a case with retries of 2000 and 4000 ms costs no time.
  // Progress starts afresh with each call, but `pauses_` keeps growing until a test clears it.
  Result<Downloaded> download(const std::string& id = kId) {
    progress_.clear();
    return download_workspace(
        env_, id,
        [&](std::uint64_t done, std::uint64_t total) { progress_.emplace_back(done, total); },
        DownloadSeams{[&](std::chrono::milliseconds wait) { pauses_.push_back(wait.count()); },
                      {}});
  }
  // Nothing of a download stays in the projects folder: no project, no staging folder.
  void expect_nothing_left() {
    // The project list does not show a staging folder, so the raw directory entries are walked as
    // well.
    EXPECT_TRUE(project::project_dirs(base_dir_).empty());
    // With an error code the iterator does not throw when the projects folder was never created:
    // it equals the end iterator and the loop body is skipped.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base_dir_ / "projects", error))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  fs::path base_dir_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  // In milliseconds, in the order the download asked for them.
  std::vector<long> pauses_;
};

TEST_F(WebDownload, TheWholeDownloadMakesOneCompleteProject) {
  const std::string storage = fake_->https_url() + "/blob/figure";
  // One entry for each way a file can arrive: inline content, a direct answer, a redirect to the
  // storage, and a URL with no answer behind it. The "?" in the third path and the mixed case of
  // "ABCdef" are there to be changed on the way to disk and index.
  workspace(manifest({{{"path", "Notes/intro.md"}, {"fileId", "ABCdef"}, {"content", "# Intro\n"}},
                      {{"path", "data/table.csv"}, {"fileId", nullptr}, {"url", export_url(kFile)}},
                      {{"path", "figure?.png"}, {"fileId", kPage}, {"url", attachment_url()}},
                      {{"path", "gone.txt"}, {"url", export_url(kOther)}}}),
            {{export_url(kFile), {{{"status", 200}, {"body", "a,b\n"}}}},
             {attachment_url(), {{{"redirect", storage}, {"status", 302}}}}},
            {{"figure", "PNG"}});
  // The id in upper case is used in lower case everywhere.
  std::string upper = kId;
  // The cast comes first because `std::toupper` is undefined for a negative `char`.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = download(upper);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->missing, 1u);
  EXPECT_EQ(done->project.name, "Field notes");
  EXPECT_EQ(done->project.web_workspace_id, kId);
  const fs::path folder = done->project.path;
  // The space becomes a dash in the folder name only; the project's own name keeps it.
  EXPECT_EQ(folder.filename(), "Field-notes");
  EXPECT_EQ(read_file(folder / "Notes" / "intro.md"), "# Intro\n");
  EXPECT_EQ(read_file(folder / "data" / "table.csv"), "a,b\n");
  EXPECT_EQ(read_file(folder / "figure_.png"), "PNG");
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
  const std::string index = read_file(folder / ".tepwork" / "quamor-web.json");
  // An entry with a `fileId` is indexed under "files", keyed by that id in lower case ("ABCdef"
  // gives "abcdef"). One with a null id goes to "attachments", and one that could not be fetched
  // to "missing". The paths are those on disk, hence "figure_.png".
  const Json expected = {{"version", 1},
                         {"workspaceId", kId},
                         {"workspaceName", "Field notes"},
                         {"files", {{"abcdef", "Notes/intro.md"}, {kPage, "figure_.png"}}},
                         {"attachments", {"data/table.csv"}},
                         {"missing", {"gone.txt"}}};
  // Compared as text, not as parsed JSON, so the layout of the file is fixed too.
  EXPECT_EQ(index, json::dump_pretty(expected));
  // A report of 0 comes before the first file, and a missing file still counts as done; otherwise
  // the last step would stop at 3 of 4.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> steps = {
      {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
  EXPECT_EQ(progress_, steps);

  // The service was asked with the lower-case id and the credential; the storage without.
  EXPECT_EQ(requests_to("GET", "/api/projects/" + upper).size(), 0u);
  const auto blobs = requests_to("GET", "/blob/");
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(header(blobs[0], "authorization"), std::nullopt);
  EXPECT_EQ(refused(), std::vector<std::string>{});
  // Only the project is left in the projects folder.
  EXPECT_EQ(project::project_dirs(base_dir_), std::vector<fs::path>{folder});

  // The answer is keyed by the spelling the caller used, although the index holds "abcdef".
  // `kOther` is in no index and is simply absent, which leaves two pages.
  const auto pages = web_download::local_pages(base_dir_, {"AbCdEf", kPage, kOther});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages.at("AbCdEf"),
            (web_download::LocalPage{done->project.id, "projects/Field-notes/Notes/intro.md"}));
  // The index still lists this page, so the lookup must also check that the file exists.
  fs::remove(folder / "figure_.png");
  EXPECT_EQ(web_download::local_pages(base_dir_, {kPage}).size(), 0u);

  // The adopted project carries the workspace id, and that alone blocks a second copy; the file
  // deleted above makes no difference.
  EXPECT_EQ(download().error().message(), "already_downloaded");
}

TEST_F(WebDownload, IdsOutOfShapeAreNotFoundWithoutAnyRequest) {
  // With the cloud switched off, "not_found" can only come from a shape check that runs before the
  // switch is looked at.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off));
  // In turn: one character short, the right length with the first dash one place late, wrapped in
  // braces, and empty.
  for (const std::string& id :
       {std::string(kId).substr(1), std::string("0f8fad5bd-9cb-469f-a165-70867728950e"),
        std::string("{") + kId + "}", std::string()}) {
    EXPECT_EQ(download(id).error().message(), "not_found") << id;
  }
  // A good id meets the switch next.
  EXPECT_EQ(download().error().message(), cloud::text::kCloudDisabled);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(WebDownload, ABadManifestWritesNothing) {
  struct Case {
    Json entries;
    std::string error;
  };
  // In turn: two paths that differ only in case, a path that leaves the folder, content and URL
  // together, neither of them, a URL with a query, and a URL with "Export" capitalised.
  const Case cases[] = {
      {{{{"path", "Notes/a.txt"}, {"content", "1"}}, {{"path", "notes/A.TXT"}, {"content", "2"}}},
       "the download names \"notes/A.TXT\" twice"},
      {{{{"path", "../x"}, {"content", "1"}}}, "unsafe path in the download: \"../x\""},
      {{{{"path", "a"}, {"content", "1"}, {"url", export_url(kFile)}}},
       "unexpected entry in the download: \"a\""},
      {{{{"path", "a"}}}, "unexpected entry in the download: \"a\""},
      {{{{"path", "a"}, {"url", export_url(kFile) + "?x=1"}}},
       "unexpected entry in the download: \"a\""},
      {{{{"path", "a"}, {"url", std::string("/api/projects/") + kId + "/Export/files/" + kFile}}},
       "unexpected entry in the download: \"a\""},
  };
  for (const Case& c : cases) {
    fake_->reset();
    sign_in();
    workspace(manifest(c.entries));
    EXPECT_EQ(download().error().message(), c.error);
    // The single request is the manifest itself: an entry is refused before any file is fetched.
    EXPECT_EQ(fake_->requests().size(), 1u);
    expect_nothing_left();
  }
  fake_->reset();
  sign_in();
  fake_->script("GET", std::string("/api/projects/") + kId + "/export", {{"mode", "html200"}});
  // `rfind` with position 0 matches only at the start, so this checks the prefix and leaves the
  // detail after it open.
  EXPECT_EQ(download().error().message().rfind("unexpected answer from Quamor: ", 0), 0u);
  fake_->reset();
  sign_in();
  workspace(Json{{"workspace", {{"id", kOther}}}, {"entries", Json::array()}});
  EXPECT_EQ(download().error().message(), "unexpected answer from Quamor: another workspace");
  // A 404 for the manifest means the workspace is not found and ends the download, unlike a
  // missing file, which is only counted.
  fake_->script("GET", std::string("/api/projects/") + kId + "/export", {{"status", 404}});
  EXPECT_EQ(download().error().message(), "not_found");
  expect_nothing_left();
}

TEST_F(WebDownload, FileAttemptsAndRedirects) {
  const Json unavailable = {{"status", 503}};
  const std::string plain = fake_->http_url() + "/blob/figure";
  struct Case {
    const char* name;
    Json answers;
    std::string error;  // empty: the download succeeds
    // Requests for the file at the service; a redirected request to the storage is counted
    // separately.
    std::size_t attempts;
    std::vector<long> pauses;
    std::size_t storage = 0;  // requests that reached the storage
  };
  // Three attempts have two waits between them, the second twice the first, and none after the
  // last. A 400, a 401 or a link that cannot be followed ends the download at the first attempt.
  // The storage count stays 0 for the plain http link, which shows it was refused and not merely
  // failed.
  const Case cases[] = {
      {"503 three times", {unavailable}, "Quamor refused a file (HTTP 503)", 3, {2000, 4000}},
      {"429 then the file", {{{"status", 429}}, {{"status", 200}, {"body", "x"}}}, "", 2, {2000}},
      {"400 at once", {{{"status", 400}}}, "Quamor refused a file (HTTP 400)", 1, {}},
      {"https to http", {{{"redirect", plain}}}, "Quamor sent a file link it cannot follow", 1, {}},
      {"401", {{{"status", 401}}}, "signed_out", 1, {}},
      {"non-ASCII location",
       {{{"redirect", "/blob/fig\u00e9"}}},
       "Quamor sent a file link it cannot follow",
       1,
       {}},
      {"relative link to the storage",
       {{{"redirect", "/blob/figure"}, {"status", 307}}},
       "",
       1,
       {},
       1},
      // Missing at the storage: counted, not an error.
      {"not at the storage", {{{"redirect", "/blob/none"}}}, "", 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    sign_in();
    pauses_.clear();
    workspace(manifest({{{"path", "f.bin"}, {"url", export_url(kFile)}}}),
              {{export_url(kFile), c.answers}}, {{"figure", "x"}});
    auto done = download();
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      // The error is read only when there is one; an unexpected success shows up as "done" in the
      // failure text.
      EXPECT_EQ(done ? "done" : done.error().message(), c.error);
      expect_nothing_left();
    }
    EXPECT_EQ(requests_to("GET", export_url(kFile)).size(), c.attempts);
    EXPECT_EQ(pauses_, c.pauses);
    EXPECT_EQ(requests_to("GET", "/blob/").size(), c.storage);
    // Resetting the fake does not touch the disk. A project left here would turn the next case
    // into "already_downloaded".
    if (done) fs::remove_all(done->project.path);
  }
}

TEST_F(WebDownload, ACancelDuringATransferLeavesNothing) {
  workspace(manifest({{{"path", "slow.bin"}, {"url", export_url(kFile)}}}));
  // The answer stalls after its first bytes, which keeps the transfer open while the refusal and
  // the cancel are tried.
  fake_->script("GET", export_url(kFile), {{"chunks", {{{"data", "part"}, {"pause", 60}}}}});
  // `download_workspace` blocks its thread, so it needs one of its own for the test to act
  // meanwhile.
  auto done = std::async(std::launch::async, [&] { return download(); });
  // The transfer has begun once the first file request is in the fake's log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (requests_to("GET", export_url(kFile)).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A second download of the running workspace is refused.
  EXPECT_EQ(download().error().message(), "already_running");
  // The download was started with the lower-case id; cancelling with the upper-case one must still
  // reach it.
  std::string upper = kId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cancel_download(upper);
  // The limit shows that the cancel breaks into the stalled transfer instead of waiting for its
  // end.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get().error().message(), "cancelled");
  expect_nothing_left();
  // The registry entry went with it: the next download runs (and here finds the file).
  fake_->reset();
  sign_in();
  workspace(manifest({{{"path", "slow.bin"}, {"url", export_url(kFile)}}}),
            {{export_url(kFile), {{{"status", 200}, {"body", "whole"}}}}});
  EXPECT_TRUE(download());
}

TEST_F(WebDownload, AnEmptyManifestAndABlankName) {
  // A name of spaces only is replaced for the project, while the index keeps the three spaces as
  // they were sent.
  workspace(manifest(Json::array(), "   "));
  auto done = download();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->project.name, "Quamor workspace");
  EXPECT_EQ(done->missing, 0u);
  const Json index =
      json::parse(read_file(fs::path(done->project.path) / ".tepwork" / "quamor-web.json")).value();
  EXPECT_EQ(index["workspaceName"], "   ");
  EXPECT_EQ(index["files"], Json::object());
  EXPECT_EQ(index["attachments"], Json::array());
  // Even with nothing to fetch the caller gets one report, 0 of 0.
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST_F(WebDownload, WithCloudHistoryTheProjectIsLinkedAndAFailedLinkKeepsIt) {
  sign_in(true);
  workspace(manifest(Json::array()));
  // This build has no biome links: the link step fails after the adoption.
  EXPECT_EQ(download().error().message(), kBiomeLinksMissing);
  const auto kept = project::project_dirs(base_dir_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(project::read_meta(kept[0])->web_workspace_id, kId);

  // Without this the second download would stop at "already_downloaded" and never reach the links.
  fs::remove_all(kept[0]);
  std::vector<std::string> calls;
  Links links;
  links.remember_export = [&](const fs::path& folder, const fs::path& link_folder) -> Status {
    calls.push_back("export " + folder.filename().string() + " " +
                    link_folder.parent_path().filename().string());
    return {};
  };
  links.remember_biome = [&](const project::ProjectInfo& info, const std::string& base,
                             const cloud::Device& device) -> Status {
    // The fake's address is replaced by a fixed word, so the expected list does not depend on it;
    // any other address would appear in full.
    calls.push_back("biome " + info.name + " " + (base == fake_->https_url() ? "base" : base));
    return {};
  };
  env_.set_links(links);
  auto done = download();
  ASSERT_TRUE(done) << done.error().message();
  // The order counts: the export is remembered before the biome. The first gets the folder with
  // its dash, the second the project's name with its space.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"export Field-notes biomes", "biome Field notes base"}));
}

// The storage behind the cloud's redirects is a real web server: nginx over TLS, whose
// access log shows that the redirected request carries no credential.
TEST_F(WebDownload, FilesComeFromNginxBehindTheRedirect) {
  testing::NginxStorage storage(fake_->ca_file());
  ASSERT_TRUE(storage.ready());
  // OpenSSL takes its trusted certificates from the file this variable names, so it has to be set
  // before the download connects to nginx.
  tep_core::testing::ScopedEnv trust("SSL_CERT_FILE", storage.trusted().string());
  storage.put("figure.png", "PNG bytes");
  // Only figure.png was put into the storage. The redirect for gone.png is followed as well, and
  // the file is then counted as missing, not reported as an error.
  workspace(manifest({{{"path", "figure.png"}, {"url", export_url(kFile)}},
                      {{"path", "gone.png"}, {"url", export_url(kOther)}}}),
            {{export_url(kFile), {{{"redirect", storage.origin() + "/figure.png"}}}},
             {export_url(kOther), {{{"redirect", storage.origin() + "/gone.png"}}}}});
  auto done = download();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->missing, 1u);
  EXPECT_EQ(read_file(fs::path(done->project.path) / "figure.png"), "PNG bytes");
  EXPECT_FALSE(fs::exists(fs::path(done->project.path) / "gone.png"));
  // After the readiness probe's "/", the two redirected requests, neither with a credential.
  EXPECT_EQ(storage.access_log(), "/ \"-\"\n/figure.png \"-\"\n/gone.png \"-\"\n");
}

}  // namespace
}  // namespace tep_core::cloud_import
