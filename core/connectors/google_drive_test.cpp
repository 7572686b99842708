/*
 * Drives the Drive connector against a scripted fake of Google's HTTP API and compares exact
 * request URLs, dumped JSON and error values. Tests script answers by method and path on the
 * shared `fake_`, call `folder`, `read`, `document` or `handle`, and then inspect the requests
 * that were recorded. The recording grows with each call, so steps that count requests or look at
 * the first URL call `fake_->reset()` beforehand. The `DriveUrl` tests need no fake because they
 * check plain string functions.
 */
#include "core/connectors/google_drive.hpp"

#include <gtest/gtest.h>

#include "core/connectors/google_api.hpp"
#include "core/connectors/testing/fake_google.hpp"

namespace tep_core::google_drive {
namespace {

using connectors::testing::FakeGoogleSuite;

// The list fields as the form serializer writes them.
constexpr char kListFields[] =
    "nextPageToken%2CincompleteSearch%2Cfiles%28id%2Cname%2CmimeType%2CmodifiedTime%2Csize%"
    "2CwebViewLink%2CshortcutDetails%28targetId%2CtargetMimeType%29%29";
// The slash in `shortcutDetails/targetId`, escaped as %2F, selects a single nested field. The list
// mask uses the parenthesised form because it wants two.
constexpr char kReadQuery[] =
    "?fields=id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2CwebViewLink%2CshortcutDetails%"
    "2FtargetId&supportsAllDrives=true";

// Adds a fixed token, a view of the recorded URLs and a shortcut for scripting file metadata to
// the suite that holds `fake_`.
class GoogleDrive : public FakeGoogleSuite {
 protected:
  // Static, so that `&token` can be passed wherever a token source is expected. The "tok" here is
  // what `urls` looks for in each request's header.
  static cloud::CloudResult<google_auth::AccessToken> token() {
    return google_auth::AccessToken{"tok", "me@example.org"};
  }
  // Returns the recorded URLs in request order and checks the bearer header on the way, so a test
  // that compares URLs covers authorization as well. The check is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::vector<std::string> urls() {
    std::vector<std::string> out;
    for (const auto& entry : fake_->requests()) {
      EXPECT_EQ(entry["authorization"], "Bearer tok");
      out.push_back(entry["url"]);
    }
    return out;
  }
  // The path is scripted without a query, although `read` sends one. The loops over "x1" and
  // "pdf1" call this repeatedly without a reset and rely on the newest metadata being served.
  void meta(const std::string& id, Json metadata) {
    fake_->script("GET", "/drive/v3/files/" + id, Json{{"json", std::move(metadata)}});
  }
};

// These are the form rules, not plain percent-encoding: a space becomes +, and * stays while ~ is
// escaped. The accented letter is two UTF-8 bytes, so it comes out as two escapes, %C3%A9.
TEST(DriveUrl, FormEncodesNamesAndValues) {
  EXPECT_EQ(url("/drive/v3/files", {{"q", "'a b' in"}, {"x y", "*-._~+\xc3\xa9"}}),
            google_api::endpoints().drive + "/drive/v3/files?q=%27a+b%27+in&x+y=*-._%7E%2B%C3%A9");
  // With no parameters there is no trailing question mark.
  EXPECT_EQ(url("/drive/v3/drives", {}), google_api::endpoints().drive + "/drive/v3/drives");
}

// The match is on the whole string and case-sensitive. PDF is refused here even though `read`
// describes a PDF as a file; `document` turns this refusal into a 415.
TEST(DriveUrl, BrainReadsExactTypes) {
  EXPECT_TRUE(brain_reads("text/csv"));
  EXPECT_TRUE(brain_reads("application/vnd.google-apps.presentation"));
  EXPECT_FALSE(brain_reads("text/CSV"));
  EXPECT_FALSE(brain_reads("application/pdf"));
  EXPECT_FALSE(brain_reads("application/vnd.google-apps.folder"));
}

TEST_F(GoogleDrive, TheRootListsFilesNextAndSharedDrivesOnItsFirstPage) {
  fake_->script(
      "GET", "/drive/v3/files",
      Json{{"json", {{"files", Json::array({{{"id", "f1"}}})}, {"nextPageToken", "p2"}}}});
  fake_->script("GET", "/drive/v3/drives",
                Json{{"json", {{"drives", Json::array({{{"id", "d1"}, {"name", "Team"}}})}}}});
  // A null folder means the root and a null page token means the first page. Both must hold for
  // shared drives to be requested.
  auto page = folder(std::nullopt, std::nullopt, &token);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(json::dump(*page),
            R"({"files":[{"id":"f1"}],"next":"p2","sharedDrives":[{"id":"d1","name":"Team"}]})");
  // The order matters: files are asked for first, then shared drives. Only the drives answer's
  // `id` and `name` are requested, which is what the page passes on.
  EXPECT_EQ(urls(), (std::vector<std::string>{
                        std::string("/drive/v3/files?q=%27root%27+in+parents+and+trashed+%3D+false"
                                    "&fields=") +
                            kListFields +
                            "&pageSize=100&supportsAllDrives=true&corpora=allDrives"
                            "&includeItemsFromAllDrives=true&orderBy=folder%2Cname",
                        "/drive/v3/drives?pageSize=100&fields=drives%28id%2Cname%29"}));

  fake_->reset();
  // A `files` value of the wrong type counts as an empty list instead of an error, and an absent
  // page token becomes an explicit null.
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", "not a list"}}}});
  // The space in the token shows that it is form-encoded, as p+2. No answer for shared drives is
  // scripted, since later pages must not ask for them.
  auto second = folder(std::nullopt, std::string("p 2"), &token);
  ASSERT_TRUE(second);
  EXPECT_EQ(json::dump(*second), R"({"files":[],"next":null})");
  const auto sent = urls();
  // Fatal on purpose: the next line indexes the first element.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("&orderBy=folder%2Cname&pageToken=p+2"), std::string::npos) << sent[0];
}

// `kSharedFolder` is passed like a folder id but selects a different query. Its empty page
// triggers no existence check, so exactly one request is expected, and the order is by name alone
// because the query admits nothing but folders.
TEST_F(GoogleDrive, SharedListsOnlyFoldersByName) {
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  auto page = folder(std::string(kSharedFolder), std::nullopt, &token);
  ASSERT_TRUE(page);
  EXPECT_EQ(json::dump(*page), R"({"files":[],"next":null})");
  EXPECT_EQ(urls(), (std::vector<std::string>{
                        std::string("/drive/v3/files?q=sharedWithMe+%3D+true+and+mimeType+%3D+%27"
                                    "application%2Fvnd.google-apps.folder%27+and+trashed+%3D+false"
                                    "&fields=") +
                        kListFields + "&pageSize=100&supportsAllDrives=true&orderBy=name"}));
}

// The length limit is pinned from both sides: 201 characters are refused and 200 are accepted
// below. The " abc" case shows that `folder` does not trim, whereas `handle` does before it passes
// an id on.
TEST_F(GoogleDrive, BadFolderIdsAreRefusedBeforeAnyRequest) {
  for (const std::string& id : {std::string(201, 'a'), std::string(), std::string("a b"),
                                std::string("a~"), std::string(" abc")}) {
    auto page = folder(id, std::nullopt, &token);
    ASSERT_FALSE(page) << id;
    EXPECT_EQ(page.error(), cloud::SweepError::make(400, "bad_request", kBadId));
  }
  EXPECT_TRUE(fake_->requests().empty());
  // One entry, even a null one, makes the list non-empty. That keeps the existence check, for
  // which nothing is scripted, from running.
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array({Json{}})}}}});
  EXPECT_TRUE(folder(std::string(200, 'a'), std::nullopt, &token));
}

