// The cloud lab's commands through the real dispatcher against the shared fake cloud, with
// the credential store in memory: the order of every wrapped command's checks, and a sweep
// followed from the route choice to its answer.
#include "apps/desktop/commands/lab.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "apps/desktop/commands/testing/fixture.hpp"
#include "core/base/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/credentials.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/origin.hpp"
#include "core/cloud/testing/signed_in.hpp"
#include "core/cloud/texts.hpp"
#include "core/connectors/composio.hpp"
#include "core/lab/texts.hpp"
#include "core/platform/credential_store.hpp"

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
namespace cloud = tep_core::cloud;
using tep_core::testing::ScopedEnv;

// Thirty-two hex digits without dashes. The project ids accepted further down are written in
// dashed groups; this one is refused with status 400 both as a sweep id and as a project id.
constexpr char kBadId[] = "0123456789abcdef0123456789abcdef";

// A test starts with the cloud switched off and no device signed in. It calls switch_on and
// sign_in itself, at the point where it needs each state, which is what lets the tests look at the
// refusals in between.
class LabCommands : public cloud::testing::WithFakeCloud<testing::CommandTest> {
 protected:
  LabCommands() {
    // The folder is made first, so the environment set up on the next line points at a data
    // directory that exists.
    fs::create_directories(root_.path() / "data");
    manage_env(root_.path() / "data", root_.path(), std::nullopt, "1.0.0");
  }

  // Each call hands out a fresh Env, yet what is set through one is seen by the others. The
  // connector test depends on this: it sets the links on one Env and the command reads them from
  // its own.
  tep_core::env::Env env() { return app::env_of(app_); }
  // A failed ASSERT leaves only the function it stands in, so it ends this helper and marks the
  // test as failed, but the test's next line still runs.
  void switch_on() { ASSERT_TRUE(cloud::set_enabled(env(), cloud::Switch::On)); }
  void sign_in() { cloud_->sign_in(env()); }
  // Builds what `page` returns for a failed command. A success comes back under "ok" instead, so
  // comparing whole objects also proves which of the two it was.
  static Json error(std::uint16_t status, const char* code, const char* message) {
    return Json{{"error", cloud::SweepError::make(status, code, message).to_json()}};
  }
};

// A null `refusal` marks a command whose arguments the work would accept; the signed-in pass skips
// those rows.
struct Wrapped {
  const char* command;
  Json args;
  const char* refusal;  // the work's own refusal of `args`, or nothing
};

// Every wrapped command, with an identifier its work refuses where it takes one: the gate
// answers first, then the device, and only then the work.
const Wrapped kWrapped[] = {
    {"quamor_sweep_prepare", {{"question", "Q"}}, nullptr},
    {"quamor_knowledge_route", {{"question", "Q"}}, nullptr},
    {"quamor_sweep_start", {{"sweepId", kBadId}, {"pageIds", Json::array()}}, "invalid_sweep_id"},
    {"quamor_sweep_status", {{"sweepId", kBadId}}, "invalid_sweep_id"},
    {"quamor_sweep_compute", {{"sweepId", kBadId}, {"keep", Json::array()}}, "invalid_sweep_id"},
    {"quamor_sweep_cancel", {{"sweepId", kBadId}}, "invalid_sweep_id"},
    {"quamor_vevevo", {{"projectId", ""}}, "invalid_project_id"},
    {"quamor_set_active_project", {{"projectId", kBadId}}, "invalid_project_id"},
};

// The same table runs three times while the state grows by one step: cloud off, cloud on, device
// signed in. The bad identifiers are there from the first pass, so a work that checked its
// arguments too early would show a 400 where 0 or 401 is expected.
TEST_F(LabCommands, TheGateThenTheDeviceThenTheIdentifierAndNoRequestBeforeIt) {
  for (const auto& c : kWrapped) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(page(c.command, c.args), error(0, "cloud_disabled", cloud::text::kCloudDisabled));
  }
  switch_on();
  for (const auto& c : kWrapped) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(page(c.command, c.args),
              error(401, "device_unauthorized", cloud::text::kDeviceUnauthorized));
  }
  sign_in();
  for (const auto& c : kWrapped) {
    // With a device present these rows would go on to send a request, and the empty log expected
    // at the end of the test would no longer hold.
    if (c.refusal == nullptr) continue;
    SCOPED_TRACE(c.command);
    const Json answer = page(c.command, c.args);
    // The table holds no messages, so only the code and the status are compared here; one row is
    // compared in full, text included, after the loop.
    EXPECT_EQ(answer["error"]["code"], c.refusal) << answer.dump();
    EXPECT_EQ(answer["error"]["status"], 400) << answer.dump();
  }
  EXPECT_EQ(page("quamor_sweep_status", {{"sweepId", kBadId}}),
            error(400, "invalid_sweep_id", tep_core::lab::text::kInvalidSweepId));
  // The log covers all three passes, so this shows that even a signed-in command refuses a bad
  // identifier on its own, without asking the cloud.
  EXPECT_EQ(fake_->requests(), Json::array());
}

