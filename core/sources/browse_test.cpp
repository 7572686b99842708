// Source browsing without the network: the answer readers, the Drive page, offsets, the
// Notion tree and its pages, and the refusals made before anything is contacted.
#include "core/sources/browse.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::biome_sources {
namespace {

// Gives the entry ids in listing order, so one comparison covers which entries were kept, their
// order and the "/" that ends a Notion folder's id.
std::vector<std::string> ids(const Listing& listing) {
  std::vector<std::string> out;
  for (const auto& entry : listing.entries) out.push_back(entry.id);
  return out;
}

// Page ids 00000000-0000-0000-0000-{n as 12 digits}.
std::string page_id(int n) {
  std::string digits = std::to_string(n);
  // The padding is 12 minus the digits of n, so n must not be negative; an int never has more than
  // 10 digits. page_id(100) ends in 000000000100.
  return "00000000-0000-0000-0000-" + std::string(12 - digits.size(), '0') + digits;
}

NotionPage page(int n, std::optional<int> parent, std::string title = "") {
  // Default titles all have the same width for n below 900000 (page 7 is "p100007"), so sorting
  // them as text gives the order of n. The paging tests rely on this.
  return NotionPage{title.empty() ? "p" + std::to_string(100000 + n) : title, NotionId(page_id(n)),
                    parent ? std::optional<NotionId>(NotionId(page_id(*parent))) : std::nullopt};
}

TEST(SourceAnswers, LabelsKeepCleanDistinctTexts) {
  // The raw string leaves \n and \t to the JSON parser, so the reader gets a real newline and a
  // real tab. Among the tags, the repeated "a", the blank and the number fall away, and the tab
  // inside "x\ty" is removed rather than replaced.
  const Labels labels = Labels::from_value(Json::parse(
      R"({"team":"","owner":" Ada\n","category":5,"tags":["a","a"," ",5,"b","x\ty"]})"));
  EXPECT_EQ(labels.team, std::nullopt);
  EXPECT_EQ(labels.owner, "Ada");
  EXPECT_EQ(labels.category, std::nullopt);
  EXPECT_EQ(labels.tags, (std::vector<std::string>{"a", "b", "xy"}));
  // Null in place of the labels object reads as no labels, not as an error.
  EXPECT_EQ(Labels::from_value(Json(nullptr)), Labels{});
  Json many = Json::object();
  many["tags"] = Json::array();
  // The 150 tags all differ, so the count of 100 comes from the cap and not from dropping repeats.
  for (int i = 0; i < 150; ++i) many["tags"].push_back("t" + std::to_string(i));
  EXPECT_EQ(Labels::from_value(many).tags.size(), 100u);
  // Labels that are absent are written as null instead of being left out. The texts are compared
  // whole, so the order of the members counts too.
  EXPECT_EQ(json::dump(to_json(labels)),
            R"({"team":null,"owner":"Ada","category":null,"tags":["a","b","xy"]})");
}

TEST(SourceAnswers, ElabRows) {
  const std::string inst = "https://eln.example.org/lab";
  // The numeric id 42 and the kind "items" are joined into "items/42", the form that elab_entry
  // splits again when the entry is read.
  auto items =
      elab_row(Json::parse(R"({"id":42,"name":"Buffer","labels":{"team":"A"}})"), inst, "items");
  ASSERT_TRUE(items);
  EXPECT_EQ(json::dump(to_json(*items)),
            R"({"id":"items/42","name":"Buffer","folder":false,"size":null,)"
            R"("link":"https://eln.example.org/lab/database.php?mode=view&id=42","readable":true,)"
            R"("labels":{"team":"A","owner":null,"category":null,"tags":[]}})");
  // An empty name still gives an entry, unlike a missing or null one below. The kind also chooses
  // the linked page: experiments.php here, database.php for items.
  EXPECT_EQ(elab_row(Json::parse(R"({"id":42,"name":""})"), inst, "experiments")->link,
            inst + "/experiments.php?mode=view&id=42");
  // Each row breaks one rule: an id that is a text, below zero or not whole, then a name that is
  // absent or null.
  for (const char* row : {R"({"id":"42","name":"x"})", R"({"id":-1,"name":"x"})",
                          R"({"id":1.5,"name":"x"})", R"({"id":1})", R"({"id":1,"name":null})"})
    EXPECT_EQ(elab_row(Json::parse(row), inst, "items"), std::nullopt) << row;
}

TEST(SourceAnswers, ServiceListKeepsUsableFirstEntries) {
  // Four of the six entries survive: the second "a" loses to the first one, and "bad\nid" holds a
  // control character.
  const Listing listing = service_answer(Json::parse(R"({"entries":[
      {"id":"a","name":"  \n "},
      {"id":"f","name":"Folder","folder":true,"readable":true,"size":3},
      {"id":"a","name":"second a"},
      {"id":"bad\nid","name":"x"},
      {"id":"l","name":"L","link":"http://x.example","readable":true,"size":-1},
      {"id":"m","name":"M","link":"https://x.example/m","size":7,"readable":"yes"}],
      "next":"has space"})"));
  ASSERT_EQ(ids(listing), (std::vector<std::string>{"a", "f", "l", "m"}));
  // The name was only white space, so the id stands in for it.
  EXPECT_EQ(listing.entries[0].name, "a");
  // A folder is not readable even when the answer says that it is.
  EXPECT_FALSE(listing.entries[1].readable);
  EXPECT_TRUE(listing.entries[1].folder);
  // An unusable link or size is dropped by itself and the entry stays: here an http link, where
  // https is kept below, and a size of -1.
  EXPECT_EQ(listing.entries[2].link, std::nullopt);
  EXPECT_EQ(listing.entries[2].size, std::nullopt);
  EXPECT_TRUE(listing.entries[2].readable);
  EXPECT_EQ(listing.entries[3].link, "https://x.example/m");
  // "yes" is a text, and a text does not count as the boolean true.
  EXPECT_FALSE(listing.entries[3].readable);
  // A next page text with a space is dropped, so the listing reads as the last one. browse refuses
  // such a text as well when it comes back as a page.
  EXPECT_EQ(listing.next, std::nullopt);
  // Entries of the wrong type do not cost the answer its next page.
  EXPECT_EQ(service_answer(Json::parse(R"({"entries":{},"next":"c2"})")).next, "c2");

