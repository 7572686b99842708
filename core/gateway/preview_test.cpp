/*
 * Checks the preview server from the outside: range parsing is called directly, while the rest
 * goes over real loopback sockets. The fixture writes files into a temporary root and asks for a
 * first URL, which starts the server, then cuts that URL into the port and the token-and-id prefix
 * from which the tests build their targets. Most requests go out as raw text, so malformed paths,
 * odd methods and missing headers reach the server unchanged. The tests on kept connections and
 * stalled downloads hold sockets themselves, because what they check is when the server closes
 * one. The lifetime test builds its own state, since its limits have to be in place before the
 * first URL.
 */
#include "core/gateway/preview.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

using testing::Reply;
using testing::send_raw;

// Text that is not one well-formed range gives nullopt rather than an error, and the server then
// answers with the whole file, as the 200 rows of RangeTableOnAThousandByteFile show.
TEST(PreviewRange, ParsingTable) {
  struct Case {
    const char* value;
    std::optional<ByteRange> expected;
  };
  // An absent start makes the end a suffix length: "-100" means the last 100 bytes, not bytes 0 to
  // 100. Spaces and a leading plus around the numbers are accepted, but the unit must be
  // lower-case "bytes". The twenty nines exceed the largest 64-bit value, 18446744073709551615,
  // and must be refused instead of wrapping round to a small offset.
  const Case cases[] = {
      {"bytes=0-99", ByteRange{0, 99}},
      {"bytes=990-", ByteRange{990, std::nullopt}},
      {"bytes=-100", ByteRange{std::nullopt, 100}},
      {"bytes= +5 - 7 ", ByteRange{5, 7}},
      {"bytes=0-1,5-6", std::nullopt},
      {"items=0-1", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes=a-b", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=99999999999999999999-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.value), c.expected) << c.value;
}

// Each test gets a new fixture object, and so its own root folder and its own PreviewState. A test
// may therefore add files, links or further roots without affecting the others.
class PreviewServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string content;
    // Byte i is the letter i mod 26, so the content of a slice proves its offset: byte 26 is "a"
    // again, and bytes 997 to 999 are "jkl" because 997 = 38 * 26 + 9.
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    tep_core::testing::write_file(root_.path() / "data" / "file.bin", content);
    tep_core::testing::write_file(root_.path() / "empty.txt", "");
    // The space and the two-byte "é" both need percent-encoding;
    // UrlsShareTokenAndRootAndEncodeNames looks this file up by its bare name.
    tep_core::testing::write_file(root_.path() / "data" / "run 1é.csv", "x,y");
    // This first URL also starts the server, so port_ and prefix_ can only be known after it. A
    // failure here is fatal, as no request could be sent.
    auto url = fixed_root_url(state_, root_.path(), "data/file.bin");
    ASSERT_TRUE(url) << url.error().message();
    url_ = *url;
    // http://127.0.0.1:{port}/{token}/{id}/data/file.bin
    const std::string rest = url_.substr(std::string("http://127.0.0.1:").size());
    // Once the scheme and address are cut off, the rest looks like "40000/token/id/data/file.bin":
    // the digits before the first slash are the port.
    port_ = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
    // Keeps "/token/id", with a leading slash and no trailing one, so a test appends
    // "/data/file.bin" to get a full target. The search for "/data/" runs from the right, where
    // the file's path is.
    prefix_ = rest.substr(rest.find('/'), rest.rfind("/data/") - rest.find('/'));
  }
  // The target is sent as given, without encoding or tidying, so callers can pass "%2e%2e" or
  // "..". The method is free text too, which lets a test send "get" in lower case.
  Reply get(const std::string& target, const std::vector<std::string>& head = {},
            std::string method = "GET") {
    return send_raw(port_, testing::request_text(port_, method, target, head));
  }

  // Declared before state_ and so destroyed after it: the folder still exists while the state that
  // serves from it is torn down.
  tep_core::testing::TempDir root_{"preview"};
  PreviewState state_;
  std::string url_;
  std::string prefix_;
  std::uint16_t port_ = 0;
};

