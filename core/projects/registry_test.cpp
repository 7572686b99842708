/*
 * Checks the reader and writer of project documents, then the registry queries that rest on them.
 * The first two tests work on text alone. The fixture tests lay out folders inside and outside the
 * base workspace, give them documents through the helpers or by hand, and compare what the queries
 * answer. Some change the disk between two queries and rely on the second answer reflecting it.
 */
#include "core/projects/registry.hpp"

#include <unistd.h>

#include <map>

#include "core/base/files.hpp"

#include "core/projects/test_support.hpp"

namespace tep_core::project {
namespace {
using testing::ProjectTest;
using testing::write_file;
namespace fs = std::filesystem;

// The invalid cases each break one rule, so a failure points at the rule. The valid ones show that
// unknown keys pass and that null is accepted for `pinned`, `description` and `icon`, though not
// for `movedFrom`.
TEST(ProjectMetaReader, RefusesWhatTheRulesCallInvalid) {
  // Left without its closing brace so that a case can append members before closing it.
  const std::string good = R"({"id":"a","name":"n","createdAt":1,"version":1)";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {good + "}", true},
      {good + R"(,"extra":{"deep":[1,2]},"pinned":null})", true},
      {good + R"(,"description":null,"icon":null} )"
              "\n\t",
       true},
      {R"({"id":"a","name":"n","createdAt":1})", false},  // version missing
      {R"({"id":"a","name":"n","createdAt":"1","version":1})", false},
      {good + R"(,"movedFrom":null})", false},
      {good + R"(,"id":"b"})", false},  // repeated key
      {good + "} x", false},            // trailing text
      {R"({"id":"a","name":"n","createdAt":-1,"version":1})", false},
      {R"({"id":"a","name":"n","createdAt":1.5,"version":1})", false},
      {R"({"id":"a","name":"n","createdAt":1,"version":4294967296})", false},
      {good + R"(,"pinned":"yes"})", false},
      {good + R"(,"movedFrom":["a",1]})", false},
      {R"({"ID":"a","name":"n","createdAt":1,"version":1})", false},  // case-sensitive keys
      {"[]", false},
      {std::string("{\"id\":\"\xff\",\"name\":\"n\",\"createdAt\":1,\"version\":1}"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).has_value(), c.valid) << c.text;
  // A stored false stays distinct from an absent key, which is why the field is an optional.
  EXPECT_EQ(parse_meta(good + R"(,"pinned":false})")->pinned, std::optional<bool>(false));
}

// Pins the text byte for byte: two-space indentation, fixed key order, quotes escaped, non-ASCII
// letters written as they are, and no newline at the end. The unset description leaves no key
// behind.
TEST(ProjectMetaWriter, WritesTheExactPrettyForm) {
  ProjectMeta meta;
  meta.id = "0123456789abcdef";
  meta.name = "Données \"x\"";
  meta.created_at = 1700000000000;
  meta.source_path = "/src";
  meta.pinned = false;
  meta.icon = "flask";
  meta.moved_from = {"/a", "/b"};
  EXPECT_EQ(meta_text(meta),
            "{\n"
            "  \"id\": \"0123456789abcdef\",\n"
            "  \"name\": \"Données \\\"x\\\"\",\n"
            "  \"createdAt\": 1700000000000,\n"
            "  \"version\": 1,\n"
            "  \"sourcePath\": \"/src\",\n"
            "  \"pinned\": false,\n"
            "  \"icon\": \"flask\",\n"
            "  \"movedFrom\": [\n"
            "    \"/a\",\n"
            "    \"/b\"\n"
            "  ]\n"
            "}");
  // Unknown keys are dropped on a round trip, absent optionals stay absent.
  auto back = parse_meta(meta_text(meta));
  ASSERT_TRUE(back);
  EXPECT_EQ(meta_text(*back), meta_text(meta));
}

class Registry : public ProjectTest {};

// "Alpha" and "alpha" share one key, so only the scan order separates them. "Éclair" comes last
// because the first UTF-8 byte of "é" is greater than "b".
TEST_F(Registry, ListsInUnicodeLowerCaseOrderKeepingScanOrderForTies) {
  add_project(projects() / "b", "1", "beta");
  add_project(projects() / "e", "2", "Éclair");
  add_project(projects() / "A", "3", "Alpha");
  add_project(base_ / "a2", "4", "alpha");  // the base folder is scanned after projects/
  auto list = list_projects(env()).value();
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Éclair"}));
  // The last letter shows the full mapping at work: "İ" becomes two code points, "i" and a
  // combining dot above.
  EXPECT_EQ(sort_key("ÀÉİ"), "àéi̇");
}

TEST_F(Registry, InvalidDocumentsAndMissingSourcesAreNotProjects) {
  add_project(projects() / "ok", "1", "ok");
  // This document can be read but lacks `createdAt` and `version`, so the folder gets no record at
  // all, not even an `unreadable` one.
  write_file(projects() / "bad" / ".tepwork" / "project.json", R"({"id":"2","name":"x"})");
  fs::create_directories(dir_ / "gone");
  fs::path inplace = add_project(projects() / "in", "3", "in place");
  auto meta = *read_meta(inplace);
  // From here on the project works in a folder outside its own, and whether it is listed depends
  // on that folder existing.
  meta.source_path = (dir_ / "gone").string();
  ASSERT_TRUE(write_meta(inplace, meta));
  EXPECT_EQ(list_projects(env())->size(), 2u);
  // Only the working folder goes; the project folder and its valid document stay, yet the list
  // shrinks from 2 to 1.
  fs::remove(dir_ / "gone");
  EXPECT_EQ(list_projects(env())->size(), 1u);
  // The stored outside path is still answered and still listed for the runs index.
  EXPECT_EQ(project_folder(env(), "3").value(), dir_ / "gone");
  EXPECT_EQ(project_workspace_dirs(base_).size(), 2u);
  EXPECT_FALSE(is_inside_registered_project(env(), dir_ / "gone"));
  EXPECT_EQ(project_folder(env(), "2").error().message(), "project not found");
}

// A document that exists but that the reader refuses (a link, over 1 MiB) does not make
// its folder vanish without a word: the list names the folder with the reason. The
// writer refuses the same, so no change ever turns a project into such a folder.
TEST_F(Registry, UnreadableDocumentsAreListedWithTheReasonAndNeverWritten) {
  // This project serves as the control: it must stay listed and come before the two unreadable
  // folders.
  add_project(projects() / "ok", "1", "ok");
  const fs::path elsewhere = add_project(dir_ / "elsewhere", "2", "elsewhere");
  fs::create_directories(projects() / "linked" / ".tepwork");
  // Here the document itself is the link. A link to a whole project folder is followed instead, as
  // a later test shows.
  fs::create_symlink(meta_file(elsewhere), meta_file(projects() / "linked"));
  ProjectMeta huge;
  huge.id = "3";
  huge.name = "huge";
  huge.created_at = 1;
  // The description alone fills the limit, so the JSON around it pushes the document past it.
  huge.description = std::string(kSmallFileLimit, 'd');
  // Written as plain text because write_meta would refuse a document of this size.
  write_file(meta_file(projects() / "big"), meta_text(huge));

  auto list = list_projects(env()).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "ok");
  EXPECT_FALSE(list[0].unreadable);
  std::map<std::string, std::string> unreadable;
  // Collected by name, so the test does not depend on the order of the unreadable records among
  // themselves.
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, "");
    ASSERT_TRUE(list[i].unreadable) << list[i].name;
    unreadable[list[i].name] = *list[i].unreadable;
    EXPECT_EQ(to_json(list[i])["unreadable"], *list[i].unreadable);
  }
  EXPECT_NE(unreadable["linked"].find("is a symbolic link"), std::string::npos)
      << unreadable["linked"];
  EXPECT_NE(unreadable["big"].find("larger than 1 MiB"), std::string::npos) << unreadable["big"];
  EXPECT_EQ(project_folder(env(), "3").error().message(), "project not found");

  // The writer refuses both, leaving what is there.
  auto meta = *read_meta(elsewhere);
  auto through_link = write_meta(projects() / "linked", meta);
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.error().message().find("symbolic link"), std::string::npos);
  // A write that put a new file in the link's place would fail here, even with the target intact.
  EXPECT_TRUE(fs::is_symlink(meta_file(projects() / "linked")));
  meta.description = std::string(kSmallFileLimit, 'd');
  auto too_big = write_meta(elsewhere, meta);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().message().find("larger than 1 MiB"), std::string::npos);
  EXPECT_EQ(read_meta(elsewhere)->name, "elsewhere") << "the document was left as it was";
}