// An empty list alone does not tell an empty folder from one that is missing, so the first page is
// followed by a metadata request that settles it.
TEST_F(GoogleDrive, AnEmptyFirstPageChecksTheFolderExists) {
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  fake_->script("GET", "/drive/v3/files/gone1", Json{{"status", 404}});
  auto page = folder(std::string("gone1"), std::nullopt, &token);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, "google_no_access");
  EXPECT_EQ(page.error().status, 404);
  // The check comes after the listing, hence the last URL, and it asks for the id alone.
  EXPECT_EQ(urls().back(), "/drive/v3/files/gone1?fields=id&supportsAllDrives=true");

  fake_->reset();
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  fake_->script("GET", "/drive/v3/files/here1", Json{{"json", {{"id", "here1"}}}});
  ASSERT_TRUE(folder(std::string("here1"), std::nullopt, &token));
  EXPECT_EQ(urls().size(), 2u);
  // With a page token, or with files, nothing is checked.
  fake_->reset();
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  ASSERT_TRUE(folder(std::string("here1"), std::string("t"), &token));
  EXPECT_EQ(urls().size(), 1u);
}

TEST_F(GoogleDrive, ReadFollowsShortcutsAndRefusesWhatItCannotRead) {
  // Reading "short1" is expected to end at "doc1": the answer carries the target's name, time and
  // link, and its `id` is the target's.
  meta("short1", {{"mimeType", "application/vnd.google-apps.shortcut"},
                  {"shortcutDetails", {{"targetId", "doc1"}}}});
  meta("doc1", {{"name", "Notes"},
                {"mimeType", "application/vnd.google-apps.document"},
                {"modifiedTime", "2026-01-02T03:04:05Z"},
                {"webViewLink", "https://docs/1"}});
  fake_->script(
      "GET", "/v1/documents/doc1",
      Json{{"json",
            {{"body",
              {{"content",
                Json::array(
                    {Json{{"paragraph",
                           {{"elements",
                             Json::array({Json{{"textRun", {{"content", "Hi\n"}}}}})}}}}})}}}}}});
  auto doc = read("tok", "short1");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(json::dump(*doc),
            R"({"name":"Notes","kind":"text","text":"Hi\n","modified":"2026-01-02T03:04:05Z",)"
            R"("webViewLink":"https://docs/1","id":"doc1"})");
  // Three requests in this order: the shortcut's metadata, the target's metadata, then the text
  // from the Docs API.
  EXPECT_EQ(urls(), (std::vector<std::string>{"/drive/v3/files/short1" + std::string(kReadQuery),
                                              "/drive/v3/files/doc1" + std::string(kReadQuery),
                                              "/v1/documents/doc1?includeTabsContent=true"}));

  // Metadata served for "x1", with the status and error code that `read` must give for it.
  struct Case {
    Json metadata;
    std::uint16_t status;
    const char* code;
  };
  // A shortcut's target must pass the same id rule, so "a b" gives 400. The PDF's 52428801 bytes
  // are one more than 50 MiB (50 * 1024 * 1024 = 52428800), a size the table below accepts.
  const std::vector<Case> refused = {
      {{{"mimeType", "application/vnd.google-apps.shortcut"},
        {"shortcutDetails", {{"targetId", "x1"}}}},
       415,
       "unsupported"},  // the shortcut points at itself
      {{{"mimeType", "application/vnd.google-apps.shortcut"},
        {"shortcutDetails", {{"targetId", "a b"}}}},
       400,
       "bad_request"},
      {{{"mimeType", "application/vnd.google-apps.folder"}}, 400, "bad_request"},
      {{{"mimeType", "application/vnd.google-apps.drawing"}}, 415, "unsupported"},
      {{{"mimeType", "application/pdf"}, {"size", "52428801"}}, 413, "too_large"},
  };
  for (const auto& c : refused) {
    meta("x1", c.metadata);
    auto got = read("tok", "x1");
    ASSERT_FALSE(got) << c.metadata.dump();
    EXPECT_EQ(got.error().status, c.status) << c.metadata.dump();
    EXPECT_EQ(got.error().code, c.code) << c.metadata.dump();
  }

  // Drive sends sizes as strings. A leading plus is accepted, while a negative, empty, non-decimal
  // or overflowing string counts as 0, and so does the JSON number 12, because it is not a string.
  // None of these makes the read fail.
  const std::vector<std::pair<Json, std::uint64_t>> sizes = {
      {"52428800", 52428800},         {"+12", 12}, {"-3", 0}, {"", 0}, {"+", 0}, {"1e3", 0},
      {"99999999999999999999999", 0}, {12, 0}};
  for (const auto& [size, expected] : sizes) {
    meta("pdf1", {{"name", "Paper"}, {"mimeType", "application/pdf"}, {"size", size}});
    auto got = read("tok", "pdf1");
    ASSERT_TRUE(got) << size.dump();
    // Key order is part of the comparison. There is no `id` or `webViewLink` here, unlike in the
    // shortcut's answer above, but a missing time is still written as null.
    EXPECT_EQ(json::dump(*got), R"({"name":"Paper","kind":"file","mimeType":"application/pdf",)"
                                R"("size":)" +
                                    std::to_string(expected) + R"(,"modified":null})");
  }
  // Metadata with no fields at all still reads as a file, with empty strings and size 0.
  meta("bare1", Json::object());
  EXPECT_EQ(json::dump(read("tok", "bare1").value()),
            R"({"name":"","kind":"file","mimeType":"","size":0,"modified":null})");
}

TEST_F(GoogleDrive, DocumentReadsTextFilesWithinFourMebibytes) {
  // The id is checked before anything is sent, as the empty request list confirms.
  auto refused = document("a b", &token);
  EXPECT_EQ(refused.error(), cloud::SweepError::make(400, "bad_request", kBadId));
  EXPECT_TRUE(fake_->requests().empty());

  // 3145728 bytes are 3 MiB, below the limit, so the text must come back whole.
  fake_->file("csv1", {{"name", "t.csv"}, {"mimeType", "text/csv"}, {"size", "3145728"}},
              std::string(3145728, 'c'));
  auto csv = document("csv1", &token);
  ASSERT_TRUE(csv) << csv.error().message;
  EXPECT_EQ((*csv)["text"].get<std::string>().size(), 3145728u);
  // The first and last keys are checked because the metadata comes first and the long text is
  // placed after it.
  EXPECT_EQ(csv->items().begin().key(), "name");
  EXPECT_EQ(std::prev(csv->end()).key(), "text");
  EXPECT_EQ(urls().back(), "/drive/v3/files/csv1?alt=media&supportsAllDrives=true");

  // 5242880 bytes are 5 MiB, above the limit that the CSV stayed under.
  fake_->file("md1", {{"name", "big.md"}, {"mimeType", "text/markdown"}, {"size", "5242880"}},
              std::string(5242880, 'm'));
  auto md = document("md1", &token);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().code, "too_large");

  // Clears the CSV and Markdown requests so that the count at the end covers the PDF alone.
  fake_->reset();
  fake_->file("pdf1", {{"name", "p.pdf"}, {"mimeType", "application/pdf"}, {"size", "10"}});
  auto pdf = document("pdf1", &token);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), cloud::SweepError::make(415, "unsupported", kBrainUnsupported));
  EXPECT_EQ(urls().size(), 1u);  // the metadata only
}

