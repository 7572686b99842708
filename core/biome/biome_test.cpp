/*
 * Runs the biome calls and the sync pass against a fake cloud and checks both sides afterwards:
 * project folders, links and journals on disk, and the requests and files the fake holds. Most
 * tests first set the fake's state, then prepare a local project, then run a pass or a call; the
 * state has to be in place before the pass that reads it. The fixture supplies the environment,
 * base folder, device and fake. The last test stands apart, with its own environment and a real
 * child process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/creation.hpp"
#include "core/biome/link_file.hpp"
#include "core/biome/removal.hpp"
#include "core/biome/removals.hpp"
#include "core/biome/sync.hpp"
#include "core/biome/testing/linked_biome.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/platform/credential_store.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/sync_lock.hpp"

namespace tep_core::biomes {
namespace {
namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

using biomes::testing::kId;
using biomes::testing::kLab;

// Adds to the linked-biome suite the request log as plain strings, the members path and a project
// whose link is still pending.
class BiomeAccount : public biomes::testing::LinkedBiomeSuite {
 protected:
  // Gives each recorded request as method, space and target, such as `POST
  // /api/desktop/lab/projects`, so tests can look for a request that must not have been made.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& entry : fake_->requests())
      out.push_back(entry["method"].get<std::string>() + " " + entry["target"].get<std::string>());
    return out;
  }
  std::string members_path() { return std::string("/api/projects/") + kLab + "/members"; }
  // Unwraps the parsed request at once, so it suits only texts that are expected to parse.
  BiomeRequest req(const char* text) { return read_request_bytes(text).value(); }
  // A project of {base}/projects with a pending link (no lab project yet), and no lab
  // project listed by the fake.
  project::ProjectMeta pending_project(const std::string& name) {
    lab_projects(Json::array());
    project::ProjectMeta meta;
    meta.id = "fedcba9876543210";
    meta.name = name;
    meta.created_at = 1;
    const fs::path folder = base_ / "projects" / name;
    // `EXPECT` is used because the fatal `ASSERT` macros return without a value and so cannot
    // stand in a function that returns one.
    EXPECT_TRUE(project::write_meta(folder, meta));
    EXPECT_TRUE(remember_biome(env_, project::info_of(meta, folder), cloud::base_url(), device_));
    return meta;
  }
};

// The first answer comes from the fake and the second, with the connection closed, must equal it.
// Once a removal is noted on disk the same request has to fail, even though an answer was obtained
// before.
TEST_F(BiomeAccount, MembersAreCachedAndServedOfflineButNotAfterRemoval) {
  linked_project();
  auto first = call(env_, kId, req(R"({"action":"members"})"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["role"], "admin");
  fake_->script("GET", members_path(), Json{{"mode", "close"}});
  auto offline = call(env_, kId, req(R"({"action":"members"})"));
  ASSERT_TRUE(offline) << offline.error().message();
  EXPECT_EQ(*offline, *first);
  // Stands in for a removal that an earlier pass has noticed.
  write_file(biome_folder(env_, kId).value() / "removal.json",
             R"({"event":"x","first_seen_ms":1})");
  EXPECT_FALSE(call(env_, kId, req(R"({"action":"members"})")));
  // The fake's own error text is `x`, while the caller must see `notFound`: the status decides the
  // sentence, not the body.
  fake_->script("GET", members_path(),
                Json{{"status", 404}, {"body", Json{{"error", {{"message", "x"}}}}}});
  EXPECT_EQ(call(env_, kId, req(R"({"action":"members"})")).error().message(), "notFound");
}

// The same copy request is made twice, first as a viewer and then as an editor. Between the two,
// the session is published so that there is something to copy.
TEST_F(BiomeAccount, CopyNeedsWriteAccessAndAnswersOnlyThePath) {
  const auto info = linked_project();
  fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"role", "viewer"}});
  EXPECT_EQ(call(env_, kId, req(R"({"action":"copy","sessionId":"s1"})")).error().message(),
            "Creating a conversation in this biome requires write access");
  // The refused copy cost exactly one request; changes made through `control` do not show up in
  // this log.
  EXPECT_EQ(targets().size(), 1u);
  fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"role", "editor"}});
  ASSERT_TRUE(call(
      env_, kId,
      req(R"({"action":"publish","sessionId":"s1","engine":"e","title":"Plan","transcript":"We talked."})")));
  auto copied = call(env_, kId, req(R"({"action":"copy","sessionId":"s1"})"));
  ASSERT_TRUE(copied) << copied.error().message();
  // One key only: the answer must not carry the transcript or other details along with the path.
  ASSERT_EQ(copied->size(), 1u);
  const std::string path = (*copied)["path"];
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The path is
  // relative, which is why the next check joins it to the project folder.
  EXPECT_EQ(path.rfind(".quamor/handoffs/", 0), 0u);
  EXPECT_TRUE(fs::exists(fs::path(info.path) / path));
}

// The order of steps is the point here: the request is held at the fake, the link is forgotten,
// and only then is the answer released. A late answer must not bring data back for a biome that is
// gone.
TEST_F(BiomeAccount, AnswerArrivingAfterUnlinkIsNotCached) {
  linked_project();
  fake_->script("GET", members_path(),
                Json{{"hold", true},
                     {"status", 200},
                     {"body", Json{{"role", "admin"}, {"members", Json::array()}}}});
  Result<Json> answer = fail("not run");
  std::thread caller([&] { answer = call(env_, kId, req(R"({"action":"members"})")); });
  // Waits until the request has really reached the fake, for at most 500 * 10 ms = 5 seconds.
  // Unlinking earlier could make the call fail before it sent anything, which would be a different
  // case.
  for (int k = 0; k < 500 && fake_->holding() == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(forget_link(env_, kId));
  fake_->release();
  // The thread writes `answer`, so it must be joined before the result is read.
  caller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Biome was removed");
  EXPECT_FALSE(fs::exists(biome_folder(env_, kId).value() / "received" / "members.json"));
}

// A project without a link makes the consent question necessary; granting it settles the question.
TEST_F(BiomeAccount, ConsentIsAskedForPendingProjectsAndGivenOnce) {
  project::ProjectMeta meta;
  meta.id = "fedcba9876543210";
  meta.name = "Local";
  meta.created_at = 1;
  ASSERT_TRUE(project::write_meta(base_ / "projects" / "Local", meta));
  write_file(base_ / "projects" / "Local" / "data.csv", "12345");
  auto asked = cloud_consent(env_).value();
  EXPECT_TRUE(asked.needed);
  ASSERT_EQ(asked.biomes.size(), 1u);
  // Only the five bytes of `data.csv` are counted, not the project's own metadata file.
  EXPECT_EQ(asked.biomes[0].bytes, 5u);
  ASSERT_TRUE(grant_cloud_consent(env_));
  // The second grant must succeed without adding an agreement, so the list still holds one.
  ASSERT_TRUE(grant_cloud_consent(env_));
  EXPECT_EQ(agreements(env_).value().size(), 1u);
  EXPECT_FALSE(cloud_consent(env_).value().needed);
  // The key depends on the signed-in user: the same name with the user id removed must give
  // another key.
  cloud::Device other = device_;
  other.user_id.reset();
  EXPECT_NE(consent_key("b", device_), consent_key("b", other));
}

// A project made before the sign-in is what the consent question lists: the pass leaves it
// local until the consent, then links it to a new lab project and sends its files.
TEST_F(BiomeAccount, ALocalProjectIsLinkedByThePassOnceConsentIsGiven) {
  lab_projects(Json::array());
  project::ProjectMeta meta;
  meta.id = "fedcba9876543210";
  meta.name = "Local";
  meta.created_at = 1;
  const fs::path folder = base_ / "projects" / "Local";
  ASSERT_TRUE(project::write_meta(folder, meta));
  write_file(folder / "data.csv", "12345");
  // The pass before consent must succeed quietly: no error, no link and no workspace id in the
  // project file.
  auto before = sync(env_);
  ASSERT_TRUE(before) << before.error().message();
  // The streamed message is evaluated only when the check fails, so `front()` is not reached on an
  // empty list.
  EXPECT_TRUE(before->errors.empty()) << before->errors.front();
  EXPECT_FALSE(read_link(env_, meta.id).value());
  EXPECT_FALSE(project::read_meta(folder).value().web_workspace_id);

  ASSERT_TRUE(grant_cloud_consent(env_));
  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->errors.empty()) << report->errors.front();
  // The new lab project's id is recorded in two places, the project file and the link, and they
  // must agree.
  const auto lab = project::read_meta(folder).value().web_workspace_id;
  ASSERT_TRUE(lab);
  EXPECT_EQ(read_link(env_, meta.id).value()->workspace, *lab);
  EXPECT_EQ(report->writable, std::vector<std::string>{meta.id});
  // Asks the fake what it stores, so the upload is confirmed on the receiving side and not only by
  // the report.
  const Json files = fake_->control("POST", "/module/biome_files", Json{{"id", *lab}});
  EXPECT_EQ(files["files"]["data.csv"], "12345");
  EXPECT_FALSE(cloud_consent(env_).value().needed);
}

TEST_F(BiomeAccount, SyncPassSynchronisesAndReportsWritable) {
  const auto info = linked_project();
  write_file(fs::path(info.path) / "notes.md", "hello");
  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  // The single change is the upload of `notes.md`; the link existed before the pass.
  EXPECT_EQ(report->changed, 1u);
  EXPECT_EQ(report->writable, std::vector<std::string>{kId});
  EXPECT_TRUE(report->errors.empty()) << report->errors.front();
  const Json files = fake_->control("POST", "/module/biome_files", Json{{"id", kLab}});
  EXPECT_EQ(files["files"]["notes.md"], "hello");
}

// Two lab projects are listed, but only the one flagged `desktopBiome` may get a local folder.
TEST_F(BiomeAccount, ALabProjectWithoutLocalCopyIsReceivedAndSynchronised) {
  constexpr char kOther[] = "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a72";
  lab_projects(Json::array({Json{{"id", kOther}, {"name", "Shared work"}, {"desktopBiome", true}},
                            Json{{"id", kLab}, {"name", "Hidden"}, {"desktopBiome", false}}}));
  fake_->control(
      "POST", "/module/biome_project",
      Json{{"id", kOther}, {"name", "Shared work"}, {"files", {{"plan.md", "the plan"}}}});
  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->errors.empty()) << report->errors.front();
  EXPECT_EQ(report->changed, 2u);  // the biome received, its one file downloaded
  const auto folder = project::find_by_web_workspace(base_, kOther);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path().filename(), "projects");
  EXPECT_EQ(read_file(*folder / "plan.md"), "the plan");
  EXPECT_FALSE(project::find_by_web_workspace(base_, kLab));
  // A received project passes through the staging folder, which must be gone once the pass ends.
  EXPECT_FALSE(fs::exists(staging_dir(base_)));
  // A second pass receives nothing again.
  EXPECT_EQ(sync(env_).value().changed, 0u);
}

// Projects an older version downloaded from a lab project's web workspace: without consent
// nothing happens; with it the pass links them, and the files the download brought (named by
// its index, or, without an attachments list, no newer than the index) are not sent back,
// while the person's own files and the paths the cloud lists are synchronised as usual.
TEST_F(BiomeAccount, OldWebDownloadsAreLinkedWithTheirDownloadedFilesKept) {
  constexpr char kOther[] = "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a72";
  lab_projects(Json::array({Json{{"id", kLab}, {"name", "Field notes"}, {"desktopBiome", true}},
                            Json{{"id", kOther}, {"name", "Older"}, {"desktopBiome", true}}}));
  // Builds one old download: a project file that already names its workspace, the index under
  // `.tepwork`, and a cloud project holding `shared.txt`.
  const auto download = [&](const char* id, const char* name, const char* lab, const char* index) {
    project::ProjectMeta meta;
    meta.id = id;
    meta.name = name;
    meta.created_at = 1;
    meta.web_workspace_id = lab;
    const fs::path folder = base_ / "projects" / name;
    EXPECT_TRUE(project::write_meta(folder, meta));
    write_file(folder / ".tepwork" / "quamor-web.json", index);
    fake_->control("POST", "/module/biome_project",
                   Json{{"id", lab}, {"name", name}, {"files", {{"shared.txt", "same"}}}});
    return folder;
  };
  // This index names `notes.md` as a file and `fig.png` as an attachment, so both count as
  // downloaded; `mine.txt` is in neither list.
  const fs::path with = download(kId, "Field notes", kLab,
                                 R"({"files":{"p1":"notes.md"},"attachments":["fig.png"]})");
  // Each file holds its own name as content, which the comparison with the cloud's files relies on
  // below.
  for (const char* name : {"notes.md", "fig.png", "mine.txt"}) write_file(with / name, name);
  write_file(with / "shared.txt", "same");
  const fs::path without = download("fedcba9876543210", "Older", kOther, R"({"files":{}})");
  write_file(without / "old.txt", "old");
  write_file(without / "new.txt", "new");
  // With no attachments list, age decides. The times are set five seconds to either side of the
  // index, because files written moments apart would not differ reliably.
  const auto index_time = fs::last_write_time(without / ".tepwork" / "quamor-web.json");
  fs::last_write_time(without / "old.txt", index_time - std::chrono::seconds(5));
  fs::last_write_time(without / "new.txt", index_time + std::chrono::seconds(5));

  auto first = sync(env_);
  ASSERT_TRUE(first) << first.error().message();
  // Without consent the pass neither links nor transfers, even though both projects already name a
  // workspace.
  EXPECT_EQ(first->changed, 0u);
  EXPECT_FALSE(read_link(env_, kId).value());

  ASSERT_TRUE(grant_cloud_consent(env_));
  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->errors.empty()) << report->errors.front();
  // Two links; mine.txt and new.txt sent; shared.txt recorded as the same in the first and
  // received in the second.
  EXPECT_EQ(report->changed, 6u);
  EXPECT_EQ(read_link(env_, kId).value()->workspace, kLab);
  EXPECT_TRUE(linked_biome(env_, "fedcba9876543210", cloud::base_url(), device_).value());
  const auto cloud_files = [&](const char* lab) {
    return fake_->control("POST", "/module/biome_files", Json{{"id", lab}})["files"];
  };
  // `notes.md` and `fig.png` are absent from the cloud: they came from there and must not be sent
  // back. For the other project the same holds for `old.txt`.
  EXPECT_EQ(cloud_files(kLab), Json::parse(R"({"shared.txt":"same","mine.txt":"mine.txt"})"));
  EXPECT_EQ(cloud_files(kOther), Json::parse(R"({"shared.txt":"same","new.txt":"new"})"));
  EXPECT_EQ(read_file(with / "notes.md"), "notes.md");
  EXPECT_EQ(read_file(without / "old.txt"), "old");
  EXPECT_EQ(read_file(without / "shared.txt"), "same");
  // A repeated pass finds nothing to do, so the decision to hold back the downloaded files
  // outlasts the pass that made it.
  EXPECT_EQ(sync(env_).value().changed, 0u);
}

TEST_F(BiomeAccount, PendingLinksAreCompletedByThePass) {
  const auto meta = pending_project("Made offline");
  const fs::path folder = base_ / "projects" / "Made offline";
  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  // Completing the link is the only change, as the project has no files of its own to send.
  EXPECT_EQ(report->changed, 1u);
  const auto lab = read_link(env_, meta.id).value()->workspace;
  ASSERT_TRUE(lab);
  // The link and the project file must name the same lab project.
  EXPECT_EQ(project::read_meta(folder)->web_workspace_id, lab);
  EXPECT_TRUE(linked_biome(env_, meta.id, cloud::base_url(), device_).value());
}

// A completion killed after the link was written and before the project file: the next
// pass completes the project file without creating a second lab project, and a link that
// is complete on both sides is left alone.
TEST_F(BiomeAccount, RecordedLinksAreCompletedWithoutASecondLabProject) {
  const auto meta = pending_project("Recorded");
  const fs::path folder = base_ / "projects" / "Recorded";
  // The first `value()` unwraps the result of reading, the second the optional link inside it.
  auto link = read_link(env_, meta.id).value().value();
  // Recreates the state after the kill: the link names the workspace while the project file does
  // not.
  link.workspace = kLab;
  ASSERT_TRUE(save_link(env_, meta.id, link));
  fake_->control("POST", "/module/biome_project", Json{{"id", kLab}, {"name", "Recorded"}});

  auto report = sync(env_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->changed, 1u);
  EXPECT_EQ(project::read_meta(folder)->web_workspace_id, std::optional<std::string>(kLab));
  auto again = link_to_server(env_, meta.id, folder, read_link(env_, meta.id).value().value(),
                              cloud::base_url(), device_);
  ASSERT_TRUE(again) << again.error().message();
  // Success with `false` means nothing had to be done, which is different from the failures tested
  // further down.
  EXPECT_FALSE(*again);
  // Creating a lab project would show up as this request, so its absence proves that the recorded
  // one was reused.
  for (const auto& target : targets()) EXPECT_NE(target, "POST /api/desktop/lab/projects");

  // A folder that no longer holds the project answers its sentence and writes nothing.
  project::ProjectMeta other = meta;
  // Another project now occupies the folder under the same path, so the link no longer belongs to
  // it.
  other.id = "00000000000000aa";
  other.web_workspace_id.reset();
  ASSERT_TRUE(project::write_meta(folder, other));
  // A workspace different from the recorded one, so that a wrongly saved link would show in the
  // check for `kLab` below.
  link.workspace = "11111111-2222-4333-8444-555555555555";
  const auto changed = link_to_server(env_, meta.id, folder, link, cloud::base_url(), device_);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "Biome changed");
  EXPECT_EQ(read_link(env_, meta.id).value()->workspace, std::optional<std::string>(kLab));
  // With the project file missing the answer is a different sentence from the one for a changed
  // project.
  fs::remove(folder / ".tepwork" / "project.json");
  const auto gone = link_to_server(env_, meta.id, folder, link, cloud::base_url(), device_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Biome disappeared");
}

// A receive killed before its folder left the staging folder is cleared by the next pass
// and never listed as a project.
TEST_F(BiomeAccount, StagingLeftoversAreClearedAndNeverListed) {
  lab_projects(Json::array());
  project::ProjectMeta meta;
  meta.id = "fedcba9876543210";
  meta.name = "Half received";
  meta.created_at = 1;
  meta.web_workspace_id = "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a73";
  // The leftover has a complete project file, so only its place in the staging folder keeps it out
  // of the list.
  ASSERT_TRUE(project::write_meta(staging_dir(base_) / "Half received", meta));
  for (const auto& info : project::list_projects(env_).value()) EXPECT_NE(info.id, meta.id);
  ASSERT_TRUE(sync(env_));
  EXPECT_FALSE(fs::exists(staging_dir(base_)));
}

// While the lock is held here, the pass answers with success and an empty report, the removal
// answers `false`, and neither sends a request.
TEST_F(BiomeAccount, SecondPassWhileOneRunsAnswersEmptyAndRemovalWaits) {
  linked_project();
  auto lock = sync_lock(env_).value();
  ASSERT_EQ(lock.try_lock_exclusive().outcome, LockOutcome::Acquired);
  auto report = sync(env_);
  ASSERT_TRUE(report);
  // Comparing the dumped text pins the names and the order of the keys as well as the empty
  // values.
  EXPECT_EQ(to_json(*report).dump(),
            R"({"changed":0,"writable":[],"removed":[],"deleted":[],"errors":[]})");
  EXPECT_FALSE(finish_biome_removal(env_, kId).value());
  EXPECT_TRUE(fake_->requests().empty());
}

// The guard stays alive during the pass. The pass as a whole still succeeds, and the hindrance is
// listed as an error under the biome's id.
TEST_F(BiomeAccount, LibraryMaintenanceIsReportedPerBiome) {
  linked_project();
  auto* library = env_.library().value();
  auto guard = library->try_maintenance();
  ASSERT_TRUE(guard) << guard.error().message();
  auto report = sync(env_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->errors,
            std::vector<std::string>{std::string(kId) + ": Library maintenance is in progress"});
}

// With W for `kTakeOffWaitMs`, the first id is seen at 0 and the copy still stands at W - 1000. At
// W a different id is reported, so the copy stays although a full wait has passed since the first
// sighting. Another W later the second id has waited long enough and the folder goes.
TEST_F(BiomeAccount, TakeOffAfterTenMinutesOfTheSameRemovalId) {
  const auto info = linked_project();
  std::uint64_t now = 1'000'000;
  // Captures `now` by reference, so the steps below move time without sleeping.
  const Clock clock = [&] { return now; };
  const auto removed = [&](const std::string& id) {
    fake_->control("POST", "/module/biome_project",
                   Json{{"id", kLab}, {"removed", {{"removed", id}, {"deleted", false}}}});
  };
  removed("aaaaaaaa-1111-2222-3333-444444444444");
  ASSERT_TRUE(sync(env_, clock));
  now += kTakeOffWaitMs - 1000;
  ASSERT_TRUE(sync(env_, clock));
  EXPECT_TRUE(fs::exists(info.path));
  removed("bbbbbbbb-1111-2222-3333-444444444444");  // a new id starts the wait again
  now += 1000;
  ASSERT_TRUE(sync(env_, clock));
  EXPECT_TRUE(fs::exists(info.path));
  now += kTakeOffWaitMs;
  auto report = sync(env_, clock);
  ASSERT_TRUE(report);
  // The report gives the project's name here, not its id, since the local copy is gone by then.
  EXPECT_EQ(report->removed, std::vector<std::string>{"Field notes"});
  EXPECT_FALSE(fs::exists(info.path));
  EXPECT_FALSE(fs::exists(biome_folder(env_, kId).value()));
}

// The lab project was never created, so there is nothing to delete in the cloud: a 410 answer to
// the creation is enough for the local removal to go ahead.
TEST_F(BiomeAccount, DeletingAPendingLinkAnswered410RemovesLocallyWithoutDelete) {
  project::ProjectMeta meta;
  meta.id = kId;
  meta.name = "Pending";
  meta.created_at = 1;
  const fs::path folder = base_ / "projects" / "Pending";
  ASSERT_TRUE(project::write_meta(folder, meta));
  ASSERT_TRUE(remember_biome(env_, project::info_of(meta, folder), cloud::base_url(), device_));
  fake_->control("POST", "/module/biome_create", Json{{"value", 410}});
  ASSERT_TRUE(delete_biome(env_, kId));
  EXPECT_FALSE(fs::exists(folder));
  // No recorded request may start with `DELETE`.
  for (const auto& t : targets()) EXPECT_EQ(t.rfind("DELETE", 0), std::string::npos) << t;
  // The folder is already gone, but the journal entry stays until the removal is finished;
  // finishing it empties the journal.
  const auto journal = biome_removals(env_).value();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].deleted);
  EXPECT_TRUE(finish_biome_removal(env_, kId).value());
  EXPECT_TRUE(biome_removals(env_).value().empty());
}

// Walks through the reasons in turn: none for a linked biome, `cloudOff`, then `consent` and
// `pending` for a project without a link, and an error for an unknown id.
TEST_F(BiomeAccount, CloudStatusReasons) {
  const auto info = linked_project();
  EXPECT_EQ(to_json(biome_cloud_status(env_, kId).value()).dump(),
            R"({"linked":true,"reason":null})");
  // Switching the cloud off must not undo the link: `linked` stays true and only the reason
  // changes.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off));
  EXPECT_EQ(to_json(biome_cloud_status(env_, kId).value()).dump(),
            R"({"linked":true,"reason":"cloudOff"})");
  // The switch goes back on before the remaining cases, so that `cloudOff` does not hide their
  // reasons.
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  ASSERT_TRUE(forget_link(env_, kId));
  project::ProjectMeta meta;
  meta.id = "fedcba9876543210";
  meta.name = "Plain";
  meta.created_at = 1;
  ASSERT_TRUE(project::write_meta(base_ / "projects" / "Plain", meta));
  EXPECT_EQ(biome_cloud_status(env_, "fedcba9876543210").value().reason, "consent");
  ASSERT_TRUE(grant_cloud_consent(env_));
  EXPECT_EQ(biome_cloud_status(env_, "fedcba9876543210").value().reason, "pending");
  EXPECT_EQ(biome_cloud_status(env_, "ffffffffffffffff").error().message(), "project not found");
}

TEST_F(BiomeAccount, CopyRemovalDeletesReadOnlyFolders) {
  const auto info = linked_project();
  write_file(fs::path(info.path) / "a" / "b.txt", "x");
  // Without write permission on a directory, POSIX refuses to remove its entries, so a plain
  // recursive delete would stop at `b.txt` for an ordinary user.
  fs::permissions(fs::path(info.path) / "a", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(remove_biome_copy(env_, kId));
  EXPECT_FALSE(fs::exists(info.path));
}

// A child started while a pass holds the sync lock (an agent, git, Python) must not keep it
// once the pass is gone: the lock file is opened close-on-exec.
TEST(BiomeSyncLock, ChildrenDoNotInheritIt) {
  tep_core::testing::TempDir dir("biome-lock");
  const auto env = env::Env::create(dir.path() / "data", dir.path(), std::nullopt, "test");
  pid_t child = 0;
  {
    // The inner block ends this handle's life while the child is still running; only a descriptor
    // inherited by the child could then keep the lock.
    auto held = sync_lock(env).value();
    ASSERT_EQ(held.try_lock_exclusive().outcome, LockOutcome::Acquired);
    char sleep_path[] = "/bin/sleep";
    // Long enough for the child to outlive the second lock attempt; it is killed right after.
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    // No file actions are passed, so the child inherits each descriptor that is not marked
    // close-on-exec.
    ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  }
  auto again = sync_lock(env).value();
  // A non-fatal check, so that the child is still killed and reaped when it fails.
  EXPECT_EQ(again.try_lock_exclusive().outcome, LockOutcome::Acquired);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tep_core::biomes
