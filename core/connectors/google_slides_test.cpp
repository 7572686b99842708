/*
 * Builds presentations from small JSON helpers and compares the whole Markdown output, so block
 * order, blank lines and the final line feed are checked along with the texts.
 */
#include "core/connectors/google_slides.hpp"

#include <gtest/gtest.h>

namespace tep_core::google_slides {
namespace {

Json text(const std::vector<std::string>& runs) {
  Json elements = Json::array();
  for (const auto& content : runs) elements.push_back({{"textRun", {{"content", content}}}});
  // The closing marker has no textRun and must leave no trace in the text.
  elements.push_back({{"paragraphMarker", Json::object()}});
  return Json{{"textElements", elements}};
}

Json shape(const std::vector<std::string>& runs, const std::string& id = "") {
  Json out{{"shape", {{"text", text(runs)}}}};
  // An empty id leaves objectId out, so such a shape can never match as speaker notes.
  if (!id.empty()) out["objectId"] = id;
  return out;
}

Json table(const std::vector<std::vector<std::string>>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back({{"text", text({cell})}});
    out.push_back({{"tableCells", cells}});
  }
  return Json{{"table", {{"tableRows", out}}}};
}

Json notes(const std::string& id, Json elements) {
  return Json{{"notesPage",
               {{"notesProperties", {{"speakerNotesObjectId", id}}},
                {"pageElements", std::move(elements)}}}};
}

TEST(SlidesToMarkdown, AHandMadePresentation) {
  const Json group{
      {"elementGroup",
       {{"children",
         Json::array({shape({"in group"}),
                      Json{{"elementGroup", {{"children", Json::array({shape({"deeper"})})}}}},
                      shape({"after"})})}}}};
  // The first slide has a vertical tab in a shape, where it becomes a line feed, and in a table
  // cell, where it becomes a space. Its table has a second row shorter than the first, which is
  // not padded. Of its three notes shapes "n0" does not match and the second "n1" comes too late.
  // The other slides have notes with no matching id and notes of spaces only; both give just a
  // heading.
  const Json presentation{
      {"title", "  Deck  "},
      {"slides",
       Json::array({
           Json{{"pageElements", Json::array({shape({"  Line one\vline two  "}), group,
                                              table({{"a|b", "x\vy"}, {"only"}})})},
                {"slideProperties",
                 notes("n1", Json::array({shape({"other"}, "n0"), shape({"Say hi "}, "n1"),
                                          shape({"later"}, "n1")}))}},
           Json{{"slideProperties", notes("n9", Json::array({shape({"unmatched"}, "n1")}))}},
           Json{{"slideProperties", notes("n2", Json::array({shape({"   "}, "n2")}))}},
       })}};
  const Converted got = slides_to_markdown(presentation);
  EXPECT_EQ(got.title, "  Deck  ");
  EXPECT_EQ(got.markdown,
            "# Deck\n"
            "\n"
            "## Slide 1\n"
            "\n"
            "Line one\nline two\n"
            "\n"
            "in group\n"
            "\n"
            "deeper\n"
            "\n"
            "after\n"
            "\n"
            "| a\\|b | x y |\n"
            "| --- | --- |\n"
            "| only |\n"
            "\n"
            "Notes: Say hi\n"
            "\n"
            "## Slide 2\n"
            "\n"
            "## Slide 3\n");
}

TEST(SlidesToMarkdown, TitlesAndEmptyDecks) {
  // A title of spaces gives no heading, a deck without slides ends after its title, and a table
  // without rows adds no block.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"title", "   "}, {"slides", Json::array({Json::object()})}}, "## Slide 1\n"},
      {Json{{"title", "T"}}, "# T\n"},
      {Json::object(), ""},
      {Json{{"slides", Json::array({Json{{"pageElements", Json::array({table({})})}}})}},
       "## Slide 1\n"},
  };
  for (const auto& [presentation, expected] : cases)
    EXPECT_EQ(slides_to_markdown(presentation).markdown, expected) << presentation.dump();
}

}  // namespace
}  // namespace tep_core::google_slides