// Follows a range from the header line to the bytes sent, including how an end beyond the file or
// an oversized suffix is cut to what exists.
TEST_F(PreviewServer, RangeTableOnAThousandByteFile) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t length;
  };
  // The last byte is 999, so "990-2000" is cut to 990-999, which is 10 bytes, while "1000-" starts
  // past the end and gets 416 with the size alone. "-5000" covers the whole file yet stays a 206,
  // because a valid range was asked for. Several ranges, another unit or unreadable numbers fall
  // back to a plain 200.
  const Case cases[] = {
      {"Range: bytes=0-99", 206, "bytes 0-99/1000", 100},
      {"Range: bytes=990-2000", 206, "bytes 990-999/1000", 10},
      {"Range: bytes=-100", 206, "bytes 900-999/1000", 100},
      {"Range: bytes=-5000", 206, "bytes 0-999/1000", 1000},
      {"Range: bytes=1000-", 416, "bytes */1000", 0},
      {"RANGE:   bytes=5-9  ", 206, "bytes 5-9/1000", 5},
      {"Range: bytes=0-1,5-6", 200, "", 1000},
      {"Range: items=0-1", 200, "", 1000},
      {"Range: bytes=x-y", 200, "", 1000},
  };
  for (const auto& c : cases) {
    // The query string must not become part of the file name; if it did, each row would end in a
    // 404.
    Reply reply = get(prefix_ + "/data/file.bin?ignored=1", {c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body.size(), c.length) << c.range;
    // An empty content_range marks the rows answered in full; for those the header is not
    // compared.
    if (*c.content_range) {
      EXPECT_EQ(reply.headers["content-range"], c.content_range) << c.range;
    }
  }
  // The lengths above would not reveal a slice taken from the wrong place. Byte 26 starts the
  // second run of the alphabet, so only the right offset gives "abc".
  Reply slice = get(prefix_ + "/data/file.bin", {"Range: bytes=26-28"});
  EXPECT_EQ(slice.body, "abc");
  // The window's pages may read whole files and slices; no other origin is named.
  Reply whole = get(prefix_ + "/data/file.bin", {"Origin: quamor://app"});
  // The slice was requested without an Origin header and still names the window's origin, so the
  // header does not depend on the request having sent one.
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "quamor://app");
  EXPECT_EQ(slice.headers["access-control-allow-origin"], "quamor://app");
}