// The project list and the usage figure answer sentences: the gate's, then "signed_out"
// without a device, and nothing is sent before a device is found.
TEST_F(LabCommands, TheProjectListAndTheUsageFigureAnswerSentences) {
  for (const char* command : {"quamor_lab_projects", "quamor_lab_usage"}) {
    SCOPED_TRACE(command);
    // value_or_error puts "!" before an error sentence and returns a success as the bare value, so
    // "!signed_out" stands for the sentence "signed_out".
    EXPECT_EQ(value_or_error(command), std::string("!") + cloud::text::kCloudDisabled);
  }
  switch_on();
  for (const char* command : {"quamor_lab_projects", "quamor_lab_usage"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(value_or_error(command), "!signed_out");
  }
  // This has to come before the sign-in, because the calls after it do send requests and fill the
  // log.
  EXPECT_EQ(fake_->requests(), Json::array());
  sign_in();
  const Json projects = value_or_error("quamor_lab_projects");
  EXPECT_EQ(projects["activeProjectId"], "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60") << projects;
  EXPECT_EQ(projects["projects"].size(), 2u);
  EXPECT_EQ(value_or_error("quamor_lab_usage"),
            (Json{{"capped", false}, {"usedPercent", 12}, {"resetsAt", "2027-01-01T00:00:00Z"}}));
  // This is one of the wrapped commands, so it is read through `page`; its success value is null.
  EXPECT_EQ(
      page("quamor_set_active_project", {{"projectId", "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a71"}}),
      (Json{{"ok", nullptr}}));
  // The list is fetched again to show that the change reached the cloud: the active id was 6f1c…
  // before and is 7a2d… now.
  EXPECT_EQ(value_or_error("quamor_lab_projects")["activeProjectId"],
            "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a71");
  // A 201 belongs to HTTP's success class, yet with this empty body the usage command reports it
  // as a refusal and names the status.
  fake_->script("GET", "/api/llm/v1/usage", Json{{"status", 201}, {"body", Json::object()}});
  EXPECT_EQ(value_or_error("quamor_lab_usage"), "!Quamor refused the usage figure (HTTP 201)");
  // The fake records a "rejected" key on an entry it objects to. Checking the log catches a
  // malformed request even where the command's answer looked right.
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

TEST_F(LabCommands, TheGalaxyTheSessionFileAndTheConnectors) {
  switch_on();
  sign_in();
  const Json galaxy = page("quamor_vevevo", {{"projectId", nullptr}});
  // An ASSERT, because the lines below index into "ok" and mean nothing when the answer is an
  // error.
  ASSERT_TRUE(galaxy.contains("ok")) << galaxy.dump();
  EXPECT_EQ(galaxy["ok"]["projectId"], nullptr);
  EXPECT_EQ(galaxy["ok"]["points"].size(), 1u);

  // The session file needs neither the switch nor a device.
  ASSERT_TRUE(cloud::set_enabled(env(), cloud::Switch::Off));
  EXPECT_EQ(value_or_error("quamor_set_lab_project", {{"sessionId", "s1"}, {"projectId", "p"}}),
            nullptr);
  EXPECT_EQ(value_or_error("quamor_set_lab_project", {{"sessionId", "s2"}, {"projectId", "q"}}),
            nullptr);
  // Without a projectId this removes the entry for s1 that was written two calls earlier.
  EXPECT_EQ(value_or_error("quamor_set_lab_project", {{"sessionId", "s1"}}), nullptr);
  const auto file = root_.path() / "data" / "runtime" / "quamor-lab-projects.json";
  // The exact text is compared: two-space indent, no newline at the end, and s1 gone altogether,
  // not kept with a null.
  EXPECT_EQ(tep_core::read_whole_file(file)->value_or(""), "{\n  \"s2\": \"q\"\n}");

  // Unwired, the connected-services command answers the service's 503; wired as the
  // application wires it, the settings answer from their own beta switch, off here.
  EXPECT_EQ(page("quamor_connectors", {{"body", {{"action", "list"}}}}),
            error(503, "connector_task_failed", tep_core::lab::text::kConnectorServiceUnavailable));
  // The same body is sent before and after this wiring, so the change from 503 to 404 comes from
  // the links alone. The 404 also shows that the command passes on a cloud error from the settings
  // as it is.
  env().set_links(
      LabCommandLinks{.connector_settings = [](const tep_core::env::Env& e, const Json& body) {
        return tep_core::composio::settings(e, body);
      }});
  EXPECT_EQ(page("quamor_connectors", {{"body", {{"action", "list"}}}}),
            error(404, "connector_beta_off", "Enable connected services in Beta features."));
}

TEST_F(LabCommands, ASweepFromTheRouteChoiceToItsAnswer) {
  switch_on();
  sign_in();
  EXPECT_EQ(page("quamor_knowledge_route", {{"question", "Every yield?"}, {"model", nullptr}}),
            (Json{{"ok", {{"mode", "exhaustive"}}}}));
  const Json prepared =
      page("quamor_sweep_prepare", {{"question", "Every yield?"}, {"projectId", "p-1"}});
  // Stops here on an error, since the sweep id read next is needed by all the later calls.
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  const std::string sweep = prepared["ok"]["sweepId"];
  EXPECT_EQ(prepared["ok"]["criterion"], "Pages that answer: Every yield?");
  EXPECT_EQ(prepared["ok"]["computation"], nullptr);

  EXPECT_EQ(page("quamor_sweep_start", {{"sweepId", sweep}, {"pageIds", {"page-1"}}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  // One page was handed to the start, so the total is 1, and none has been read yet.
  EXPECT_EQ(page("quamor_sweep_status", {{"sweepId", sweep}}),
            (Json{{"ok",
                   {{"status", "reading"},
                    {"read", 0},
                    {"readPageIds", Json::array()},
                    {"total", 1},
                    {"poolCapped", false}}}}));
  // The test moves the sweep to its end by hand. "reading" is sent as null, which the check on the
  // finished status relies on.
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", sweep},
                      {"status",
                       {{"status", "done"},
                        {"read", 1},
                        {"readPageIds", {"page-1"}},
                        {"total", 1},
                        {"values", {{"rows", {{{"key", "k1"}, {"title", "Yield"}}}}}},
                        {"answer", "42 %"},
                        {"reading", nullptr}}}});
  const Json done = page("quamor_sweep_status", {{"sweepId", sweep}});
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["answer"], "42 %");
  // A null "reading" from the cloud is dropped from the answer, whereas the null "computation" of
  // the preparation above was passed through.
  EXPECT_FALSE(done["ok"].contains("reading"));
  // "k1" is the key of the one row in the finished values. Repeating it and adding an empty key
  // does not make the command fail.
  EXPECT_EQ(page("quamor_sweep_compute", {{"sweepId", sweep}, {"keep", {"k1", "k1", ""}}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  // Cancelling is still answered with the sweep's id after the sweep is done and computed.
  EXPECT_EQ(page("quamor_sweep_cancel", {{"sweepId", sweep}}),
            (Json{{"ok", {{"sweepId", sweep}}}}));
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

TEST_F(LabCommands, VoiceSessionAndStatus) {
  const Json none{{"available", false}, {"generation", nullptr}};
  // With the cloud off, the status command reports voice as unavailable, while starting a session
  // is refused with the gate's sentence.
  EXPECT_EQ(value_or_error("quamor_voice_status"), none);
  EXPECT_EQ(value_or_error("quamor_voice_session"), std::string("!") + cloud::text::kCloudDisabled);
  switch_on();
  sign_in();
  const Json status = value_or_error("quamor_voice_status", {{"room", nullptr}});
  ASSERT_EQ(status["available"], true) << status;
  const Json grant = value_or_error("quamor_voice_session");
  ASSERT_TRUE(grant.is_object()) << grant;
  // The session's generation has to match the one the status reported before it was started.
  EXPECT_EQ(grant["generation"], status["generation"]);
  // Asking with the granted room gives the same status as asking without one; a room nobody was
  // granted gives the unavailable answer.
  EXPECT_EQ(value_or_error("quamor_voice_status", {{"room", grant["room"]}}), status);
  EXPECT_EQ(value_or_error("quamor_voice_status", {{"room", "elsewhere"}}), none);
  // Drops the session started above, so none is left in the environment when the fixture is torn
  // down.
  env().voice_sessions().clear();
}

}  // namespace
}  // namespace vexa_workbench::commands