  Json big = Json::object();
  big["entries"] = Json::array();
  // An id alone is enough for an entry. The 1200 ids differ, so only the cap can bring the count
  // down to 1000.
  for (int i = 0; i < 1200; ++i) big["entries"].push_back({{"id", std::to_string(i)}});
  EXPECT_EQ(service_answer(big).entries.size(), 1000u);
}

TEST(SourceAnswers, NotionPagesTakeCanonicalIdsAndDropSelfParents) {
  // Ids are compared in canonical form: the second element repeats the first in other spelling,
  // and the first one's parent turns out to be itself. The link in the third is no id, which
  // leaves two pages.
  const auto pages = notion_answer(R"({"pages":[
      {"id":"0123ABCD456789EF0123456789ABCDEF","parentId":"0123abcd-4567-89ef-0123-456789abcdef","title":"Self"},
      {"id":"0123abcd-4567-89ef-0123-456789abcdef","title":"Again"},
      {"id":"https://notion.so/x","title":"Link"},
      {"id":"11111111222233334444555555555555","parentId":"0123ABCD456789EF0123456789ABCDEF","title":5}]})");
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].id, "0123abcd-4567-89ef-0123-456789abcdef");
  EXPECT_EQ((*pages)[0].parent, std::nullopt);
  EXPECT_EQ((*pages)[0].title, "Self");
  EXPECT_EQ((*pages)[1].parent, "0123abcd-4567-89ef-0123-456789abcdef");
  // A title that is not a text, here the number 5, becomes "Untitled".
  EXPECT_EQ((*pages)[1].title, "Untitled");
  // The link carries the id without its dashes.
  EXPECT_EQ(notion_document((*pages)[0]).link,
            "https://www.notion.so/0123abcd456789ef0123456789abcdef");
}

