// Golden tables of the agent, access-rule, tool-server, section and cloud-provider edits:
// input text, output text (or no change).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/engine_config/access_rules.hpp"
#include "core/engine_config/agents.hpp"
#include "core/engine_config/cloud_provider.hpp"
#include "core/engine_config/permissions.hpp"
#include "core/engine_config/sections.hpp"
#include "core/engine_config/tool_servers.hpp"

namespace tep_core::engine_config {
namespace {

// Results are compared as serialised text, so key order counts in these tables. The parse result
// is dereferenced unchecked, so the argument must be valid JSON.
std::string form(std::string_view compact) { return serialise(*json::parse(compact)); }

// One table row. The texts are borrowed pointers: a string built inside the call to check lives
// until that full expression ends, but one built in an earlier statement must be held in a
// variable.
struct Golden {
  const char* name;
  // Takes the whole document text and gives the whole new text, or an empty result when there is
  // nothing to change.
  std::function<EditResult(std::string_view)> edit;
  const char* input;
  const char* expected;  // compact JSON of the result, nullptr for no change
};

// Runs each row's edit and compares the result. A row that changes something is run again on its
// own output and must then report no change, so an edit that keeps adding or reordering entries
// fails here. ASSERT_TRUE returns from this helper only: the rows after it are skipped, but the
// calling test continues.
void check(const std::vector<Golden>& cases) {
  for (const auto& c : cases) {
    const EditResult result = c.edit(c.input);
    if (c.expected) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, form(c.expected)) << c.name;
      // Every edit is idempotent on its own output.
      EXPECT_FALSE(c.edit(*result)) << c.name << " (second run)";
    } else {
      // Content that is already right and input the edit declines to touch look the same here:
      // both give an empty result.
      EXPECT_FALSE(result) << c.name;
    }
  }
}

TEST(AgentEntries, ReadSetClearAndRename) {
  // Values that are not strings, such as the 5, agents without the field and agents that are not
  // objects are passed over. The pairs come back sorted by name in byte order, which puts Zed
  // before build although build comes first in the text.
  const auto pairs = agent_field(
      R"({"agent":{"plan":{"model":5},"build":{"model":"a/b"},"Zed":{"model":"z"},"general":{},"x":"s"}})",
      "model");
  EXPECT_EQ(pairs,
            (std::vector<std::pair<std::string, std::string>>{{"Zed", "z"}, {"build", "a/b"}}));
  EXPECT_TRUE(agent_field("{oops", "model").empty());

  struct Case {
    const char* input;
    const char* agent;
    std::optional<std::string> value;
    const char* expected;
  };
  // An empty value clears the field just as nullopt does. An agent left without members is
  // removed, and then an agent section left empty goes too, so clearing build's model in the
  // second row leaves {"z":1}. When setting, a section that is not an object is replaced; when
  // clearing, an agent that is not an object stays as it is.
  const Case cases[] = {
      {R"({"a":1})", "build", "m", R"({"a":1,"agent":{"build":{"model":"m"}}})"},
      {R"({"agent":{"build":{"model":"m"}},"z":1})", "build", "", R"({"z":1})"},
      {R"({"agent":{"build":{}, "plan":{"model":"p"}}})", "build", std::nullopt,
       R"({"agent":{"plan":{"model":"p"}}})"},
      {R"({"a":1})", "build", "", R"({"a":1})"},
      {R"({"agent":"x"})", "build", "m", R"({"agent":{"build":{"model":"m"}}})"},
      {R"({"agent":{"build":"x","plan":{}}})", "build", "", R"({"agent":{"build":"x","plan":{}}})"},
  };
  for (const auto& c : cases) {
    // set_agent_field returns text in every case, so a call with nothing to clear still gives the
    // serialised form of its input.
    EXPECT_EQ(set_agent_field(c.input, c.agent, "model", c.value), form(c.expected)) << c.input;
  }
  // Unreadable text comes back exactly as it was passed in.
  EXPECT_EQ(set_agent_field("{oops", "b", "model", "m"), "{oops");

  // Three entries make the swapping removal visible: taking out a moves d, the last one, into the
  // first place and leaves c where it is.
  const std::string three = R"({"agent":{"a":{"n":1},"c":{},"d":{}}})";
  // The entry is removed first and then added under its new name, so b ends up last, behind d and
  // c.
  EXPECT_EQ(rename_agent_entry(three, "a", "b"), form(R"({"agent":{"d":{},"c":{},"b":{"n":1}}})"));
  EXPECT_EQ(rename_agent_entry(three, "a", std::nullopt), form(R"({"agent":{"d":{},"c":{}}})"));
  // Renaming onto an existing name overwrites that entry in its place: c takes a's content and its
  // former value is lost.
  EXPECT_EQ(rename_agent_entry(three, "a", "c"), form(R"({"agent":{"d":{},"c":{"n":1}}})"));
  // Renaming to the same name is not a no-op. The entry goes through the same removal and
  // insertion, and moves from first to last.
  EXPECT_EQ(rename_agent_entry(three, "a", "a"), form(R"({"agent":{"d":{},"c":{},"a":{"n":1}}})"));
  // When the entry to rename does not exist, the text is returned untouched, with its comment and
  // line break.
  const std::string commented = "{\"agent\": {} // keep\n}";
  EXPECT_EQ(rename_agent_entry(commented, "q", "r"), commented);
  // Removing the last agent removes the agent section as well.
  EXPECT_EQ(rename_agent_entry(R"({"agent":{"a":{}},"z":1})", "a", std::nullopt),
            form(R"({"z":1})"));
}