TEST_F(PreviewServer, RefusalsAndMethods) {
  // An empty file is a valid preview file and gets a URL, although no byte range can be satisfied
  // in it.
  ASSERT_TRUE(fixed_root_url(state_, root_.path(), "empty.txt"));
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string> head;
    int status;
    std::string body;
  };
  // prefix_ is "/token/id", so the token lies between the first two slashes. The rows below count
  // on it being 32 characters long: prefix_.substr(33) is then "/id" and substr(34) is the id
  // alone.
  const std::string token = prefix_.substr(1, prefix_.find('/', 1) - 1);
  // Dots and slashes written as percent codes count like plain ones: they cannot climb out of the
  // root, but "%2F" works as a separator in a valid target. A wrong token gives 403, while the
  // right token with an unknown root id gives 404. Methods are compared with case, so "get" is
  // refused like POST, and the root folder itself is not a file.
  const Case cases[] = {
      {"GET", prefix_ + "/empty.txt", {"Range: bytes=0-"}, 416, ""},
      {"GET", prefix_ + "/%2e%2e/outside", {}, 404, "not found"},
      {"GET", prefix_ + "/data/..%2F..%2Fetc%2Fpasswd", {}, 404, "not found"},
      {"GET",
       "/" + std::string(32, '0') + prefix_.substr(33) + "/data/file.bin",
       {},
       403,
       "forbidden"},
      {"GET", "/" + token + "/d-unknown/data/file.bin", {}, 404, "not found"},
      {"GET", "/" + token + "%2F" + prefix_.substr(34) + "%2Fdata%2Ffile.bin", {}, 200, ""},
      {"POST", prefix_ + "/data/file.bin", {}, 405, "method not allowed"},
      {"get", prefix_ + "/data/file.bin", {}, 405, "method not allowed"},
      {"GET", prefix_ + "/", {}, 404, "not found"},
  };
  for (const auto& c : cases) {
    Reply reply = get(c.target, c.head, c.method);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    // An empty expected body means it is not compared. The 200 row needs this, as its body is the
    // full 1000 bytes.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  // HEAD must announce the length a GET would send, 1000, while sending no body.
  Reply head = get(prefix_ + "/data/file.bin", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
}

// Links inside the folder are followed and typed by their target; a link out of it, a
// folder and a named pipe are not files of the preview (the pipe answered at once, without
// a worker waiting for a writer).
TEST_F(PreviewServer, LinksPipesAndFoldersBelowTheRoot) {
  namespace fs = std::filesystem;
  // A sibling of the root whose name begins with the root's own name. A check that only compared
  // path text as a prefix, without regard to component boundaries, would take "root-out" for
  // something inside "root".
  const fs::path outside = root_.path().parent_path() / (root_.path().filename().string() + "-out");
  tep_core::testing::write_file(outside / "secret.txt", "secret");
  tep_core::testing::write_file(root_.path() / "web" / "real.txt", "real");
  // The relative target is resolved from the link's own folder, so it means web/real.txt. The
  // link's .html ending must not decide the type.
  fs::create_symlink("real.txt", root_.path() / "web" / "alias.html");
  fs::create_symlink(root_.path() / "web", root_.path() / "linked");
  fs::create_symlink(outside / "secret.txt", root_.path() / "web" / "away.txt");
  fs::create_symlink(outside, root_.path() / "away");
  // Opening a named pipe for reading normally blocks until something opens it for writing, and
  // nothing here does. A plain open would hang the request instead of giving the 404.
  ASSERT_EQ(::mkfifo((root_.path() / "web" / "pipe.txt").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int status;
    const char* body;
    const char* type;
  };
  // What counts is where the path ends up, not how it is written: "/web/../web/real.txt" stays
  // below the root and is served, while links that lead outside are not, whether the file or a
  // parent folder is the link. "%00" decodes to a NUL, which would cut a C path short at real.txt,
  // so that name must be refused whole.
  const Case cases[] = {
      {"/web/real.txt", 200, "real", "text/plain"},
      {"/web/alias.html", 200, "real", "text/plain"},
      {"/linked/real.txt", 200, "real", "text/plain"},
      {"/web/../web/real.txt", 200, "real", "text/plain"},
      {"/web/away.txt", 404, "not found", nullptr},
      {"/away/secret.txt", 404, "not found", nullptr},
      {"/web", 404, "not found", nullptr},
      {"/web/pipe.txt", 404, "not found", nullptr},
      {"/web/real.txt%00.html", 404, "not found", nullptr},
  };
  for (const auto& c : cases) {
    Reply reply = get(prefix_ + c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
    // Refusals carry nullptr here and their content type is left unchecked.
    if (c.type) {
      EXPECT_EQ(reply.headers["content-type"], c.type) << c.path;
    }
  }
  // This folder lies beside root_, not below it, so the test removes it itself.
  fs::remove_all(outside);
}

TEST_F(PreviewServer, UrlsShareTokenAndRootAndEncodeNames) {
  // The file is in data/, but the request names it without that folder; the URL must still point
  // at data/, as the checks below show.
  auto again = fixed_root_url(state_, root_.path(), "run 1é.csv");  // found elsewhere by name
  ASSERT_TRUE(again);
  // The same root asked for twice gives the same address, token and id up to the file's path, so a
  // folder is not registered under a second id.
  EXPECT_EQ(again->substr(0, url_.rfind("/data/")), url_.substr(0, url_.rfind("/data/")));
  // The space becomes %20, and "é" becomes %C3%A9, one code for each of its two UTF-8 bytes.
  EXPECT_EQ(again->substr(again->rfind("/data/")), "/data/run%201%C3%A9.csv");
  const std::string target = again->substr(again->find('/', 7));
  EXPECT_EQ(get(target).body, "x,y");

  tep_core::testing::TempDir other{"preview-other"};
  tep_core::testing::write_file(other.path() / "x.txt", "x");
  // An absolute path is accepted as long as it lies below the root passed with it.
  auto elsewhere = fixed_root_url(state_, other.path(), (other.path() / "x.txt").string());
  ASSERT_TRUE(elsewhere);
  // x.txt sits directly in its root, so cutting at the last slash leaves just the address, token
  // and id. These must differ from the first root's, or the two folders would share URLs.
  EXPECT_NE(elsewhere->substr(0, elsewhere->rfind('/')), url_.substr(0, url_.rfind("/data/")));
  EXPECT_EQ(fixed_root_url(state_, root_.path(), "nothing.txt").error().message(),
            "file not found");
  // The other folder exists and is itself a registered root, but it is judged against the root
  // given in this call.
  EXPECT_EQ(fixed_root_url(state_, root_.path(), other.path().string()).error().message(),
            "path is outside the workspace");
}

TEST_F(PreviewServer, LargeHeadIsAnsweredFromWhatWasRead) {
  // The head is never finished: no blank line follows the 16384 filler bytes. The request line and
  // Host come before the filler, so the server has what it needs to answer, and the 200 shows it
  // does not insist on the end of the head.
  std::string request = fmt::format("GET {}/data/file.bin HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX: {}",
                                    prefix_, port_, std::string(16384, 'a'));
  Reply reply = send_raw(port_, request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 1000u);
}

// What a page of another site can do once it has a preview address (the address of a framed
// page carries the token and the root's id): a rebound name, a foreign origin, a fetch from
// an opaque origin all get nothing; the window, the server's own address and a framed
// page's module scripts and fonts are served.
TEST_F(PreviewServer, OnlyThisComputerAndTheWindowAreAnswered) {
  const std::string target = prefix_ + "/data/file.bin";
  const std::string own = fmt::format("Host: 127.0.0.1:{}", port_);
  struct Case {
    const char* name;
    std::vector<std::string> head;  // the whole head after the request line
    int status;
    const char* allowed_origin;  // the Access-Control-Allow-Origin answered, "" for none
  };
  const Case cases[] = {
      {"own host", {own}, 200, "quamor://app"},
      {"localhost", {fmt::format("Host: localhost:{}", port_)}, 200, "quamor://app"},
      {"IPv6 loopback", {fmt::format("Host: [::1]:{}", port_)}, 200, "quamor://app"},
      {"no host", {}, 403, ""},
      {"rebound name", {fmt::format("Host: evil.example:{}", port_)}, 403, ""},
      {"rebound name with its origin",
       {fmt::format("Host: evil.example:{}", port_),
        fmt::format("Origin: http://evil.example:{}", port_)},
       403,
       ""},
      {"other port", {"Host: 127.0.0.1:80"}, 403, ""},
      {"foreign origin", {own, "Origin: http://evil.example"}, 403, ""},
      {"the window", {own, "Origin: quamor://app"}, 200, "quamor://app"},
      {"own address",
       {own, fmt::format("Origin: http://127.0.0.1:{}", port_)},
       200,
       "quamor://app"},
      {"a framed page's module", {own, "Origin: null", "Sec-Fetch-Dest: script"}, 200, "null"},
      {"a framed page's font", {own, "Origin: null", "Sec-Fetch-Dest: font"}, 200, "null"},
      {"a fetch from an opaque origin", {own, "Origin: null", "Sec-Fetch-Dest: empty"}, 403, ""},
      {"an opaque origin that says nothing", {own, "Origin: null"}, 403, ""},
      {"a foreign module", {own, "Origin: http://evil.example", "Sec-Fetch-Dest: script"}, 403, ""},
  };
  for (const auto& c : cases) {
    // The head is written by hand, because the "no host" row needs a request without the Host line
    // that the shared helper supplies.
    std::string bytes = fmt::format("GET {} HTTP/1.1\r\n", target);
    for (const auto& line : c.head) bytes += line + "\r\n";
    bytes += "\r\n";
    Reply reply = send_raw(port_, bytes);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(reply.body.size(), 1000u) << c.name;
    }
    if (c.status == 403) {
      EXPECT_EQ(reply.body.find("aaaa"), std::string::npos) << c.name;
    }
    // Refusals must name no origin. The served rows name the window, except those with an opaque
    // origin, where the browser needs "null" back to accept the script or font.
    EXPECT_EQ(reply.headers["access-control-allow-origin"], c.allowed_origin) << c.name;
  }
}

// The web's own formats go out with their standard types (under "nosniff" a browser refuses
// a style sheet or module script with any other), pages and images with a policy that lets
// them load only from their own root folder here and send nothing anywhere else.
TEST_F(PreviewServer, WebFormatsAreTypedAndPagesAreFenced) {
  struct Case {
    const char* name;
    const char* type;
    bool fenced;
  };
  // SVG is fenced like HTML because it is a document that can hold scripts; PNG cannot, and goes
  // out without a policy.
  const Case cases[] = {
      {"page.html", "text/html", true},         {"page.htm", "text/html", true},
      {"figure.svg", "image/svg+xml", true},    {"style.css", "text/css", false},
      {"app.js", "text/javascript", false},     {"module.mjs", "text/javascript", false},
      {"data.json", "application/json", false}, {"code.wasm", "application/wasm", false},
      {"font.woff", "font/woff", false},        {"font.woff2", "font/woff2", false},
      {"font.ttf", "font/ttf", false},          {"font.otf", "font/otf", false},
      {"notes.txt", "text/plain", false},       {"image.png", "image/png", false},
  };
  // The trailing slash matters: in a content security policy, a source path ending in a slash
  // covers everything below it, while one without it matches only that exact path.
  const std::string root_prefix = fmt::format("http://127.0.0.1:{}{}/", port_, prefix_);
  for (const auto& c : cases) {
    // Each file holds the same single "x", so the type can only come from the name.
    tep_core::testing::write_file(root_.path() / "web" / c.name, "x");
    Reply reply = get(prefix_ + "/web/" + c.name);
    ASSERT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.headers["content-type"], c.type) << c.name;
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << c.name;
    const std::string policy = reply.headers["content-security-policy"];
    if (!c.fenced) {
      EXPECT_EQ(policy, "") << c.name;
      continue;
    }
    // rfind with position 0 is a starts-with test. The sandbox leaves out allow-same-origin, so a
    // framed page has an opaque origin; that is why its modules and fonts arrive with "Origin:
    // null" in the test above.
    EXPECT_EQ(policy.rfind("sandbox allow-scripts; default-src 'none'; ", 0), 0u) << policy;
    // The space after the prefix allows further script sources, while the semicolon in the next
    // check makes the root folder the only place a page may connect to.
    EXPECT_NE(policy.find("script-src " + root_prefix + " "), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src " + root_prefix + ";"), std::string::npos) << policy;
    // form-action does not fall back to default-src, so without its own entry a page could still
    // submit forms elsewhere.
    EXPECT_NE(policy.find("form-action 'none'"), std::string::npos) << policy;
    // Every source the policy names is this root folder on this server.
    for (std::size_t at = policy.find("http"); at != std::string::npos;
         at = policy.find("http", at + 1))
      EXPECT_EQ(policy.compare(at, root_prefix.size(), root_prefix), 0) << policy;
  }
}

// A file's answer leaves an HTTP/1.1 connection open: the next requests on it, sent one by
// one or together, are answered in order and nothing follows a HEAD's head. Every other
// answer, and a request that asks for a close, sends a body or speaks HTTP/1.0, closes it.
TEST_F(PreviewServer, FileAnswersKeepTheConnectionForTheNextRequest) {
  const std::string target = prefix_ + "/data/file.bin";
  const int fd = testing::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // A failed ASSERT inside the lambda returns only from the lambda, not from the test.
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test process.
  auto send_text = [&](const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  };
  send_text(testing::request_text(port_, "GET", target));
  Reply first = testing::read_reply(fd);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body.size(), 1000u);
  // HTTP/1.1 connections persist by default, so an open one needs no Connection header.
  EXPECT_EQ(first.headers.count("connection"), 0u);
  send_text(testing::request_text(port_, "HEAD", target));
  // The answer states a length of 1000 but carries no body; reading it like a GET's answer would
  // mean waiting for bytes that do not come.
  Reply head = testing::read_reply(fd, std::chrono::seconds(20), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  // Both requests leave in a single send, so the second may already be in the server's buffer
  // while it answers the first. It must be kept and answered next, not dropped.
  send_text(testing::request_text(port_, "GET", target, {"Range: bytes=10-19"}) +
            testing::request_text(port_, "GET", target, {"Range: bytes=-3"}));
  // Both answers of the pipelined pair, however the bytes are split between reads.
  std::string both;
  // Looks for the end of the first answer, then for the end of a second in what follows. It runs
  // again after each read, since one recv may bring part of an answer or both at once.
  auto whole_pair = [&] {
    auto one = testing::kept_open_answer_end(both, false);
    return one && testing::kept_open_answer_end(std::string_view(both).substr(*one), false);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!whole_pair() && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    char buffer[4096];
    // Waiting at most a second at a time lets the loop check its 20-second deadline even when
    // nothing arrives.
    if (::poll(&entry, 1, 1000) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed the connection, a negative result an error; either way nothing
    // more will come, and the assertion below reports what was received.
    if (got <= 0) break;
    both.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_TRUE(whole_pair()) << "the pipelined pair was not answered whole: " << both;
  // If the server had sent body bytes after the HEAD's answer, they would still be unread and
  // would appear here ahead of the status line.
  EXPECT_EQ(both.substr(0, 21), "HTTP/1.1 206 Partial ")
      << "the answer after a HEAD did not start where its head ended";
  // The offset just past the first answer, so the 10 bytes before it are that answer's whole body:
  // bytes 10 to 19, "k" to "t". The next status line must start exactly there.
  const std::size_t split = *testing::kept_open_answer_end(both, false);
  EXPECT_EQ(both.substr(split - 10, 10), "klmnopqrst");
  EXPECT_EQ(both.substr(split, 21), "HTTP/1.1 206 Partial ");
  EXPECT_EQ(both.substr(both.size() - 3), "jkl");
  ::close(fd);

  struct Closing {
    std::string request;
    int status;
  };
  // Connection is a comma-separated list compared without case, so "keep-alive, Close" still
  // closes. The GET with a body closes although its answer is a normal 200, and "5000-" lies
  // beyond the 1000 bytes and gets 416.
  const Closing closing[] = {
      {testing::request_text(port_, "GET", target, {"Connection: close"}), 200},
      {testing::request_text(port_, "GET", target, {"Connection: keep-alive, Close"}), 200},
      {fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port_), 200},
      {testing::request_text(port_, "GET", target, {}, "abc"), 200},
      {testing::request_text(port_, "GET", prefix_ + "/data/none.bin"), 404},
      {testing::request_text(port_, "GET", target, {"Range: bytes=5000-"}), 416},
  };
  for (const auto& c : closing) {
    const int one = testing::connect_loopback(port_);
    ASSERT_GE(one, 0);
    ASSERT_EQ(::send(one, c.request.data(), c.request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.request.size()));
    Reply reply = testing::read_reply(one);
    EXPECT_EQ(reply.status, c.status) << c.request;
    EXPECT_EQ(reply.headers["connection"], "close") << c.request;
    char byte = 0;
    // Without waiting, recv gives 0 only after the peer has closed and all its bytes were read. An
    // open idle connection gives -1, and a stray byte after the answer gives 1.
    EXPECT_EQ(::recv(one, &byte, 1, MSG_DONTWAIT), 0) << "still open after: " << c.request;
    ::close(one);
  }
}

// Stalled downloads hold their slots only until someone needs one: past the cap the one
// that has gone longest without taking a byte is closed, so a normal client is served
// beside 600 of them.
TEST_F(PreviewServer, StalledDownloadsCannotLockOthersOut) {
  // 4 MiB, so that a client that stops reading leaves the answer unfinished; a file that fitted
  // into the socket buffers would be sent whole and hold no slot.
  tep_core::testing::write_file(root_.path() / "data" / "large.bin", std::string(4 << 20, 'z'));
  const std::string request = testing::request_text(port_, "GET", prefix_ + "/data/large.bin");
  std::vector<int> stalled = testing::stalled_downloads(port_, request, 600);
  // A -1 stands for a download that did not start. Without this check the test could pass with far
  // fewer than 600 connections competing for slots.
  EXPECT_EQ(std::count(stalled.begin(), stalled.end(), -1), 0) << "some downloads never started";
  Reply normal = get(prefix_ + "/data/file.bin");
  EXPECT_EQ(normal.status, 200) << "a request beside 600 stalled downloads was not answered";
  EXPECT_EQ(normal.body.size(), 1000u);
  for (const int fd : stalled)
    if (fd >= 0) ::close(fd);
}

// A connection's whole life is bounded, whatever it does meanwhile.
TEST(PreviewLimits, AConnectionsLifeIsBounded) {
  tep_core::testing::TempDir root{"preview-life"};
  tep_core::testing::write_file(root.path() / "large.bin", std::string(4 << 20, 'z'));
  PreviewState state;
  // Set before the first URL is built, because that call starts the server. This is also why the
  // test does not use the fixture, whose SetUp has already started one.
  state.limits.life_time = std::chrono::milliseconds(1000);
  // With 120 seconds allowed for a stalled write and 20 seconds of waiting below, only the
  // one-second life limit can close the connection in time for the test to pass.
  state.limits.write_time = std::chrono::milliseconds(120000);
  auto url = fixed_root_url(state, root.path(), "large.bin");
  ASSERT_TRUE(url) << url.error().message();
  const std::string rest = url->substr(std::string("http://127.0.0.1:").size());
  const auto port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  std::vector<int> stalled = testing::stalled_downloads(
      port, testing::request_text(port, "GET", rest.substr(rest.find('/'))), 1);
  ASSERT_GE(stalled[0], 0);
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The count is polled because the server closes the connection on its own threads. The client
  // keeps its socket open throughout, so the drop to zero is the server's doing.
  while (state.server->open_connections() > 0 && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state.server->open_connections(), 0u)
      << "a stalled download outlived its connection's life (the progress limit is 120 s)";
  ::close(stalled[0]);
}

}  // namespace
}  // namespace tep_core::gateway