// The answer is read while it is parsed, never as a whole value, yet it must read as the
// parsed document would: the last of a repeated member counts, only the top object's
// "pages" array holds pages, and a text that is not one valid JSON value gives nothing.
TEST(SourceAnswers, NotionAnswerTextReadsAsTheDocumentWould) {
  const std::string a = "aaaaaaaa-0000-0000-0000-000000000000";
  const std::string b = "bbbbbbbb-0000-0000-0000-000000000000";
  struct Case {
    std::string text;
    // An empty list expects a valid answer that holds no pages, which is different from the
    // failure expected of the bad texts further down.
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {R"({"pages":[{"id":"A","title":"x"}],"pages":[{"id":")" + b + R"(","title":"B"}]})", {"B"}},
      {R"({"pages":[{"id":")" + a + R"(","title":"A"}],"pages":{}})", {}},
      {R"({"pages":[{"id":")" + a + R"(","title":"A"}],"pages":null})", {}},
      {R"({"pages":"x","other":[{"id":")" + a + R"(","title":"A"}]})", {}},
      {R"([{"pages":[{"id":")" + a + R"(","title":"A"}]}])", {}},
      // Members of an element: the last wins, and a later non-text takes a text back.
      {R"({"pages":[{"id":")" + a +
           R"(","title":"A","title":"Later"},)"
           R"({"id":")" +
           b + R"(","title":"B","title":{"t":"B"}}]})",
       {"Later", "Untitled"}},
      {R"({"pages":[{"id":")" + a + R"(","id":["x"],"title":"A"}]})", {}},
      // Texts nested inside an element are not its members.
      {R"({"pages":[{"meta":{"id":")" + a + R"(","title":"Deep"},"pages":[{"id":")" + b +
           R"("}]},)"
           R"(7,[{"id":")" +
           b + R"("}],{"id":")" + b + R"(","title":"B"}]})",
       {"B"}},
      {R"({"pages":[{"id":")" + a + R"(","parentId":")" + b +
           R"(","title":" A\n "}]} )"
           "\n",
       {"A"}},
  };
  for (const Case& c : cases) {
    const auto pages = notion_answer(c.text);
    ASSERT_TRUE(pages) << c.text;
    std::vector<std::string> titles;
    for (const auto& p : *pages) titles.push_back(p.title);
    EXPECT_EQ(titles, c.titles) << c.text;
  }
  // The object around the arrays is a level of its own: 126 arrays make 127 levels and are read,
  // while 127 arrays make 128 and are refused.
  const std::string deep = "{\"pages\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(notion_answer(deep));
  const std::string too_deep = "{\"pages\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // In turn: no text at all, something other than JSON, text after a complete value, an escaped
  // half of a surrogate pair, a byte that is not UTF-8, and one level too many. White space after
  // the value is allowed, as the last case of the table shows.
  for (const std::string& bad :
       {std::string(), std::string("<html>ok</html>"), std::string(R"({"pages":[]} x)"),
        std::string(R"({"pages":[{"id":")" + a + R"(","title":"\ud800"}]})"),
        std::string("{\"pages\":[{\"title\":\"\xff\"}]}"), too_deep})
    EXPECT_FALSE(notion_answer(bad)) << bad;
}

TEST(SourceAnswers, NotionAnswerKeepsAtMostTheCapAndSkipsTakenIds) {
  std::string text = R"({"pages":[)";
  // Five ids more than the cap, so the reader has to stop before the text runs out of new ones.
  for (std::size_t i = 0; i < kNotionPagesKept + 5; ++i) {
    // Every id appears twice in a row, the second in capitals without dashes.
    std::string id = page_id(static_cast<int>(i));
    // The same id in the other accepted spelling; only a comparison of canonical forms finds the
    // repeat.
    std::string bare;
    for (char c : id)
      if (c != '-') bare += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","title":"first"},)" +
            R"({"id":")" + bare + R"(","title":"second"})";
  }
  text += "]}";
  const auto pages = notion_answer(text);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), kNotionPagesKept);
  // Repeats do not use up the cap. If they did, the last page kept would lie about halfway through
  // the ids instead of at cap - 1.
  EXPECT_EQ(pages->back().id, page_id(static_cast<int>(kNotionPagesKept) - 1));
  for (const auto& p : *pages) ASSERT_EQ(p.title, "first");
}

