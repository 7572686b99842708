/*
 * Checks that the sections written for a mode and the mode read from a section agree, and runs the
 * migrations over small documents. The fixture fixes TMPDIR, since the temporary folder's rules
 * are part of the generated sections. Expected texts are built with the same serialiser or section
 * builders as the results, so content and key order are compared without spelling out the layout.
 * In the tables a null expectation means no mode or no change.
 */
#include "core/engine_config/permissions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/engine_config/migrations.hpp"

namespace tep_core::engine_config {
namespace {

// Brings compact JSON into the layout the edits write, so results can be compared as plain
// strings. Key order still counts.
std::string form(std::string_view compact) { return serialise(*json::parse(compact)); }

// Lists the keys in stored order, which lets the tests check the order of rules and not just their
// presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The temporary folder is part of every section; tests pin it.
class Permissions : public ::testing::Test {
 protected:
  // The trailing slash is deliberate input for the normalising: "/tmp/" must collapse into the
  // "/tmp" that temp_dir_rules adds itself.
  void SetUp() override { tmpdir_.emplace("TMPDIR", "/tmp/"); }
  void TearDown() override { tmpdir_.reset(); }
  // Optional so that SetUp can create the override and TearDown can end it, rather than tying it
  // to the fixture's construction.
  std::optional<tep_core::testing::ScopedEnv> tmpdir_;
};

TEST_F(Permissions, ModeIsReadFromTheSection) {
  // Marks count by key, except for "edit", where the value matters: "webfetch" as "allow" still
  // gives "approve", but "edit" as "allow" does not give "ask". The string "rm *" under "bash" is
  // no rule, so that row stays "full".
  const std::pair<const char*, const char*> cases[] = {
      {"", nullptr},
      {R"({"model": "x"})", nullptr},
      {"{oops", nullptr},
      {R"({"permission": "allow"})", "full"},
      {R"({"permission": {}})", "full"},
      {R"({"permission": {"edit": "ask"}})", "ask"},
      {R"({"permission": {"edit": "ask", "webfetch": "ask"}})", "ask"},
      {R"({"permission": {"webfetch": "allow"}})", "approve"},
      {R"({"permission": {"bash": {"rm *": "allow"}}})", "approve"},
      {R"({"permission": {"bash": {"rm *": "ask"}, "edit": "allow"}})", "approve"},
      {R"({"permission": {"bash": "rm *"}})", "full"},
  };
  for (const auto& [text, mode] : cases) {
    auto got = permission_mode_of(text);
    // The null case needs its own branch because a std::string must not be built from a null
    // pointer.
    if (mode) {
      EXPECT_EQ(got, std::optional<std::string>(mode)) << text;
    } else {
      EXPECT_FALSE(got) << text;
    }
  }
}

TEST_F(Permissions, TemporaryRootsAreNormalisedAndMirrored) {
  // The inputs of a row go into one list in turn. "/" and "" leave it empty. With "/private/tmp"
  // already there, "/tmp" adds only itself, since its twin is a duplicate; in the last row "/tmp/"
  // is the duplicate.
  const std::pair<std::vector<const char*>, std::vector<std::string>> cases[] = {
      {{"C:\\Temp\\x\\"}, {"C:/Temp/x"}},
      {{"/var/x/"}, {"/var/x", "/private/var/x"}},
      {{"/", ""}, {}},
      {{"/private/tmp", "/tmp"}, {"/private/tmp", "/tmp"}},
      {{"/tmp", "/tmp/"}, {"/tmp", "/private/tmp"}},
  };
  for (const auto& [inputs, expected] : cases) {
    std::vector<std::string> roots;
    for (const char* path : inputs) push_temp_root(roots, path);
    EXPECT_EQ(roots, expected);
  }
  // Both pushes give the same root here, so there are two roots with two rules each plus the
  // catch-all: five in all.
  EXPECT_EQ(json::dump(temp_dir_rules()),
            R"({"*":"ask","/tmp/*":"allow","/tmp/**":"allow","/private/tmp/*":"allow",)"
            R"("/private/tmp/**":"allow"})");
  // Overrides the fixture's value, so it has to come after the check above. The /var folder and
  // "/tmp" now bring a twin each: four roots with two rules each, plus the catch-all, make nine.
  setenv("TMPDIR", "/var/folders/ab/cd/T/", 1);
  EXPECT_EQ(temp_dir_rules().size(), 9u);
}

// Every risky command appears with its three globs, in order, in "approve" and "ask";
// only the marked twenty in "full".
TEST_F(Permissions, SectionsHoldEveryRiskyGlob) {
  const Json approve = approve_permission();
  const Json full = full_permission();
  // 44 and 20 commands with three globs each. Object keys are unique, so a command listed twice
  // would lower these counts.
  ASSERT_EQ(approve["bash"].size(), 132u);
  ASSERT_EQ(full["bash"].size(), 60u);
  std::vector<std::string> expected;
  for (const auto command : kRiskyCommands) {
    for (const auto& glob : bash_ask_globs(command)) expected.push_back(glob);
  }
  // Comparing lists, not sets, pins the order of the rules to the order of the table.
  EXPECT_EQ(keys(approve["bash"]), expected);
  for (const auto& [glob, value] : approve["bash"].items()) EXPECT_EQ(value, "ask");
  EXPECT_EQ(bash_ask_globs("git push"),
            (std::array<std::string, 3>{"git push *", "* git push *", "*/git push *"}));
  expected.clear();
  for (const auto command : kFullRiskyCommands) {
    for (const auto& glob : bash_ask_globs(command)) expected.push_back(glob);
  }
  EXPECT_EQ(keys(full["bash"]), expected);
  // This key would make the "full" section read back as "approve".
  EXPECT_FALSE(full["bash"].contains("rm *"));
}

TEST_F(Permissions, SettingAModeRoundTrips) {
  // "permission" sits between two other members to show that a rewrite keeps its position. Its
  // "skill" and "extra" entries belong to no mode and must disappear.
  const std::string doc = R"({"a": 1, "permission": {"skill": {"x": "deny"}, "extra": 1}, "b": 2})";
  for (const char* mode : {"full", "approve", "ask"}) {
    auto text = set_permission_mode(doc, mode);
    ASSERT_TRUE(text);
    EXPECT_EQ(permission_mode_of(*text), mode);
    const Json document = *parse_config(*text);
    EXPECT_EQ(keys(document), (std::vector<std::string>{"a", "permission", "b"}));
    EXPECT_FALSE(document["permission"].contains("extra"));
    // Re-serialised even when it is already that mode.
    EXPECT_EQ(*set_permission_mode(*text, mode), *text);
  }
  const Json ask = *parse_config(*set_permission_mode("", "ask"));
  // The seven members of "approve" plus "edit", which is added last.
  ASSERT_EQ(ask["permission"].size(), 8u);
  EXPECT_EQ(keys(ask["permission"]).back(), "edit");
  EXPECT_EQ(ask["permission"]["bash"].begin().key(), "rm *");

  // Mode names match exactly, including case, and the empty string is not a default.
  for (const char* bad : {"Full", ""}) {
    auto refused = set_permission_mode("{}", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unknown approval mode \"" + std::string(bad) + "\"");
  }
  auto unreadable = set_permission_mode("{oops", "full");
  ASSERT_FALSE(unreadable);
  // Only the prefix is compared, because the rest is the parser's own message.
  EXPECT_EQ(unreadable.error().message().rfind("invalid existing config: ", 0), 0u);
}

TEST_F(Permissions, SeedAndFullRepair) {
  const auto seeded = seed_default_permission("");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, form(json::dump(Json{{"permission", approve_permission()}})));
  // The seeded text now reads as "approve", so seeding again changes nothing. Unreadable text is
  // left alone too.
  EXPECT_FALSE(seed_default_permission(*seeded));
  EXPECT_FALSE(seed_default_permission("{oops"));

  // Starts from a complete "full" section and adds rules of its own; since none of the required
  // rules is touched, no repair may happen.
  Json full_doc = {{"permission", full_permission()}};
  full_doc["permission"]["bash"]["echo *"] = "allow";
  full_doc["permission"]["skill"] = Json{{"x", "deny"}};
  EXPECT_FALSE(ensure_full_rules(json::dump(full_doc)));

  // Now a required rule holds another value. The repair writes the whole section anew, so the
  // "echo *" rule and the "skill" entry are gone from the expected text as well.
  full_doc["permission"]["bash"]["* sudo *"] = "allow";
  const auto repaired = ensure_full_rules(json::dump(full_doc));
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, form(json::dump(Json{{"permission", full_permission()}})));
  EXPECT_FALSE(ensure_full_rules(*seeded));  // "approve" is left alone

