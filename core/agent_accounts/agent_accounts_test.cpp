/*
 * Checks account ids, saved records, profile folders and the readers of agent status answers
 * against literal expected values. Pure functions run through tables of cases, whose loops first
 * assert that a result is present exactly when one is expected and only then look inside it. The
 * store tests share a fixture with its own temporary data folder. They build profiles through
 * `create` and `save`, plant damaged ones by writing files directly, and then compare what `list`,
 * `find` and `discard_pending` make of the folders on disk.
 */
#include "core/agent_accounts/agent_accounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::agent_accounts {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes round `save` and its checks, so a test can plant records that `save` would refuse. An
// existing file is truncated and rewritten in place.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `lstat` reports a symbolic link itself, not its target. The mask drops the file type and keeps
// the permission, set-id and sticky bits. After a failed call the zeroed struct yields mode 0,
// since EXPECT does not stop the test.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AccountIds, AccountAgentIdsFollowTheGrammar) {
  struct Case {
    std::string agent_id;
    std::optional<AgentKind> kind;
    std::string account_id;
  };
  // The longest id allowed: 5 characters of "acct-" plus 59 more make 64. The case that appends
  // "b" has 60 after the prefix and must be refused.
  const std::string id64 = "acct-" + std::string(59, 'a');
  const Case cases[] = {
      {"cli-codex~acct-", std::nullopt, ""},
      {"cli-codex~acct-x", AgentKind::Codex, "acct-x"},
      {"cli-claude-code~acct-9c0e", AgentKind::Claude, "acct-9c0e"},
      {"cli-codex~" + id64, AgentKind::Codex, id64},
      {"cli-codex~" + id64 + "b", std::nullopt, ""},
      {"cli-codex~acct-ABC-9", AgentKind::Codex, "acct-ABC-9"},
      {"cli-codex~acct-a_b", std::nullopt, ""},
      {"cli-codex~acct-\xc3\xa9t\xc3\xa9", std::nullopt, ""},
      {"cli-codex~acct-a~b", std::nullopt, ""},
      {"cli-claude~acct-1", std::nullopt, ""},
      {"CLI-codex~acct-1", std::nullopt, ""},
      {"cli-codex~Acct-1", std::nullopt, ""},
      {"cli-codex", std::nullopt, ""},
      {"cli-claude-code", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = account_agent(c.agent_id);
    // Has to be an ASSERT: the lines below dereference both optionals, which is only defined once
    // they are known to agree.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.agent_id;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.agent_id;
    EXPECT_EQ(parsed->account_id, c.account_id) << c.agent_id;
    // Building the agent id again from the parsed parts must give the input back, so the two
    // functions cannot drift apart.
    EXPECT_EQ(account_agent_id(parsed->kind, parsed->account_id), c.agent_id);
  }
}

TEST(AccountIds, KindsParseExactly) {
  EXPECT_EQ(parse_kind("claude").value(), AgentKind::Claude);
  EXPECT_EQ(parse_kind("codex").value(), AgentKind::Codex);
  // Neither case nor surrounding blanks are forgiven: "claude " with its trailing space fails just
  // like an unknown name.
  for (const char* text : {"Claude", "CODEX", "", "claude ", "gemini"})
    EXPECT_EQ(parse_kind(text).error().message(), "Unknown agent") << text;
}

TEST(AccountRecords, JsonFormRoundTripsAndRefusesBrokenRecords) {
  const Account placeholder{"acct-1", AgentKind::Codex, "", std::nullopt, std::nullopt, 0};
  // Compared as exact text, which fixes the key order, the indentation, the missing final newline,
  // and that absent optionals are written as null instead of being left out.
  EXPECT_EQ(account_file_text(placeholder),
            "{\n  \"id\": \"acct-1\",\n  \"kind\": \"codex\",\n  \"email\": \"\",\n"
            "  \"orgId\": null,\n  \"plan\": null,\n  \"addedAtMs\": 0\n}");
  EXPECT_EQ(account_from_text(account_file_text(placeholder)).value(), placeholder);

  const auto read_back =
      account_from_text(R"({"id":"acct-2","kind":"claude","email":"a@b","addedAtMs":5,"x":1})");
  ASSERT_TRUE(read_back);
  EXPECT_FALSE(read_back->org_id);
  // In order: no "addedAtMs", a repeated "id", an unknown kind, a plan that is a number, an array
  // in place of an object, and text cut off in the middle of a string.
  for (const char* broken : {
           R"({"id":"acct-2","kind":"claude","email":"a@b"})",
           R"({"id":"acct-2","id":"acct-3","kind":"claude","email":"a@b","addedAtMs":5})",
           R"({"id":"acct-2","kind":"other","email":"a@b","addedAtMs":5})",
           R"({"id":"acct-2","kind":"claude","email":"a@b","addedAtMs":5,"plan":3})",
           R"([1])",
           "{\"id\":\"acct-2\",\"kind\":\"claude\",\"email\":\"a@",
       })
    EXPECT_FALSE(account_from_text(broken)) << broken;
}

