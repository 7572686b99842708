/*
 * Checks the conversion and the pointer reader against results worked out by hand. Small helpers
 * build JSON in the document's shape, and convert runs it through both doc_to_markdown and
 * doc_text_to_markdown, so each case given to it also tests that the two agree. The
 * DocTextToMarkdown cases start from raw text instead, for input that a built Json value cannot
 * express. The ReadGdoc fixture writes real files into a temporary directory and reads them back.
 */
#include "core/connectors/google_docs.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

namespace tep_core::google_docs {
namespace {

Json run(const std::string& content, Json style = Json::object()) {
  return Json{{"textRun", {{"content", content}, {"textStyle", std::move(style)}}}};
}

// The members of extra land beside "elements" in the paragraph object, which is where the
// converter looks for "paragraphStyle" and "bullet".
Json paragraph(Json elements, Json extra = Json::object()) {
  Json out{{"elements", std::move(elements)}};
  for (auto& [key, value] : extra.items()) out[key] = value;
  return Json{{"paragraph", std::move(out)}};
}

Json styled(const std::string& text, const std::string& style) {
  return paragraph(Json::array({run(text)}), {{"paragraphStyle", {{"namedStyleType", style}}}});
}

// A null level leaves "nestingLevel" out, which must read as level 0. An int given here is a
// signed Json number, but comes back unsigned once convert has written and parsed it, so both
// number branches of collect_element are run.
Json bullet(const std::string& text, Json level) {
  Json details = Json::object();
  if (!level.is_null()) details["nestingLevel"] = std::move(level);
  return paragraph(Json::array({run(text)}), {{"bullet", details}});
}

// Makes one paragraph for each string, so two strings test that a cell's paragraphs are joined by
// a space.
Json cell(std::vector<std::string> paragraphs) {
  Json content = Json::array();
  for (const auto& text : paragraphs) content.push_back(paragraph(Json::array({run(text)})));
  return Json{{"content", content}};
}

Json body(Json content) { return Json{{"content", std::move(content)}}; }

// The conversion of a parsed document, checked against the one read straight from its text:
// every case below holds for both.
Converted convert(const Json& document) {
  Converted parsed = doc_to_markdown(document);
  const auto streamed = doc_text_to_markdown(json::dump(document));
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions. The check that follows keeps an empty result from being read.
  EXPECT_TRUE(streamed.has_value()) << json::dump(document);
  if (streamed) {
    EXPECT_EQ(*streamed, parsed) << json::dump(document);
  }
  return parsed;
}

// A document without tabs holding one of each thing the conversion keeps; the expected text
// is worked out by hand from the rules.
TEST(DocToMarkdown, AHandMadeDocumentWithoutTabs) {
  // The second row has one cell fewer than the first, so its line must be padded, and the "|" in
  // the first cell must come out escaped.
  const Json table{
      {"table",
       {{"tableRows",
         Json::array({Json{{"tableCells", Json::array({cell({"a|b"}), cell({"two", "paras"})})}},
                      Json{{"tableCells", Json::array({cell({"only"})})}}})}}}};
  const Json document{
      {"title", "Plan"},
      {"body",
       body(Json::array({
           styled("Overview\n", "HEADING_1"),
           paragraph(Json::array(
               {run("See "),
                run(" Hi ",
                    {{"bold", true}, {"italic", true}, {"link", {{"url", "https://x.y/"}}}}),
                Json{{"person", {{"personProperties", {{"name", "Ada"}, {"email", "a@b.c"}}}}}},
                run(" today\vnow\n")})),
           bullet("one\n", 0),
           bullet("deeper\n", 2),
           bullet("no level\n", nullptr),
           paragraph(Json::array({run("  \n")})),
           table,
           paragraph(Json::array({Json{{"inlineObjectElement", Json::object()}}})),
       }))}};
  const Converted got = convert(document);
  EXPECT_EQ(got.title, "Plan");
  // Two spaces follow "See": one ends the first run, the other is the leading space of " Hi ",
  // moved outside the marks. The blank paragraph and the image add no block, so the list and the
  // table are parted by a single blank line.
  EXPECT_EQ(got.markdown,
            "# Overview\n"
            "\n"
            "See  [***Hi***](https://x.y/) Ada today\n"
            "now\n"
            "\n"
            "- one\n"
            "    - deeper\n"
            "- no level\n"
            "\n"
            "| a\\|b | two paras |\n"
            "| --- | --- |\n"
            "| only |  |\n");
}

TEST(DocToMarkdown, HeadingStyles) {
  // The numbers cover both ends of the clamp (0 becomes 1, 7 becomes 6), a plus sign, and a value
  // too large for 64 bits, which must give plain text. The prefix is matched by case, so
  // "heading_2" is plain too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TITLE", "# t\n"},
      {"HEADING_0", "# t\n"},
      {"HEADING_1", "# t\n"},
      {"HEADING_7", "###### t\n"},
      {"HEADING_+3", "### t\n"},
      {"HEADING_x", "t\n"},
      {"HEADING_", "t\n"},
      {"HEADING_-1", "t\n"},
      {"HEADING_99999999999999999999", "t\n"},
      {"SUBTITLE", "t\n"},
      {"NORMAL_TEXT", "t\n"},
      {"heading_2", "t\n"},
  };
  for (const auto& [style, expected] : cases) {
    const Json document{{"body", body(Json::array({styled("t", style)}))}};
    EXPECT_EQ(convert(document).markdown, expected) << style;
  }
}

TEST(DocToMarkdown, TabHeadings) {
  // A null title or null children leaves the member out altogether. The title is a Json and not a
  // string so that a case can pass a number.
  const auto tab = [](Json title, const std::string& text, Json children = nullptr) {
    Json out{{"documentTab", {{"body", body(Json::array({paragraph(Json::array({run(text)}))}))}}}};
    if (!title.is_null()) out["tabProperties"] = {{"title", title}};
    if (!children.is_null()) out["childTabs"] = children;
    return out;
  };
  struct Case {
    const char* label;
    Json document;
    std::string markdown;
  };
  // Headings appear as soon as there is a second tab or a child. A missing title and a title of 5
  // both give "Untitled", while an empty string is still a title and leaves "## " with nothing
  // after it.
  const std::vector<Case> cases = {
      {"one tab, no heading", {{"tabs", Json::array({tab("A", "x")})}}, "x\n"},
      {"two tabs",
       {{"tabs", Json::array({tab("A", "x"), tab("B", "y")})}},
       "## A\n\nx\n\n## B\n\ny\n"},
      {"one tab with a child",
       {{"tabs", Json::array({tab("A", "x", Json::array({tab(nullptr, "c")}))})}},
       "## A\n\nx\n\n### Untitled\n\nc\n"},
      {"an empty title stays empty",
       {{"tabs", Json::array({tab("", "x"), tab(5, "y")})}},
       "## \n\nx\n\n## Untitled\n\ny\n"},
      {"empty tabs read the body",
       {{"tabs", Json::array()}, {"body", body(Json::array({paragraph(Json::array({run("b")}))}))}},
       "b\n"},
      {"nothing readable", {{"title", "T"}}, ""},
      {"not an object", Json::array({1}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.document).markdown, c.markdown) << c.label;
}

// A person without a name shows the address, and an empty link title gives way to the uri. The
// person with no properties shows the fallback to the element's own "textRun".
TEST(DocToMarkdown, Chips) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"person", {{"personProperties", {{"email", "a@b.c"}}}}}}, "a@b.c\n"},
      {Json{{"person", Json::object()}, {"textRun", {{"content", "fallback"}}}}, "fallback\n"},
      {Json{{"richLink", {{"richLinkProperties", {{"uri", "https://u/"}, {"title", "Doc"}}}}}},
       "[Doc](https://u/)\n"},
      {Json{{"richLink", {{"richLinkProperties", {{"uri", "https://u/"}, {"title", ""}}}}}},
       "[https://u/](https://u/)\n"},
      {Json{{"dateElement", {{"dateElementProperties", {{"displayText", "Jan 1"}}}}}}, "Jan 1\n"},
  };
  for (const auto& [element, expected] : cases) {
    const Json document{{"body", body(Json::array({paragraph(Json::array({element}))}))}};
    EXPECT_EQ(convert(document).markdown, expected) << element.dump();
  }
}