TEST(SourceAnswers, DriveFilesShortcutsAndSharedDrives) {
  // A shortcut is listed under its target's id. So s1 becomes a second doc1 and is dropped, while
  // s2 becomes the folder fold1. "bad id" is refused for its space, and shared drives follow the
  // files.
  const Listing listing = drive_listing(Json::parse(R"({"files":[
      {"id":"doc1","name":"Notes","mimeType":"application/vnd.google-apps.document","size":"+12"},
      {"id":"s1","name":"To notes","mimeType":"application/vnd.google-apps.shortcut",
       "shortcutDetails":{"targetId":"doc1","targetMimeType":"application/vnd.google-apps.document"}},
      {"id":"s2","name":"To folder","shortcutDetails":{"targetId":"fold1","targetMimeType":"application/vnd.google-apps.folder"}},
      {"id":"img","name":"Photo","mimeType":"image/png","size":"99999999999999999999"},
      {"id":"bad id","name":"x","mimeType":"text/plain"}],
      "sharedDrives":[{"id":"drive1","name":"Team"}],"next":"tok"})"));
  ASSERT_EQ(ids(listing), (std::vector<std::string>{"doc1", "fold1", "img", "drive1"}));
  // Drive sends sizes as texts, and a leading plus sign is accepted: "+12" reads as 12.
  EXPECT_EQ(listing.entries[0].size, 12u);
  EXPECT_TRUE(listing.entries[0].readable);
  EXPECT_FALSE(listing.entries[0].shortcut);
  EXPECT_TRUE(listing.entries[1].folder);
  EXPECT_TRUE(listing.entries[1].shortcut);
  // Twenty nines exceed what 64 bits can hold. The size is then left out, neither wrapped nor cut
  // to the maximum, and the file stays listed.
  EXPECT_EQ(listing.entries[2].size, std::nullopt);
  // The image is listed but not offered for reading, unlike the Google document.
  EXPECT_FALSE(listing.entries[2].readable);
  EXPECT_TRUE(listing.entries[3].folder);
  EXPECT_EQ(listing.entries[3].link, std::nullopt);
  EXPECT_EQ(listing.entries[0].link, "https://drive.google.com/open?id=doc1");
  EXPECT_EQ(listing.next, "tok");
}

TEST(SourceBrowse, Offsets) {
  // No page at all means the start of the folder, whereas an empty page text is refused below.
  EXPECT_EQ(offset(std::nullopt).value(), 0u);
  EXPECT_EQ(offset("000000001").value(), 1u);
  // Nine digits are the most accepted, leading zeros included, so the value stays below one
  // billion and fits in 32 bits.
  EXPECT_EQ(offset("999999999").value(), 999999999u);
  for (const char* page : {"", "+1", "-1", " 1", "1234567890", "1a"})
    EXPECT_EQ(offset(std::string(page)).error(),
              (Fault{brain_reading::FaultKind::Skip, "Not a page of this folder."}))
        << page;
}

TEST(SourceBrowse, NotionRootsArePagedByHundreds) {
  std::vector<NotionPage> pages;
  // Ids and default titles rise together, so the entry at offset n is page n whether the order
  // goes by title or by id.
  for (int i = 0; i < 250; ++i) pages.push_back(page(i, std::nullopt));
  const auto first = notion_listing(NotionTree(pages), std::nullopt, std::nullopt).value();
  EXPECT_EQ(first.entries.size(), 100u);
  // The next page is the offset of the first entry not yet listed, written as text; offset() reads
  // it back.
  EXPECT_EQ(first.next, "100");
  const auto second = notion_listing(NotionTree(pages), std::nullopt, "100").value();
  EXPECT_EQ(second.entries.size(), 100u);
  EXPECT_EQ(second.next, "200");
  EXPECT_EQ(second.entries.front().id, page_id(100));
  const auto last = notion_listing(NotionTree(pages), std::nullopt, "200").value();
  EXPECT_EQ(last.entries.size(), 50u);
  // 200 + 50 reaches the 250 roots, so no further page is offered.
  EXPECT_EQ(last.next, std::nullopt);
}