// GoogleTest constructs a new fixture for each test, so accounts made in one test are never listed
// in another.
class AccountStore : public ::testing::Test {
 protected:
  // Spells the folder layout out by hand instead of asking `account_dir`, so a change of layout
  // makes these tests fail.
  fs::path kind_dir(AgentKind kind) const {
    return data_.path() / "agent-accounts" / std::string(kind_text(kind));
  }
  // `create` must come first, because `save` fails when the account's folder does not exist. The
  // returned value is what `list` and `find` are expected to read back.
  Account saved(AgentKind kind, std::int64_t added, std::string email = "a@example.org") {
    auto profile = create(data_, kind).value();
    Account account{profile.id, kind, std::move(email), "org", "pro", added};
    EXPECT_TRUE(save(data_, account));
    return account;
  }
  testing::TempDir data_{"accounts"};
};

TEST_F(AccountStore, CreateMakesAPrivatePendingProfile) {
  const auto profile = create(data_, AgentKind::Codex).value();
  // 5 characters of "acct-" and 24 generated ones.
  EXPECT_EQ(profile.id.size(), 29u);
  EXPECT_TRUE(valid_account_id(profile.id));
  EXPECT_EQ(profile.home, kind_dir(AgentKind::Codex) / profile.id / "home");
  // The kind's folder is checked too: it did not exist before this call, so `create` has to make
  // it private along with the two below it.
  for (const fs::path& folder :
       {profile.home, profile.home.parent_path(), kind_dir(AgentKind::Codex)})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(read(profile.home / "config.toml"), codex_config_text());
  // The missing record is what marks a profile as pending, and it is why `list` returns nothing
  // although the folder exists.
  EXPECT_FALSE(fs::exists(profile.home.parent_path() / "account.json"));
  EXPECT_TRUE(list(data_, AgentKind::Codex).empty());

  const auto claude = create(data_, AgentKind::Claude).value();
  EXPECT_FALSE(fs::exists(claude.home / "config.toml"));
}

TEST_F(AccountStore, ListSkipsWhatIsNotASavedAccountOfTheKind) {
  EXPECT_TRUE(list(data_, AgentKind::Claude).empty());  // no folder at all
  // Saved with time 20 before the placeholder with time 0, so the expected order, placeholder
  // first, can come only from sorting by time and not from the order of creation.
  const Account first = saved(AgentKind::Claude, 20);
  const Account placeholder = saved(AgentKind::Claude, 0, "");
  saved(AgentKind::Codex, 5);

  // A folder named like an id whose record names another id, one whose record is of the
  // other kind, one without a record, one with a broken record, and a linked folder.
  const fs::path dir = kind_dir(AgentKind::Claude);
  write(dir / "acct-wrongid" / "account.json",
        account_file_text({"acct-other", AgentKind::Claude, "x@y", {}, {}, 1}));
  write(dir / "acct-wrongkind" / "account.json",
        account_file_text({"acct-wrongkind", AgentKind::Codex, "x@y", {}, {}, 1}));
  fs::create_directories(dir / "acct-norecord");
  write(dir / "acct-broken" / "account.json", "{\"id\":");
  // Record and folder agree here, but the name lacks the "acct-" prefix, so the id check alone has
  // to reject it.
  write(dir / "not-an-id" / "account.json",
        account_file_text({"not-an-id", AgentKind::Claude, "x@y", {}, {}, 1}));
  // The link's target holds a valid record whose id matches the link's name, which leaves the link
  // itself as the only reason to skip it.
  const fs::path elsewhere = data_.path() / "elsewhere" / "acct-linked";
  write(elsewhere / "account.json",
        account_file_text({"acct-linked", AgentKind::Claude, "x@y", {}, {}, 1}));
  fs::create_directory_symlink(elsewhere, dir / "acct-linked");

  const auto accounts = list(data_, AgentKind::Claude);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0], placeholder);
  EXPECT_EQ(accounts[1], first);
  EXPECT_EQ(account_dir(data_, AgentKind::Claude, "acct-linked").error().message(),
            "Account profiles cannot be symlinks");
  // `account_dir` names the link as the cause, while `find` gives its one general message.
  EXPECT_EQ(find(data_, AgentKind::Claude, "acct-linked").error().message(),
            "This account is unavailable. Reconnect it in Settings → Models.");
  EXPECT_EQ(find(data_, AgentKind::Claude, first.id).value(), first);
  EXPECT_FALSE(find(data_, AgentKind::Codex, first.id));
}

