// Brain requests of single documents: the three shapes, the ids each kind refuses before
// anything is contacted, and the 4 MiB limit measured on the request as it is sent.
#include "core/sources/documents.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace tep_core::biome_sources {
namespace {

using brain_reading::FaultKind;

TEST(SourceDocuments, RequestsOfPagesAndServicesNameTheDocumentOnly) {
  const Source notion{Kind::Notion, "0123abcd-4567-89ef-0123-456789abcdef", "N"};
  const std::string page = "11111111-2222-3333-4444-555555555555";
  EXPECT_EQ(json::dump(document(notion, page, "Page", std::nullopt).value()),
            R"({"action":"addNotion","page":"11111111-2222-3333-4444-555555555555",)"
            R"("place":"0123abcd-4567-89ef-0123-456789abcdef"})");
  EXPECT_EQ(document(notion, "11111111222233334444555555555555", "P", std::nullopt).error(),
            (Fault{FaultKind::Skip, "This is not a page of this Notion workspace."}));
  const Source service{Kind::Service, "gmail", "Mail"};
  EXPECT_EQ(json::dump(document(service, "msg 1", "Hello", std::nullopt).value()),
            R"({"action":"addService","service":"gmail","id":"msg 1","name":"Hello"})");
  EXPECT_EQ(document(service, "a\nb", "x", std::nullopt).error().message,
            "This is not a document of this service.");
  const Source elab{Kind::Elabftw, "https://eln.example.org", "E"};
  for (const char* id : {"items/01", "items/1234567890123", "items/", "items/1/2"})
    EXPECT_EQ(document(elab, id, "x", std::string(32, 'a')).error(),
              (Fault{FaultKind::Skip, "This is not a document of this eLabFTW source."}))
        << id;
  EXPECT_EQ(document(elab, "items/1", "x", std::nullopt).error(),
            (Fault{FaultKind::Halt, "elabMissing"}));
}

TEST(SourceDocuments, AddSourceCopiesTheReadValuesAndCountsTheWholeRequest) {
  const Json read = Json::parse(R"({"name":"T","modified":null,"text":"x"})");
  EXPECT_EQ(json::dump(source_request("elabftw", "https://e/items/1", "https://e", read).value()),
            R"({"action":"addSource","source":"elabftw","id":"https://e/items/1",)"
            R"("place":"https://e","title":"T","modifiedAt":null,"format":"markdown","text":"x"})");
  EXPECT_EQ(
      source_request("google-drive", "d", "r", Json::parse(R"({"format":""})")).value()["format"],
      "");
  // The request without text, then text that fills it to the limit exactly: quotes and
  // escapes count, so the text is made of escaped line feeds (two bytes each).
  Json empty = read;
  empty["text"] = "";
  const std::size_t frame =
      json::dump(source_request("google-drive", "d", "r", empty).value()).size();
  const std::size_t room = kRequestLimit - frame;
  Json fits = read;
  fits["text"] = std::string(room / 2, '\n') + std::string(room % 2, 'a');
  EXPECT_TRUE(source_request("google-drive", "d", "r", fits));
  fits["text"] = fits["text"].get<std::string>() + "a";
  EXPECT_EQ(source_request("google-drive", "d", "r", fits).error(),
            (Fault{FaultKind::Skip, kTooLarge}));
}

}  // namespace
}  // namespace tep_core::biome_sources