// What only the reading from text can get wrong: members in any order, a member given twice
// (the parser keeps the last value), elements that are no objects, tabs that are no objects,
// and text that is not JSON or nests too deeply.
TEST(DocTextToMarkdown, ReadsTheTextAsTheParserWould) {
  const std::string para = R"({"paragraph":{"elements":[{"textRun":{"content":"P"}}]}})";
  // Written as text because a Json object holds each member once, so a body given twice would be
  // lost before the reader saw it.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"children before the body",
       R"({"tabs":[{"childTabs":[{"documentTab":{"body":{"content":[)" + para +
           R"(]}}}],"documentTab":{"body":{"content":[)" + para +
           R"(,{"table":{"tableRows":[{"tableCells":[{"content":[)" + para +
           R"(]}]}]}}]}},"tabProperties":{"title":"T"}}],"title":"x"})"},
      {"a body given twice", R"({"body":{"content":[)" + para +
                                 R"(]},"title":"a","body":{"content":[1,"s",null,[],)" + para +
                                 R"(,{"paragraph":{"elements":[{"textRun":{"content":"Q"}}]}}]}})"},
      {"tabs that are no objects", R"({"tabs":[1,{"documentTab":{"body":{"content":[)" + para +
                                       R"(]}}},"s"],"body":{"content":[)" + para + "]}}"},
      {"content that is no array", R"({"body":{"content":{"paragraph":1}}})"},
      {"a top that is no object", R"([{"body":{"content":[)" + para + "]}}]"},
  };
  for (const auto& [label, text] : texts) {
    // The parsed document is the measure: whatever the parser makes of the odd input, the reader
    // must lead to the same result.
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << label;
    const auto streamed = doc_text_to_markdown(text);
    ASSERT_TRUE(streamed) << label;
    EXPECT_EQ(*streamed, doc_to_markdown(*parsed)) << label;
  }
  // The first body's P takes slot 0, but its mark vanishes when the second body replaces it. The
  // second body's P and Q take slots 1 and 2, and the number, string, null and array between them
  // give nothing. An index counted anew for each body would pick the wrong Blocks here.
  EXPECT_EQ(doc_text_to_markdown(texts[1].second)->markdown, "P\n\nQ\n");

  // The brackets are balanced, so the text is valid JSON and only its depth can refuse it: the
  // limit's worth of arrays stands inside two objects and one more array.
  std::string deep = R"({"body":{"content":[)";
  for (int i = 0; i < json::kNestingLimit; ++i) deep += '[';
  for (int i = 0; i < json::kNestingLimit; ++i) deep += ']';
  deep += "]}}";
  // In order: text cut off before its closing brackets, a bare phrase, no text at all, the deep
  // nesting, and an escape that is half of a surrogate pair.
  const std::vector<std::string> bad = {R"({"body":{"content":[)" + para, "not json", "", deep,
                                        R"({"title":"\ud800x"})"};
  for (const std::string& text : bad)
    EXPECT_FALSE(doc_text_to_markdown(text)) << text.substr(0, 60);
}