TEST_F(AccountStore, EqualTimesKeepFolderOrder) {
  for (int i = 0; i < 4; ++i) saved(AgentKind::Codex, 7);
  std::vector<std::string> folder_order;
  // The order of a directory scan is unspecified, so the expected order is read from the folder
  // itself. `list` matches it only if it scans the same way and its sort leaves equal times where
  // they were.
  for (const auto& entry : fs::directory_iterator(kind_dir(AgentKind::Codex)))
    folder_order.push_back(entry.path().filename().string());
  std::vector<std::string> listed;
  for (const auto& account : list(data_, AgentKind::Codex)) listed.push_back(account.id);
  EXPECT_EQ(listed, folder_order);
}

TEST_F(AccountStore, SaveReplacesTheRecordAtomically) {
  Account account = saved(AgentKind::Codex, 3);
  const fs::path file = kind_dir(AgentKind::Codex) / account.id / "account.json";
  // The inode number tells a replaced file from a rewritten one: the new file is made while the
  // old one still exists, so they cannot share a number.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  account.email = "new@example.org";
  ASSERT_TRUE(save(data_, account));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A rename brings a new file: the old one was never truncated and rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read(file), account_file_text(account));
  EXPECT_EQ(mode_of(file), 0600u);

  EXPECT_EQ(save(data_, {"acct_bad", AgentKind::Codex, "", {}, {}, 0}).error().message(),
            "Invalid account id");
  // The id is well formed but has no folder, and `save` reports a failure instead of creating one.
  EXPECT_FALSE(save(data_, {"acct-missing", AgentKind::Codex, "", {}, {}, 0}));
}

TEST_F(AccountStore, DiscardPendingRemovesOnlyPendingProfiles) {
  const Account kept = saved(AgentKind::Claude, 1);
  // Succeeds without removing anything, so a caller cannot tell from the status alone whether a
  // profile was deleted.
  ASSERT_TRUE(discard_pending(data_, AgentKind::Claude, kept.id));
  EXPECT_TRUE(find(data_, AgentKind::Claude, kept.id));

  const auto pending = create(data_, AgentKind::Claude).value();
  // Puts a file into the home, so the removal has to cope with folders that are not empty.
  write(pending.home / "credentials", "x");
  ASSERT_TRUE(discard_pending(data_, AgentKind::Claude, pending.id));
  EXPECT_FALSE(fs::exists(pending.home.parent_path()));
  // Discarding a profile that does not exist counts as success, so a cleanup may be repeated. An
  // id that would climb out of the kind's folder is an error instead.
  EXPECT_TRUE(discard_pending(data_, AgentKind::Claude, "acct-neverthere"));
  EXPECT_EQ(discard_pending(data_, AgentKind::Claude, "../x").error().message(),
            "Invalid account id");
}

TEST_F(AccountStore, CodexConfigIsWrittenOnceAndRestoredAfterAnEdit) {
  const fs::path home = data_.path() / "home";
  fs::create_directories(home);
  const fs::path file = home / "config.toml";
  ASSERT_TRUE(write_profile_config(AgentKind::Codex, home));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  ASSERT_TRUE(write_profile_config(AgentKind::Codex, home));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  // An atomic rewrite would change the inode and a rewrite in place the modification time; with
  // both unchanged, the second call wrote nothing.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  write(file, "model_provider = \"mine\"\n");
  ASSERT_TRUE(write_profile_config(AgentKind::Codex, home));
  EXPECT_EQ(read(file), codex_config_text());
  // In TOML a key belongs to the table header above it, so the general settings have to stay
  // before "[features]".
  EXPECT_EQ(codex_config_text(),
            "cli_auth_credentials_store = \"keyring\"\nforced_login_method = \"chatgpt\"\n"
            "model_provider = \"openai\"\n"
            "openai_base_url = \"https://chatgpt.com/backend-api/codex\"\n"
            "chatgpt_base_url = \"https://chatgpt.com/backend-api/\"\n"
            "approval_policy = \"on-request\"\nsandbox_mode = \"read-only\"\n[features]\n"
            "multi_agent = false\nmulti_agent_v2 = false\n");
}