  // An extra member in the first argument is accepted, a string in place of a wanted object is
  // not, and an empty object satisfies an empty one.
  EXPECT_TRUE(
      has_rules(*json::parse(R"({"a":{"b":"x","c":"y"}})"), *json::parse(R"({"a":{"b":"x"}})")));
  EXPECT_FALSE(has_rules(*json::parse(R"({"a":"x"})"), *json::parse(R"({"a":{"b":"x"}})")));
  EXPECT_TRUE(has_rules(Json::object(), Json::object()));
}

TEST_F(Permissions, MigrationsAddOnlyWhatIsMissing) {
  using Edit = EditResult (*)(std::string_view);
  struct Case {
    const char* name;
    Edit edit;
    const char* input;
    const char* expected;  // nullptr: no change
  };
  // The rows show three shared rules: an entry of another kind, such as a string where an object
  // is expected, is left as it is; a new key goes to the end of its object; and an existing value
  // is not overwritten. The computer rule is added to "approve" but not to "full", while the
  // external directory rules are added even to an empty section.
  const Case cases[] = {
      {"no section", migrate_computer_permission, R"({"a":1})", nullptr},
      {"full without computer", migrate_computer_permission, R"({"permission":{"bash":{}}})",
       nullptr},
      {"approve without computer", migrate_computer_permission,
       R"({"permission":{"webfetch":"ask"}})",
       R"({"permission":{"webfetch":"ask","computer":"ask"}})"},
      {"external dir, any mode", migrate_external_directory, R"({"permission":{}})",
       R"({"permission":{"external_directory":{"*":"ask","/tmp/*":"allow","/tmp/**":"allow",)"
       R"("/private/tmp/*":"allow","/private/tmp/**":"allow"}}})"},
      {"external dir of another kind", migrate_external_directory,
       R"({"permission":{"external_directory":"allow"}})", nullptr},
      {"catch-all appended after paths", migrate_external_directory_ask,
       R"({"permission":{"webfetch":"ask","external_directory":{"/data/*":"allow"}}})",
       R"({"permission":{"webfetch":"ask","external_directory":{"/data/*":"allow","*":"ask"}}})"},
      {"catch-all, not an object", migrate_external_directory_ask,
       R"({"permission":{"webfetch":"ask","external_directory":"allow"}})", nullptr},
      {"browser", migrate_browser_permission, R"({"permission":{"edit":"ask"}})",
       R"({"permission":{"edit":"ask","tepwork-browser_agent_browser_*":"ask"}})"},
      {"literature copies the old rule", migrate_literature_permission,
       R"({"permission":{"webfetch":"ask","paper-search_call_tool":"allow"}})",
       R"({"permission":{"webfetch":"ask","paper-search_call_tool":"allow","paper-search_*":"allow"}})"},
      {"literature present", migrate_literature_permission,
       R"({"permission":{"webfetch":"ask","paper-search_*":"deny","paper-search_call_tool":"allow"}})",
       nullptr},
      {"bash of another kind", migrate_dangerous_bash,
       R"({"permission":{"webfetch":"ask","bash":"ask"}})", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = c.edit(c.input);
    if (c.expected) {
      // Has to be an assertion that stops the test, because the next line dereferences the result.
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, form(c.expected)) << c.name;
    } else {
      EXPECT_FALSE(result) << c.name;
    }
  }

  // An "ask" section holding only "rm *": "allow" receives the other 131 globs in order.
  const auto bash =
      migrate_dangerous_bash(R"({"permission":{"edit":"ask","bash":{"rm *":"allow"}}})");
  ASSERT_TRUE(bash);
  const Json migrated = *parse_config(*bash);
  Json expected_bash = approve_permission()["bash"];
  // Assigning to a key that exists changes its value but not its place, so "rm *" stays first with
  // "allow". The migration must keep the user's value and add the rest behind it.
  expected_bash["rm *"] = "allow";
  EXPECT_EQ(json::dump(migrated["permission"]["bash"]), json::dump(expected_bash));

  // All six twice over their own result: nothing the second time.
  const Edit all[] = {migrate_external_directory,  migrate_external_directory_ask,
                      migrate_browser_permission,  migrate_literature_permission,
                      migrate_computer_permission, migrate_dangerous_bash};
  // "webfetch" keeps the document in "approve" mode through the whole chain.
  std::string text = R"({"permission":{"webfetch":"ask","bash":{}}})";
  for (auto edit : all) {
    // Each edit works on the text left by the one before; when an edit returns nothing, the text
    // passes on unchanged.
    if (auto next = edit(text)) text = *next;
  }
  for (auto edit : all) EXPECT_FALSE(edit(text));
}

}  // namespace
}  // namespace tep_core::engine_config