TEST_F(GoogleDrive, HandleAnswersEachAction) {
  int asked = 0;
  // Counts how often `handle` asks for a token, so that the test can tell whether a body was
  // rejected before or after that point.
  const TokenSource counted = [&]() {
    ++asked;
    return token();
  };
  const auto error_body = [](const char* code, const char* message) {
    return json::dump(Json{{"error", {{"code", code}, {"message", message}}}});
  };
  Answer not_json = handle("{oops", counted);
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(not_json.body, error_body("bad_request", kNotJson));
  // A body that does not parse is answered without asking for a token.
  EXPECT_EQ(asked, 0);

  // Action names are case-sensitive. An array and a number are valid JSON, so they get the
  // unknown-action message and not the one for unparsable bodies.
  for (const char* body : {R"({"action":"READ","id":"abc"})", R"({"id":"abc"})", "[1]", "3"}) {
    Answer got = handle(body, counted);
    EXPECT_EQ(got.status, 400) << body;
    EXPECT_EQ(got.body, error_body("bad_request", kUnknownAction)) << body;
  }
  // A missing id is reported just like a malformed one.
  EXPECT_EQ(handle(R"({"action":"read"})", counted).body, error_body("bad_request", kBadId));
  EXPECT_EQ(handle(R"({"action":"search","query":"  "})", counted).body,
            error_body("bad_request", kNoWords));

  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  // An answer without a `drives` member leaves the `sharedDrives` key in place with a null value.
  fake_->script("GET", "/drive/v3/drives", Json{{"json", Json::object()}});
  // A folder made of blanks counts as no folder, so this lists the root.
  Answer root = handle(R"( {"action":"list","folder":"   "} )", counted);
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "application/json");
  EXPECT_EQ(root.body, R"({"files":[],"more":false,"sharedDrives":null})");
  EXPECT_NE(urls()[0].find("q=%27root%27+in+parents"), std::string::npos);
  // `handle` asks for 200 entries a page, where the direct `folder` calls above ask for 100.
  EXPECT_NE(urls()[0].find("&pageSize=200&"), std::string::npos);

  fake_->reset();
  // An incomplete search sets `more` to true even though no page token came back.
  fake_->script("GET", "/drive/v3/files",
                Json{{"json", {{"files", Json::array()}, {"incompleteSearch", true}}}});
  Answer inside = handle(R"({"action":"list","folder":" abc_DEF-1 "})", counted);
  EXPECT_EQ(inside.body, R"({"files":[],"more":true})");
  EXPECT_EQ(urls().size(), 1u);  // no shared drives, no existence check
  EXPECT_NE(urls()[0].find("q=%27abc_DEF-1%27+in+parents"), std::string::npos);

  fake_->reset();
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  // The raw string is JSON, so its two backslashes decode to one. The query escaping then adds a
  // backslash before the quote and another before that backslash, and form encoding writes each as
  // %5C.
  handle(R"({"action":"search","query":"it's a\\b"})", counted);
  // it\'s a\\b, inside the query language's quotes, form-encoded.
  EXPECT_NE(urls()[0].find("q=%28name+contains+%27it%5C%27s+a%5C%5Cb%27+or+fullText+contains+%27"
                           "it%5C%27s+a%5C%5Cb%27%29+and+trashed+%3D+false"),
            std::string::npos)
      << urls()[0];
  EXPECT_NE(urls()[0].find("&pageSize=30&supportsAllDrives=true&corpora=allDrives&"
                           "includeItemsFromAllDrives=true"),
            std::string::npos);
  // Drive does not support sorting for queries with fullText terms, so no order may be sent.
  EXPECT_EQ(urls()[0].find("orderBy"), std::string::npos);

  fake_->reset();
  fake_->script("GET", "/drive/v3/files", Json{{"json", {{"files", Json::array()}}}});
  // The query is cut after 200 characters. Finding the escaped closing quote directly after the
  // last w shows that the cut is made before the quotes are added.
  handle(json::dump(Json{{"action", "search"}, {"query", std::string(200, 'w') + "XYZ"}}), counted);
  EXPECT_EQ(urls()[0].find("XYZ"), std::string::npos);
  EXPECT_NE(urls()[0].find(std::string(200, 'w') + "%27"), std::string::npos);

  fake_->reset();
  // The explicit length of 3 is needed because the text begins with a zero byte, which would
  // otherwise end it. With no `mimeType` in the metadata, the download falls back to the generic
  // binary type.
  fake_->file("bin1", Json::object(), std::string("\x00\x01z", 3));
  Answer bytes = handle(R"({"action":"download","id":"bin1"})", counted);
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string("\x00\x01z", 3));
  // 62914560 bytes are 60 MiB. A download body that is too large is answered with 502, while the
  // declared size that `read` refuses above gives 413.
  fake_->script("GET", "/drive/v3/files/big1", Json{{"bodyBytes", 62914560}});
  Answer big = handle(R"({"action":"download","id":"big1"})", counted);
  EXPECT_EQ(big.status, 502);
  EXPECT_EQ(big.body, error_body("too_large", google_api::kTooLarge));
  fake_->script("GET", "/drive/v3/files/nope1", Json{{"status", 404}});
  EXPECT_EQ(handle(R"({"action":"read","id":"nope1"})", counted).status, 404);
}

TEST_F(GoogleDrive, HandleWithoutATokenAnswersTheTokenError) {
  // The second action does not exist, yet the answer is the token error: the token is obtained
  // before the action is looked at.
  for (const char* body : {R"({"action":"list"})", R"({"action":"nothing"})"}) {
    Answer got = handle(body);
    EXPECT_EQ(got.status, 502);
    EXPECT_EQ(got.body, json::dump(Json{{"error",
                                         {{"code", "google_not_configured"},
                                          {"message", google_auth::kNotConfigured}}}}));
  }
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace tep_core::google_drive