TEST(Identities, ClaudeStatusAnswers) {
  struct Case {
    const char* output;
    std::optional<Identity> expected;
  };
  const Identity who{"a@b.org", "org-1", "max"};
  // A missing "apiProvider" passes like "firstParty", and an empty "apiKeySource" like a missing
  // one. "loggedIn" must be the boolean true, not the string "true". The e-mail address is trimmed
  // before the check for emptiness, but " org-1" keeps its blank because organisations are
  // compared byte for byte. An "orgId" of the wrong type is dropped without losing the identity.
  const Case cases[] = {
      {R"({"loggedIn":true,"authMethod":"claude.ai","apiKeySource":"","email":"a@b.org",
          "orgId":"org-1","subscriptionType":"max"})",
       who},
      {R"({"loggedIn":true,"authMethod":"claude.ai","apiKeySource":"env","email":"a@b.org"})",
       std::nullopt},
      {R"({"loggedIn":true,"authMethod":"claude.ai","apiProvider":"bedrock","email":"a@b.org"})",
       std::nullopt},
      {R"({"loggedIn":true,"authMethod":"claude.ai","apiProvider":"firstParty",
          "email":"  a@b.org ","orgId":" org-1","subscriptionType":"max"})",
       Identity{"a@b.org", " org-1", "max"}},
      {R"({"loggedIn":true,"authMethod":"claude.ai","email":"a@b.org","orgId":3})",
       Identity{"a@b.org", std::nullopt, std::nullopt}},
      {R"({"loggedIn":false,"authMethod":"claude.ai","email":"a@b.org"})", std::nullopt},
      {R"({"loggedIn":"true","authMethod":"claude.ai","email":"a@b.org"})", std::nullopt},
      {R"({"loggedIn":true,"authMethod":"console","email":"a@b.org"})", std::nullopt},
      {R"({"loggedIn":true,"authMethod":"claude.ai","email":"   "})", std::nullopt},
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_claude_status(c.output);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.output;
    if (!got) continue;
    // Compared field by field because `Identity` defines no equality operator.
    EXPECT_EQ(got->email, c.expected->email) << c.output;
    EXPECT_EQ(got->org_id, c.expected->org_id) << c.output;
    EXPECT_EQ(got->plan, c.expected->plan) << c.output;
  }
}

TEST(Identities, CodexAccountAnswers) {
  struct Case {
    const char* result;
    std::optional<Identity> expected;
  };
  // "workspaceName" fills `org_id` and "planType" fills `plan`. A null account, or a null result
  // as a whole, gives no identity and no error.
  const Case cases[] = {
      {R"({"account":{"type":"chatgpt","email":" c@d.org ","workspaceName":"W","planType":"plus"}})",
       Identity{"c@d.org", "W", "plus"}},
      {R"({"account":{"type":"chatgpt","email":"c@d.org"}})",
       Identity{"c@d.org", std::nullopt, std::nullopt}},
      {R"({"account":{"type":"apiKey","email":"c@d.org"}})", std::nullopt},
      {R"({"account":null,"requiresOpenaiAuth":true})", std::nullopt},
      {R"({"account":{"type":"chatgpt","email":""}})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // `Json::parse` throws on malformed text here, so each case must be valid JSON.
    const auto got = parse_codex_account(Json::parse(c.result));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.result;
    if (!got) continue;
    EXPECT_EQ(got->email, c.expected->email);
    EXPECT_EQ(got->org_id, c.expected->org_id);
    EXPECT_EQ(got->plan, c.expected->plan);
  }
}

TEST(Identities, SameAccount) {
  struct Case {
    Identity a, b;
    bool same;
  };
  // The "b.orgx" case catches a comparison that stops at the shorter address. In the last case the
  // letters differ only in their second byte, 0x89 against 0xA9, the same 0x20 step as between "A"
  // and "a", so folding that flips this bit without a range check would wrongly match them.
  const Case cases[] = {
      {{"A@B.org", "o", "x"}, {"a@b.ORG", "o", "y"}, true},
      {{"a@b.org", "o", {}}, {"a@b.org", {}, {}}, false},
      {{"a@b.org", {}, "pro"}, {"a@b.org", {}, "max"}, true},
      {{"", {}, {}}, {"", {}, {}}, false},
      {{"a@b.org", "Org", {}}, {"a@b.org", "org", {}}, false},
      {{"a@b.org", {}, {}}, {"a@b.orgx", {}, {}}, false},
      {{"\xc3\x89@b", {}, {}}, {"\xc3\xa9@b", {}, {}}, false},  // only ASCII letters fold
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.a.same_account(c.b), c.same) << c.a.email << " / " << c.b.email;
}

}  // namespace
}  // namespace tep_core::agent_accounts