TEST(SourceBrowse, NotionFoldersListThemselvesFirst) {
  // The folder's own page takes one of the 100 places: with 99 children the listing is exactly
  // full, and with 100 one child is left over.
  for (const int children : {99, 100}) {
    std::vector<NotionPage> pages = {page(0, std::nullopt, "Top")};
    for (int i = 1; i <= children; ++i) pages.push_back(page(i, 0));
    // The "/" at the end asks for the page as a folder; the bare id names the page as a document.
    const auto listed = notion_listing(NotionTree(pages), page_id(0) + "/", std::nullopt).value();
    ASSERT_EQ(listed.entries.size(), 100u) << children;
    EXPECT_EQ(listed.entries.front().id, page_id(0));
    EXPECT_TRUE(listed.entries.front().readable);
    if (children == 99) {
      EXPECT_EQ(listed.next, std::nullopt);
    } else {
      EXPECT_EQ(listed.next, "100");
      const auto rest = notion_listing(NotionTree(pages), page_id(0) + "/", "100").value();
      // The offset counts the folder's own page as well: place 0 is the page itself and place i is
      // child i, so offset 100 starts at child 100.
      EXPECT_EQ(ids(rest), std::vector<std::string>{page_id(100)});
    }
    // At the top the parent is a folder entry.
    const auto top = notion_listing(NotionTree(pages), std::nullopt, std::nullopt).value();
    EXPECT_EQ(ids(top), std::vector<std::string>{page_id(0) + "/"});
    EXPECT_FALSE(top.entries.front().readable);
  }
}

TEST(SourceBrowse, NotionTreeOrderOrphansAndCycles) {
  // Page 3 names a parent that is not among the pages, and pages 5 and 6 name each other. Only
  // page 2 has a child at the top level.
  const std::vector<NotionPage> pages = {
      page(1, std::nullopt, "beta"), page(2, std::nullopt, "Alpha"), page(3, 99, "orphan"),
      page(4, 2, "child"),           page(5, 6, "cycle a"),          page(6, 5, "cycle b"),
  };
  const auto top = notion_listing(NotionTree(pages), std::nullopt, std::nullopt).value();
  // Sorted by title, so Alpha comes before beta despite its higher id. The orphan is listed as a
  // root, and neither page of the cycle appears.
  EXPECT_EQ(ids(top), (std::vector<std::string>{page_id(2) + "/", page_id(1), page_id(3)}));
  // The pages of a cycle have no root above them; each lists the next one as a folder.
  const auto a = notion_listing(NotionTree(pages), page_id(5) + "/", std::nullopt).value();
  EXPECT_EQ(ids(a), (std::vector<std::string>{page_id(5), page_id(6) + "/"}));
  // A page without children can still be opened as a folder and then lists only itself.
  const auto alone = notion_listing(NotionTree(pages), page_id(4) + "/", std::nullopt).value();
  EXPECT_EQ(ids(alone), std::vector<std::string>{page_id(4)});
  // Refused are a bare id without the "/", a page that is not in the tree, and a "/" without an
  // id.
  for (const std::string& folder : {page_id(4), page_id(77) + "/", std::string("/")})
    EXPECT_EQ(notion_listing(NotionTree(pages), folder, std::nullopt).error().message,
              "Not a folder of this Notion workspace.")
        << folder;
}

TEST(SourceBrowse, PageTextsAreCheckedBeforeAnythingIsContacted) {
  tep_core::testing::TempDir dir;
  const auto env = env::Env::create(dir.path(), dir.path(), std::nullopt, "1.0.0");
  const Source service{Kind::Service, "gmail", "Mail"};
  // The last text is short and valid UTF-8, so it is refused for its character outside ASCII. With
  // 2049 characters, the third is one over the limit.
  for (const std::string& page :
       {std::string(), std::string("a b"), std::string(2049, 'a'), std::string("caf\xc3\xa9")}) {
    auto listed = browse(env, service, std::nullopt, page);
    ASSERT_FALSE(listed) << page;
    EXPECT_EQ(listed.error().message, "Not a page of this folder.") << page;
  }
  // A page text of 2048 characters passes the first check and reaches the service (whose
  // cloud is not set up here).
  auto passed = browse(env, service, std::nullopt, std::string(2048, 'a'));
  ASSERT_FALSE(passed);
  // Only the reason matters here: the call still fails, but no longer because of the page text.
  EXPECT_NE(passed.error().message, "Not a page of this folder.");
  // eLabFTW folders are refused without a call to the reader.
  EXPECT_EQ(
      browse(env, Source{Kind::Elabftw, "https://eln.example.org", "E"}, "items/1", std::nullopt)
          .error()
          .message,
      "elabMissing");
}

}  // namespace
}  // namespace tep_core::biome_sources