class ReadGdoc : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is closed at the end of its statement and the bytes are
  // written before read_gdoc opens the file. Each call replaces the file of the one before.
  std::optional<GdocRef> read(const std::string& text) {
    const auto path = dir_.path() / "x.gdoc";
    std::ofstream(path, std::ios::binary) << text;
    return read_gdoc(path);
  }
  tep_core::testing::TempDir dir_{"gdoc"};
};

TEST_F(ReadGdoc, IdsEmailsAndSizes) {
  const auto pointer = [](const std::string& id, const std::string& email) {
    return Json{{"doc_id", id}, {"email", email}}.dump();
  };
  // Lengths 9 and 10, then 200 and 201, stand on either side of the two bounds for an id.
  EXPECT_FALSE(read(pointer(std::string(9, 'a'), "e")));
  EXPECT_EQ(read(pointer(std::string(10, 'a'), "e@x")), (GdocRef{std::string(10, 'a'), "e@x"}));
  EXPECT_TRUE(read(pointer(std::string(200, 'a'), "e")));
  EXPECT_FALSE(read(pointer(std::string(201, 'a'), "e")));
  // Long enough, so it is the "." alone that refuses it.
  EXPECT_FALSE(read(pointer("abcdefghij.k", "e")));
  EXPECT_EQ(read(pointer("abc-DEF_123", "")), (GdocRef{"abc-DEF_123", std::nullopt}));
  // JSON allows white space after the value, so the padding changes only the size: 65536 bytes are
  // accepted and one more is refused.
  std::string padded = pointer("abcdefghijk", "e");
  EXPECT_TRUE(read(padded + std::string(65536 - padded.size(), ' ')));
  EXPECT_FALSE(read(padded + std::string(65537 - padded.size(), ' ')));
  EXPECT_FALSE(read_gdoc(dir_.path() / "missing.gdoc"));
}

}  // namespace
}  // namespace tep_core::google_docs
