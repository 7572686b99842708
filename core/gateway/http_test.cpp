/*
 * Pins down how the gateway reads request heads and query values, escapes text, judges paths, and
 * accepts or refuses a caller. Head tests pass literal bytes through read, while the
 * authentication and origin tests fill a Request by hand, so parsing plays no part in their
 * results. Most checks are tables whose rows print their name or input when they fail.
 */
#include "core/gateway/http.hpp"

#include <gtest/gtest.h>

#include "core/gateway/handle.hpp"

namespace tep_core::gateway {
namespace {

// Feeds the text to read_head as if it came from a client. Without limits from the caller, the
// defaults of Limits apply.
tl::expected<Request, HeadFailure> read(std::string_view bytes, Limits limits = {}) {
  StringLineSource source(bytes);
  return read_head(source, limits);
}

TEST(RequestHead, ReadsMethodTargetAndHeaders) {
  // Five lines follow the request line but four headers come out: the line without a colon is
  // dropped and does not fail the head. Both Content-Length lines stay in the list, and the sign
  // in "+7" is accepted.
  auto request = read(
      "POST /v1/x?a=1&b HTTP/1.1\r\nHost: h\r\n  X-Name :  value \r\nno colon line\r\n"
      "Content-Length: 5\r\ncontent-length: +7\r\n\r\nbody");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/v1/x");
  EXPECT_EQ(request->query, "a=1&b");
  EXPECT_EQ(request->header("x-name"), "value");
  EXPECT_EQ(request->headers.size(), 4u);
  EXPECT_EQ(request->content_length, 7u);  // the last one wins
}

TEST(RequestHead, LimitsAndRefusals) {
  // Limits this small let short literals reach each bound.
  Limits small;
  small.max_line = 64;
  small.max_headers = 3;
  small.max_head = 200;
  const std::string long_value(70, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    // Empty when the head must be accepted.
    std::optional<HeadFailure> failure;
  };
  // With 56 letters the request line has 63 characters, 64 with its "\r", which just fits
  // max_line; one more letter is refused. In the case over the head limit, each header line has 63
  // characters and there are only three, so neither of the other limits applies: 9 bytes of
  // request line and three times 65 make 204, above 200. Input that ends after a complete header
  // line still counts as a head, whereas an empty connection has its own failure, Silent.
  const Case cases[] = {
      {"empty connection", "", HeadFailure::Silent},
      {"one word", "GET\r\n\r\n", HeadFailure::BadRequest},
      {"invalid UTF-8 in a header", "GET / HTTP/1.1\r\nX: \xff\r\n\r\n", HeadFailure::BadRequest},
      {"request line at the limit", "GET /" + std::string(56, 'a') + " H\r\n\r\n", std::nullopt},
      {"request line over the limit", "GET /" + std::string(57, 'a') + " H\r\n\r\n",
       HeadFailure::BadRequest},
      {"header line over the limit", "GET / H\r\nX: " + long_value + "\r\n\r\n",
       HeadFailure::BadRequest},
      {"three headers", "GET / H\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", std::nullopt},
      {"four headers", "GET / H\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", HeadFailure::BadRequest},
      {"head over its limit",
       "GET / H\r\nA: " + std::string(60, 'a') + "\r\nB: " + std::string(60, 'b') +
           "\r\nC: " + std::string(60, 'c') + "\r\n\r\n",
       HeadFailure::BadRequest},
      {"head cut short", "GET / H\r\nA: 1\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = read(c.bytes, small);
    if (c.failure) {
      // Must stop the test here, because error() may be read only when there is no value.
      ASSERT_FALSE(request) << c.name;
      EXPECT_EQ(request.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(request) << c.name;
    }
  }
}

TEST(RequestHead, UnreadableContentLengthCountsAsZero) {
  // Letters, a minus sign, an empty value and a number too large for 64 bits: none of them makes
  // the head fail.
  for (const auto* value : {"abc", "-5", "", "99999999999999999999999"}) {
    auto request = read(std::string("POST / H\r\nContent-Length: ") + value + "\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->content_length, 0u) << value;
  }
}

TEST(QueryGet, DecodesTheFirstMatchingPair) {
  struct Case {
    std::string_view query;
    std::string_view name;
    std::optional<std::string> value;
  };
  // A "+" alone becomes a blank, but right after "%" it is read as the sign of a hex number, so
  // "%+A" gives byte 10. Escapes that do not read stay as they are. Names are compared undecoded,
  // so "tok%65n" does not match "token". A name without "=" has no value, while "token=" has an
  // empty one. The byte 0xFF is not valid UTF-8 and comes out as the replacement character.
  const Case cases[] = {
      {"token=a+b", "token", "a b"},
      {"token=%41", "token", "A"},
      {"token=%zz", "token", "%zz"},
      {"token=%+A", "token", "\n"},
      {"token=%4", "token", "%4"},
      {"x&token=1&token=2", "token", "1"},
      {"tok%65n=1", "token", std::nullopt},
      {"token", "token", std::nullopt},
      {"token=", "token", ""},
      {"token=%ff", "token", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Request::query_get(c.query, c.name), c.value) << c.query;
}

TEST(Encoding, PercentEncodesAllButUnreservedBytes) {
  EXPECT_EQ(enc("ses_1-a.b~c"), "ses_1-a.b~c");
  // "/" is escaped too, so a whole path passed to enc would lose its separators. "é" is two bytes
  // in UTF-8 and gives two escapes.
  EXPECT_EQ(enc("a b/c+é"), "a%20b%2Fc%2B%C3%A9");
  EXPECT_EQ(err_json("say \"hi\""), R"({"error":"say \"hi\""})");
}

TEST(PathHygiene, OnlyCanonicalPathsPass) {
  // Any percent escape here is refused, even a harmless "%20", so no later decoding can bring in a
  // new separator or dot segment. Dots matter only when they are a whole segment: "/a..b" and
  // "/.well-known" pass. One slash at the end is allowed, an empty segment in the middle is not.
  const std::pair<const char*, bool> cases[] = {
      {"/", true},       {"/a/b", true},     {"/a/b/", true},        {"/a//b", false},
      {"/a/./b", false}, {"/a/../b", false}, {"/%2e%2e/x", false},   {"/a%20b", false},
      {"a", false},      {"", false},        {"/a#b", false},        {"/a\\b", false},
      {"/..", false},    {"/a/.", false},    {"/.well-known", true}, {"/a..b", true},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(canonical_path(path), ok) << path;
}

TEST(Authentication, Matrix) {
  const std::string token = "tok";
  const std::string basic = expected_basic(token);
  // A fixed text, so that a change in how the credential is built shows here and not only in the
  // cases that reuse it.
  EXPECT_EQ(basic, "b3BlbmNvZGU6dG9r");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string query;
    bool accepted;
  };
  // The bare token is good for Bearer and "token=", the basic credential for Basic and
  // "auth_token="; swapping them fails. Only the first authorization header counts, yet a wrong
  // one does not stop the query from being tried. The credential has only letters and digits, so
  // it can stand in the query without escaping.
  const Case cases[] = {
      {"bearer", {{"authorization", "Bearer tok"}}, "", true},
      {"bearer with blanks", {{"authorization", "Bearer  tok "}}, "", true},
      {"lower-case scheme", {{"authorization", "bearer tok"}}, "", false},
      {"basic credential", {{"authorization", "Basic " + basic}}, "", true},
      {"basic with the bare token", {{"authorization", "Basic tok"}}, "", false},
      {"first header wins",
       {{"authorization", "Bearer wrong"}, {"authorization", "Bearer tok"}},
       "",
       false},
      {"token after a wrong header", {{"authorization", "Bearer wrong"}}, "token=tok", true},
      {"token of another length", {}, "token=to", false},
      {"auth_token with the basic credential", {}, "auth_token=" + basic, true},
      {"auth_token with the bare token", {}, "auth_token=tok", false},
      {"nothing", {}, "", false},
      {"other scheme", {{"authorization", "Token tok"}}, "", false},
  };
  for (const auto& c : cases) {
    Request request;
    request.headers = c.headers;
    request.query = c.query;
    EXPECT_EQ(authed(request, token), c.accepted) << c.name;
  }
}

TEST(Origin, LoopbackGatewayRefusesForeignHostsAndOrigins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool lan;
    bool refused;
  };
  // Without lan the Host must name this computer with the exact port, and a good Origin does not
  // make up for a missing Host. With lan any Host, or none, is accepted, but a foreign Origin is
  // still refused.
  const Case cases[] = {
      {"own host", {{"host", "127.0.0.1:4098"}}, false, false},
      {"localhost", {{"host", "localhost:4098"}}, false, false},
      {"IPv6 loopback", {{"host", "[::1]:4098"}}, false, false},
      {"rebound name", {{"host", "evil.example:4098"}}, false, true},
      {"other port", {{"host", "127.0.0.1:80"}}, false, true},
      {"no host", {}, false, true},
      {"no host, an origin", {{"origin", "http://127.0.0.1:4098"}}, false, true},
      {"port with a tail", {{"host", "127.0.0.1:40980"}}, false, true},
      {"no host on the network", {}, true, false},
      {"own origin",
       {{"host", "127.0.0.1:4098"}, {"origin", "http://127.0.0.1:4098"}},
       false,
       false},
      {"foreign origin",
       {{"host", "127.0.0.1:4098"}, {"origin", "http://evil.example"}},
       false,
       true},
      {"any host on the network", {{"host", "192.168.1.5:4098"}}, true, false},
      {"foreign origin on the network",
       {{"host", "192.168.1.5:4098"}, {"origin", "http://evil.example"}},
       true,
       true},
  };
  for (const auto& c : cases) {
    Request request;
    request.headers = c.headers;
    // foreign_origin returns a value when it refuses, so an empty result means the request may go
    // on.
    EXPECT_EQ(foreign_origin(request, 4098, c.lan).has_value(), c.refused) << c.name;
  }
}

TEST(WebClient, StaticPathRule) {
  // "/assets/app" passes without an extension, while "/history" does not. Elsewhere the extension
  // decides: it must be in the last segment, so "/a.b/c" fails, it cannot be empty, and its case
  // matters, so ".js" passes and ".JS" does not.
  const std::pair<const char*, bool> cases[] = {
      {"/assets/app", true}, {"/a/b.js", true}, {"/x.woff2", true}, {"/x.JS", false},
      {"/history", false},   {"/x.", false},    {"/a.b/c", false},  {"/favicon.ico", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(looks_static(path), expected) << path;
}

}  // namespace
}  // namespace tep_core::gateway