TEST(AccessRules, EnforceSkillAndToolRules) {
  // The rules the three agents receive: what the top level denies is allowed again for each of
  // them. The same text closes both expected documents below.
  const char* agents3 =
      R"("agent":{"build":{"permission":{"search_lab":"allow","skill":{"knowledge-brain":"allow"}}},)"
      R"("plan":{"permission":{"search_lab":"allow","skill":{"knowledge-brain":"allow"}}},)"
      R"("general":{"permission":{"search_lab":"allow","skill":{"knowledge-brain":"allow"}}}})";
  // The former string value is kept as the "*" rule in front of the three named skills.
  const std::string full_expected =
      std::string(R"({"permission":{"skill":{"*":"ask","classic-search":"deny",)"
                  R"("exhaustive-search":"deny","knowledge-brain":"deny"},)"
                  R"("search_lab":"deny"},)") +
      agents3 + "}";
  // A rule that already exists changes its value but keeps its place, so knowledge-brain comes
  // first here and last in the text above.
  const std::string in_place = std::string(R"({"permission":{"skill":{"knowledge-brain":"deny",)"
                                           R"("classic-search":"deny","exhaustive-search":"deny"},)"
                                           R"("search_lab":"deny"},)") +
                               agents3 + "}";
  // A skill value of "deny" already covers each skill, so it stays a string, at the top level and
  // inside an agent. An agent that is not an object, like plan set to "off", is left alone, while
  // a missing one is created. Without a permission section the skill rules are not added at all.
  // The skills directory gets forward slashes, loses its trailing separator and is allowed with
  // both a one-star and a two-star pattern, provided external_directory is already there.
  check({
      {"skill string becomes catch-all", deny_knowledge_skills, R"({"permission":{"skill":"ask"}})",
       full_expected.c_str()},
      {"allowed skill denied in place", deny_knowledge_skills,
       R"({"permission":{"skill":{"knowledge-brain":"allow"},"search_lab":"allow"}})",
       in_place.c_str()},
      {"skill deny stays, agents still set", deny_knowledge_skills,
       R"({"permission":{"skill":"deny","search_lab":"deny"},"agent":{"plan":"off","build":{"permission":{"skill":"deny"}}}})",
       R"({"permission":{"skill":"deny","search_lab":"deny"},"agent":{"plan":"off",)"
       R"("build":{"permission":{"skill":"deny","search_lab":"allow"}},)"
       R"("general":{"permission":{"search_lab":"allow","skill":{"knowledge-brain":"allow"}}}}})"},
      {"no section", deny_knowledge_skills, R"({"agent":{}})", nullptr},
      {"builder tools", deny_builder_tools, R"({"permission":{"help_show":"allow"}})",
       R"({"permission":{"help_show":"deny","agent_builder_open":"deny","agent_builder_propose":"deny",)"
       R"("agent_builder_update":"deny","connector_builder_update":"deny","help_propose":"deny"}})"},
      {"skills dir", [](std::string_view t) { return allow_skills_dir(t, "C:\\cfg\\skills\\"); },
       R"({"permission":{"external_directory":{"*":"ask"}}})",
       R"({"permission":{"external_directory":{"*":"ask","C:/cfg/skills/*":"allow","C:/cfg/skills/**":"allow"}}})"},
      {"skills dir without external_directory",
       [](std::string_view t) { return allow_skills_dir(t, "/s"); }, R"({"permission":{}})",
       nullptr},
  });
}

// Applies four edits in a row, each to the text left by the one before. set_permission_mode has to
// come first: it creates the permission section, and within it the external_directory object, that
// the later edits require. Each result is dereferenced unchecked, so the chain relies on every
// step making a change.
TEST(AccessRules, FreshFullSectionGetsItsMembersInOrder) {
  const tep_core::testing::ScopedEnv tmpdir("TMPDIR", "/tmp");
  std::string text = *set_permission_mode("", "full");
  text = *allow_skills_dir(text, "/cfg/skills");
  text = *deny_knowledge_skills(text);
  text = *deny_builder_tools(text);
  const Json document = *parse_config(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document["permission"].items()) keys.push_back(key);
  // allow_skills_dir adds no key of its own here, because it writes inside external_directory. The
  // skill rules follow the mode's four keys, and the builder tools come last in their fixed order.
  // In the table above help_show came first only because it already existed.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "bash", "external_directory", "computer", "quamor-composio_edit_drive_file",
                "skill", "search_lab", "agent_builder_open", "agent_builder_propose",
                "agent_builder_update", "connector_builder_update", "help_show", "help_propose"}));
  // The two members are permission and the agent section that the skill rules add.
  EXPECT_EQ(document.size(), 2u);
}

TEST(ToolServers, RelayAndComposioEntries) {
  const RelayLaunch relay{"/opt/app/vexa-workbench", "http://127.0.0.1:5000",
                          "/rt/quamor-local-device.json"};
  const char* entry =
      R"({"type":"local","command":["/opt/app/vexa-workbench","--composio-mcp"],)"
      R"("environment":{"QUAMOR_SERVER_URL":"http://127.0.0.1:5000","QUAMOR_DEVICE_FILE":"/rt/quamor-local-device.json"}})";
  const std::string with_entry = std::string(R"({"mcp":{"quamor-composio":)") + entry + "}}";
  // Has the same members and values as entry, with the keys in another order at both levels.
  // Rewriting the file for that would be pointless, so the edit must compare values and not text.
  const std::string reordered =
      R"({"mcp":{"quamor-composio":{"environment":{"QUAMOR_DEVICE_FILE":"/rt/quamor-local-device.json",)"
      R"("QUAMOR_SERVER_URL":"http://127.0.0.1:5000"},"command":["/opt/app/vexa-workbench","--composio-mcp"],"type":"local"}}})";
  // An entry that differs in content. It is replaced as a whole, not merged, so its "enabled":
  // false does not survive.
  const std::string extra =
      std::string(R"({"mcp":{"quamor-composio":)") + R"({"type":"local","enabled":false}}})";
  // The shape of the former server that may be removed: a local entry with the --nango-mcp
  // argument and an environment naming quamor-local-device.json. Its permission rule goes with it,
  // while the unrelated z and k stay.
  const char* nango =
      R"({"mcp":{"quamor-nango":{"type":"local","command":["x","--nango-mcp"],)"
      R"("environment":{"QUAMOR_DEVICE_FILE":"/r/quamor-local-device.json"}},"z":{}},)"
      R"("permission":{"quamor-nango_call_tool":"ask","k":1}})";
  const auto with = [&](std::string_view t) { return set_composio_mcp(t, relay); };
  const auto without = [](std::string_view t) { return set_composio_mcp(t, std::nullopt); };
  // Adding the server to a document without a permission section creates none; where a section
  // with a webfetch rule exists, a rule for the edit tool is added too. Removal fills the gap with
  // the last entry, so c lands in front of b. An entry under the former name whose device file has
  // another name is not recognised and stays. An mcp value that is not an object is left as it is,
  // not replaced.
  check({
      {"added", with, R"({"a":1})",
       (std::string(R"({"a":1,"mcp":{"quamor-composio":)") + entry + "}}").c_str()},
      {"same entry, other key order", with, reordered.c_str(), nullptr},
      {"extra member replaced whole", with, extra.c_str(), with_entry.c_str()},
      {"rule added with a mode", with, R"({"permission":{"webfetch":"ask"}})",
       (std::string(
            R"({"permission":{"webfetch":"ask","quamor-composio_edit_drive_file":"ask"},"mcp":{"quamor-composio":)") +
        entry + "}}")
           .c_str()},
      {"removed by swapping", without, R"({"mcp":{"quamor-composio":{},"b":{},"c":{}}})",
       R"({"mcp":{"c":{},"b":{}}})"},
      {"nothing to remove", without, R"({"mcp":{}})", nullptr},
      {"former server removed", without, nango, R"({"mcp":{"z":{}},"permission":{"k":1}})"},
      {"other former shape stays", without,
       R"({"mcp":{"quamor-nango":{"type":"local","command":["x","--nango-mcp"],"environment":{"QUAMOR_DEVICE_FILE":"/r/other.json"}}}})",
       nullptr},
      {"mcp not an object", with, R"({"mcp":3})", nullptr},
  });
}

TEST(ToolServers, BrowserProxyAndMigrations) {
  // Fixes the two paths, so the rows below differ only in their document: the program to start and
  // the browser tool it is to run.
  const auto proxy = [](std::string_view t) {
    return ensure_browser_mcp_proxy(t, "/app/vexa-workbench", "/app/agent-browser");
  };
  // The proxy edit rebuilds the command but carries over the word after --tools, here full; when
  // nothing follows, it uses core. Other members such as x stay, and codemode is forced to false.
  // Unwrapping drops the program, the flag and, for the router, the server name. It needs that
  // name to match the entry's key, at least one element after it, and strings throughout. The
  // program is recognised by its file name, whatever the folder, the case or an .exe ending. When
  // both browser entries exist, the current one keeps its content and gains the environment
  // values.
  check({
      {"profile carried over", proxy,
       R"({"mcp":{"tepwork-browser":{"command":["old","--tools","full"],"x":1}}})",
       R"({"mcp":{"tepwork-browser":{"command":["/app/vexa-workbench","--browser-mcp","/app/agent-browser","mcp","--tools","full"],"x":1,"codemode":false}}})"},
      {"trailing --tools gives core", proxy,
       R"({"mcp":{"tepwork-browser":{"command":["old","--tools"],"codemode":true}}})",
       R"({"mcp":{"tepwork-browser":{"command":["/app/vexa-workbench","--browser-mcp","/app/agent-browser","mcp","--tools","core"],"codemode":false}}})"},
      {"never created", proxy, R"({"mcp":{}})", nullptr},
      {"router unwrapped", restore_native_mcp_commands,
       R"({"mcp":{"srv":{"type":"local","command":["/opt/Quamor","--mcp-router","srv","npx","-y","pkg"]}}})",
       R"({"mcp":{"srv":{"type":"local","command":["npx","-y","pkg"]}}})"},
      {"router for another name stays", restore_native_mcp_commands,
       R"({"mcp":{"srv":{"type":"local","command":["/opt/quamor","--mcp-router","other","npx"]}}})",
       nullptr},
      {"router with nothing after the name stays", restore_native_mcp_commands,
       R"({"mcp":{"srv":{"type":"local","command":["/opt/quamor","--mcp-router","srv"]}}})",
       nullptr},
      {"literature unwrapped", restore_native_mcp_commands,
       R"({"mcp":{"paper-search":{"type":"local","command":["C:\\Apps\\QUAMOR.EXE","--literature-mcp","uvx","ps"]}}})",
       R"({"mcp":{"paper-search":{"type":"local","command":["uvx","ps"]}}})"},
      {"literature under another name stays", restore_native_mcp_commands,
       R"({"mcp":{"lit":{"type":"local","command":["C:\\Apps\\QUAMOR.EXE","--literature-mcp","uvx"]}}})",
       nullptr},
      {"number among native elements", restore_native_mcp_commands,
       R"({"mcp":{"srv":{"type":"local","command":["tep","--mcp-router","srv","npx",3]}}})",
       nullptr},
      {"browser-control moved", migrate_browser_integration,
       R"({"mcp":{"browser-control":{"type":"local"}}})",
       R"({"mcp":{"tepwork-browser":{"type":"local","environment":{"AGENT_BROWSER_NAMESPACE":"tepwork-desktop",)"
       R"("AGENT_BROWSER_IDLE_TIMEOUT_MS":"600000"}}},"permission":{"skill":{"browser-control":"deny"}}})"},
      {"both present: former dropped", migrate_browser_integration,
       R"({"mcp":{"browser-control":{"a":1},"tepwork-browser":{"b":2}},"permission":{"skill":"deny"}})",
       R"({"mcp":{"tepwork-browser":{"b":2,"environment":{"AGENT_BROWSER_NAMESPACE":"tepwork-desktop",)"
       R"("AGENT_BROWSER_IDLE_TIMEOUT_MS":"600000"}}},"permission":{"skill":"deny"}})"},
  });
  // An entry without the current namespace counts as legacy, under the former key as well as the
  // present one. A value that is not a string, such as 1, counts as no namespace.
  EXPECT_TRUE(browser_uses_legacy_namespace(R"({"mcp":{"tepwork-browser":{}}})"));
  EXPECT_TRUE(browser_uses_legacy_namespace(
      R"({"mcp":{"browser-control":{"environment":{"AGENT_BROWSER_NAMESPACE":1}}}})"));
  EXPECT_FALSE(browser_uses_legacy_namespace(
      R"({"mcp":{"tepwork-browser":{"environment":{"AGENT_BROWSER_NAMESPACE":"tepwork-desktop"}}}})"));
  // Unreadable text answers false, the same as a document that is already up to date.
  EXPECT_FALSE(browser_uses_legacy_namespace("{oops"));
}

TEST(Sections, PluginsInstructionsSeedsAndMemory) {
  const std::optional<std::string> plugin = "/cfg/tep-plugin";
  // Captures plugin by reference, which works because plugin outlives the check call below.
  const auto tep = [&](std::string_view t) { return ensure_tep_plugin(t, plugin); };
  const auto mem = [](bool on) {
    // on is captured by value: it is a parameter of the outer lambda and is gone by the time check
    // runs the returned edit.
    return [on](std::string_view t) { return set_memory_enabled(t, "/rt/MEMORY.md", on); };
  };
  // Plugin paths are matched by their last part, ignoring a trailing slash, and entries that are
  // not strings stay. Seeding respects what is there: auto is written only together with a new
  // compaction section, and an existing background or automations value is kept. A null prompt
  // counts as missing. Switching memory on first drops AGENTS.md and any MEMORY.md path, then
  // appends the pair; switching it off removes both, and the list too once it is empty. AGENTS.md
  // without the memory file means memory is already off, so it stays.
  check({
      {"former plugins dropped", tep,
       R"({"plugin":["/x/origin.ts","/y/lab-search.ts/",3,"/cfg/tep-plugin"]})",
       R"({"plugin":[3,"/cfg/tep-plugin"]})"},
      {"trailing slash replaced", tep, R"({"plugin":["/cfg/tep-plugin/"]})",
       R"({"plugin":["/cfg/tep-plugin"]})"},
      {"stale copies dropped",
       [](std::string_view t) { return ensure_tep_plugin(t, std::nullopt); },
       R"({"plugin":["/a/tep-plugin","/b/tep-plugin","x"]})", R"({"plugin":["x"]})"},
      {"already right", tep, R"({"plugin":["/cfg/tep-plugin"]})", nullptr},
      {"exclusions", exclude_unscoped_plugins, R"({"plugin":["-opencode.tool.session-search"]})",
       R"({"plugin":["-opencode.tool.session-search","-opencode.config.compatibility"]})"},
      {"exclusions replace a string", exclude_unscoped_plugins, R"({"plugin":"x"})",
       R"({"plugin":["-opencode.config.compatibility","-opencode.tool.session-search"]})"},
      {"instruction present", [](std::string_view t) { return ensure_instruction(t, "/i.md"); },
       R"({"instructions":[1,"/i.md"]})", nullptr},
      {"skills path", ensure_workspace_skills, R"({})",
       R"({"skills":{"paths":[".opencode/skills"]}})"},
      {"skills list moved under paths", ensure_workspace_skills,
       R"({"skills":["/x",".opencode/skills"]})",
       R"({"skills":{"paths":["/x",".opencode/skills"]}})"},
      {"skills paths kept", ensure_workspace_skills, R"({"skills":{"paths":[".opencode/skills"]}})",
       nullptr},
      {"compaction created", seed_compaction, R"({})",
       R"({"compaction":{"auto":true,"background":false}})"},
      {"compaction kept", seed_compaction, R"({"compaction":{"auto":false}})",
       R"({"compaction":{"auto":false,"background":false}})"},
      {"compaction set by a person", seed_compaction, R"({"compaction":{"background":true}})",
       nullptr},
      {"automations", seed_automations_off, R"({"automations":true})", nullptr},
      {"research prompt", ensure_research_prompt,
       R"({"agent":{"build":{"prompt":"mine"},"plan":{"prompt":null}}})",
       R"({"agent":{"build":{"prompt":"mine"},"plan":{"prompt":"{file:./RESEARCH_PROMPT.md}"},)"
       R"("general":{"prompt":"{file:./RESEARCH_PROMPT.md}"}}})"},
      {"memory on", mem(true), R"({"instructions":["AGENTS.md","/other/MEMORY.md","/i.md"]})",
       R"({"instructions":["/i.md","/rt/MEMORY.md","AGENTS.md"]})"},
      {"memory off removes the list", mem(false),
       R"({"instructions":["/rt/MEMORY.md","AGENTS.md"],"z":1})", R"({"z":1})"},
      {"memory off keeps other entries", mem(false),
       R"({"instructions":["/rt/MEMORY.md","/i.md","AGENTS.md"]})",
       R"({"instructions":["/i.md"]})"},
      {"AGENTS.md alone is off", mem(false), R"({"instructions":["AGENTS.md"]})", nullptr},
  });
  // The memory path must match exactly. Neither other letter case nor backslashes in place of
  // slashes count as the same file, although the list is otherwise complete.
  EXPECT_FALSE(
      memory_enabled(R"({"instructions":["/RT/MEMORY.md","AGENTS.md"]})", "/rt/MEMORY.md"));
  EXPECT_FALSE(
      memory_enabled(R"({"instructions":["\\rt\\MEMORY.md","AGENTS.md"]})", "/rt/MEMORY.md"));
}

// The upstream id doubles as the display name; fields not set here keep the CatalogModel defaults,
// which the first expectation below makes visible.
CatalogModel model(std::string upstream, bool is_default = false, bool tool_call = true) {
  CatalogModel m;
  m.upstream = upstream;
  m.name = upstream;
  m.is_default = is_default;
  m.tool_call = tool_call;
  return m;
}

TEST(CloudProvider, ModelEntries) {
  CatalogModel mistral = model("magistral-medium");
  mistral.provider = "mistral";
  EXPECT_EQ(
      json::dump(quamor_model(&mistral)),
      R"({"name":"magistral-medium","id":"mistral/magistral-medium","attachment":true,"tool_call":true,)"
      R"("modalities":{"input":["text","image","pdf"],"output":["text"]},"limit":{"context":131072,"output":32768}})");
  // With the same provider, this id is written without the mistral/ prefix that magistral-medium
  // receives.
  mistral.upstream = "mistral-large";
  EXPECT_EQ(quamor_model(&mistral)["id"], "mistral-large");

  CatalogModel responses = model("gpt-x");
  responses.responses_protocol = true;
  // Without vision the input is reduced to text, but attachment stays true. The context of 8192
  // comes with an output limit of 4096, where the default 131072 came with 32768.
  responses.vision = false;
  responses.context = 8192;
  // The pair holds the input and output price. Both cache prices take the input price, 3.0.
  responses.credits = std::make_pair(3.0, 15.0);
  EXPECT_EQ(
      json::dump(quamor_model(&responses)),
      R"({"name":"gpt-x","id":"gpt-x","attachment":true,"tool_call":true,)"
      R"("modalities":{"input":["text"],"output":["text"]},"limit":{"context":8192,"output":4096},)"
      R"("provider":{"npm":"@ai-sdk/openai"},"options":{"store":false,"include":["reasoning.encrypted_content"]},)"
      R"("cost":{"input":3.0,"output":15.0,"cache_read":3.0,"cache_write":3.0}})");
  // Reasoning is switched on afterwards to show what the flag adds: the reasoning member and a
  // medium effort in the options.
  responses.reasoning = true;
  const Json reasoning = quamor_model(&responses);
  EXPECT_EQ(reasoning["options"]["reasoningEffort"], "medium");
  EXPECT_EQ(reasoning["reasoning"], true);
}

TEST(CloudProvider, EnsureAndRemove) {
  const std::string base = "http://127.0.0.1:9/api/llm/v1";
  const std::vector<CatalogModel> two = {model("alpha-large", true), model("beta-pro")};
  // Dumping the prompt as a JSON string gives it quotes and escapes, so it can be pasted into the
  // expected text below.
  const std::string title = json::dump(Json(std::string(kTitlePrompt)));
  // Starts with the bare value of the first model; its key, alpha-large, is supplied by the
  // provider text that follows.
  const std::string entries =
      json::dump(quamor_model(&two[0])) + ",\"beta-pro\":" + json::dump(quamor_model(&two[1]));
  const std::string provider =
      R"("provider":{"quamor":{"name":"Quamor","npm":"@ai-sdk/openai-compatible",)"
      R"("options":{"baseURL":")" +
      base + R"(","apiKey":"cap"},"models":{"alpha-large":)" + entries + "}}}";
  // Neither model here matches a light pattern, so small_model equals the default model and the
  // agent section holds just the title prompt.
  const std::string expected = R"({"enabled_providers":["quamor"],"model":"quamor/alpha-large",)"
                               R"("small_model":"quamor/alpha-large",)" +
                               provider + R"(,"agent":{"title":{"prompt":)" + title + "}}}";
  const auto ensure = [&](const std::optional<std::string>& key,
                          const std::optional<std::vector<CatalogModel>>& catalog) {
    // Copies base, key and catalog into the returned edit, so that it does not depend on
    // temporaries made from arguments such as "cap".
    return [=](std::string_view t) { return ensure_quamor_provider(t, base, key, catalog); };
  };
  // Cuts the last two braces, which close agent and the document, then adds a build agent and
  // closes both again.
  const std::string with_agents =
      expected.substr(0, expected.size() - 2) + R"(,"build":{"model":"quamor/alpha-large"}}})";
  // Losing the key and removing the provider differ. Without a key the provider, both model
  // choices and the standard title prompt go, but enabled_providers and the model chosen for build
  // stay. Removal also clears that agent model, leaving build as {}, and drops enabled_providers
  // unless it lists another provider. A title prompt of the user's own stays in both the list and
  // the document.
  check({
      {"empty text, two models", ensure("cap", two), "", expected.c_str()},
      {"keyless takes the provider out", ensure(std::nullopt, two), with_agents.c_str(),
       R"({"enabled_providers":["quamor"],"agent":{"build":{"model":"quamor/alpha-large"}}})"},
      {"remove keeps a longer list", remove_quamor_provider,
       R"({"enabled_providers":["quamor","other"],"agent":{"title":{"prompt":"mine","model":"quamor/x"}}})",
       R"({"enabled_providers":["quamor","other"],"agent":{"title":{"prompt":"mine"}}})"},
      {"remove everything", remove_quamor_provider, with_agents.c_str(),
       R"({"agent":{"build":{}}})"},
  });

  // A model of another provider, or one no longer offered, moves to the chosen model;
  // an offered one stays; agents pointing at a dropped model lose it.
  std::vector<CatalogModel> catalog = two;
  // Its last argument says the model has no tool calls, and that is what keeps it from being
  // offered although it is in the catalog.
  catalog.push_back(model("gone-soon", false, false));
  for (const auto& [own, kept] :
       std::vector<std::pair<std::string, std::string>>{{"anthropic/x", "quamor/alpha-large"},
                                                        {"quamor/gone-soon", "quamor/alpha-large"},
                                                        {"quamor/beta-pro", "quamor/beta-pro"}}) {
    const Json document = *parse_config(*ensure_quamor_provider(
        R"({"model":")" + own + R"(","agent":{"plan":{"model":"quamor/gone-soon"}}})", base, "cap",
        catalog));
    EXPECT_EQ(document["model"], kept);
    EXPECT_FALSE(document["agent"]["plan"].contains("model"));
    EXPECT_FALSE(document["provider"]["quamor"]["models"].contains("gone-soon"));
  }

  // The light model follows the pattern order, not the catalog order.
  const Json light = *parse_config(*ensure_quamor_provider(
      "", base, "cap",
      std::vector<CatalogModel>{model("gpt-5-mini", true), model("claude-haiku-4")}));
  std::vector<std::string> order;
  for (const auto& [key, value] : light.items()) order.push_back(key);
  // agent stands before provider here, the reverse of the golden text above, because the helper
  // agents receive their light model before the provider entry is added.
  EXPECT_EQ(order, (std::vector<std::string>{"enabled_providers", "model", "small_model", "agent",
                                             "provider"}));
  for (const char* helper : {"helper", "batch", "help"}) {
    // gpt-5-mini is the default and comes first in the catalog, yet the helpers get
    // claude-haiku-4.
    EXPECT_EQ(light["agent"][helper]["model"], "quamor/claude-haiku-4");
  }

  // Without a catalog the fallback entry is written, and an old id is corrected in place.
  const Json fallback = *parse_config(*ensure_quamor_provider("", base, "cap", std::nullopt));
  EXPECT_EQ(fallback["model"], "quamor/quamor");
  EXPECT_EQ(fallback["provider"]["quamor"]["models"], Json({{"quamor", quamor_model(nullptr)}}));
  const Json corrected = *parse_config(
      *ensure_quamor_provider(R"({"provider":{"quamor":{"models":{"quamor":{"id":"old","x":1}}}}})",
                              base, "cap", std::nullopt));
  // Only the id changes. The user's x stays, and the members of a full fallback entry are not
  // filled in.
  EXPECT_EQ(json::dump(corrected["provider"]["quamor"]["models"]),
            R"({"quamor":{"id":"quamor","x":1}})");

  // Content already right keeps the file's comments: no change.
  const std::string commented = "// mine\n" + expected;
  EXPECT_FALSE(ensure_quamor_provider(commented, base, "cap", two));
}

}  // namespace
}  // namespace tep_core::engine_config