TEST_F(Registry, LinksDuplicateIdsAndContainment) {
  fs::path real = add_project(dir_ / "elsewhere", "L", "linked");
  fs::create_directories(projects());
  // The target lies outside the scanned folders, so this link is the only way the scan reaches the
  // project.
  fs::create_symlink(real, projects() / "link");
  add_project(projects() / "first", "D", "one");
  add_project(base_ / "second", "D", "two");
  auto list = list_projects(env()).value();
  // Both projects with the id "D" are listed; duplicates are not merged.
  ASSERT_EQ(list.size(), 3u);
  // The record of a linked project shows the link's target.
  for (const auto& p : list)
    if (p.id == "L") {
      EXPECT_EQ(p.path, real.string());
    }
  // The path is resolved before the comparison, so the link counts as its target, outside
  // {base}/projects.
  EXPECT_FALSE(in_projects(env(), projects() / "link").value());
  EXPECT_TRUE(in_projects(env(), projects() / "first").value());
  EXPECT_FALSE(in_projects(env(), base_ / "second").value());
  // Duplicate ids: the projects folder wins over the base folder.
  EXPECT_EQ(project_folder(env(), "D").value(), projects() / "first");
  EXPECT_TRUE(is_registered_project_path(env(), real));
  // The first query wants the working folder itself, while the second also accepts what lies below
  // it, even paths that do not exist.
  EXPECT_FALSE(is_registered_project_path(env(), real / "sub"));
  EXPECT_TRUE(is_inside_registered_project(env(), real / "sub" / "deeper"));
  // A sibling whose name merely begins with the same text is not inside; a plain prefix comparison
  // would accept it.
  EXPECT_FALSE(is_inside_registered_project(env(), fs::path(real.string() + "-other")));
  EXPECT_TRUE(is_inside_registered_project(env(), fs::path(real.string() + "//")));
}

TEST_F(Registry, FindsWebWorkspacesIgnoringAsciiCaseOnly) {
  fs::path p = add_project(projects() / "w", "1", "w");
  auto meta = *read_meta(p);
  meta.web_workspace_id = "ABCdef-é";
  ASSERT_TRUE(write_meta(p, meta));
  EXPECT_EQ(find_by_web_workspace(base_, "abcDEF-é"), p);
  // "É" and "é" differ in bytes outside ASCII, which the comparison does not fold.
  EXPECT_FALSE(find_by_web_workspace(base_, "abcdef-É"));
  // The two texts differ but name one object, so comparing the path strings would not do.
  EXPECT_TRUE(same_dir(p, p / "."));
  EXPECT_FALSE(same_dir(p, projects()));
}

}  // namespace
}  // namespace tep_core::project
