#include "core/gateway/preview.hpp"

#include <gtest/gtest.h>

#include "core/gateway/testing/gateway_fixture.hpp"

namespace tep_core::gateway {
namespace {

using testing::send_raw;
using testing::Reply;

TEST(PreviewRange, ParsingTable) {
  struct Case {
    const char* value;
    std::optional<ByteRange> expected;
  };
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

class PreviewServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    tep_core::testing::write_file(root_.path() / "data" / "file.bin", content);
    tep_core::testing::write_file(root_.path() / "empty.txt", "");
    tep_core::testing::write_file(root_.path() / "data" / "run 1é.csv", "x,y");
    auto url = fixed_root_url(state_, root_.path(), "data/file.bin");
    ASSERT_TRUE(url) << url.error().message();
    url_ = *url;
    // http://127.0.0.1:{port}/{token}/{id}/data/file.bin
    const std::string rest = url_.substr(std::string("http://127.0.0.1:").size());
    port_ = static_cast<std::uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
    prefix_ = rest.substr(rest.find('/'), rest.rfind("/data/") - rest.find('/'));
  }
  Reply get(const std::string& target, const std::vector<std::string>& head = {},
            std::string method = "GET") {
    return send_raw(port_, testing::request_text(port_, method, target, head));
  }

  tep_core::testing::TempDir root_{"preview"};
  PreviewState state_;
  std::string url_;
  std::string prefix_;
  std::uint16_t port_ = 0;
};

TEST_F(PreviewServer, RangeTableOnAThousandByteFile) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t length;
  };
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
    Reply reply = get(prefix_ + "/data/file.bin?ignored=1", {c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body.size(), c.length) << c.range;
    if (*c.content_range) EXPECT_EQ(reply.headers["content-range"], c.content_range) << c.range;
  }
  Reply slice = get(prefix_ + "/data/file.bin", {"Range: bytes=26-28"});
  EXPECT_EQ(slice.body, "abc");
  // The window's pages may read whole files and slices; no other origin is named.
  Reply whole = get(prefix_ + "/data/file.bin", {"Origin: quamor://app"});
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "quamor://app");
  EXPECT_EQ(slice.headers["access-control-allow-origin"], "quamor://app");
}

TEST_F(PreviewServer, RefusalsAndMethods) {
  ASSERT_TRUE(fixed_root_url(state_, root_.path(), "empty.txt"));
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string> head;
    int status;
    std::string body;
  };
  const std::string token = prefix_.substr(1, prefix_.find('/', 1) - 1);
  const Case cases[] = {
      {"GET", prefix_ + "/empty.txt", {"Range: bytes=0-"}, 416, ""},
      {"GET", prefix_ + "/%2e%2e/outside", {}, 404, "not found"},
      {"GET", prefix_ + "/data/..%2F..%2Fetc%2Fpasswd", {}, 404, "not found"},
      {"GET", "/" + std::string(32, '0') + prefix_.substr(33) + "/data/file.bin", {}, 403, "forbidden"},
      {"GET", "/" + token + "/d-unknown/data/file.bin", {}, 404, "not found"},
      {"GET", "/" + token + "%2F" + prefix_.substr(34) + "%2Fdata%2Ffile.bin", {}, 200, ""},
      {"POST", prefix_ + "/data/file.bin", {}, 405, "method not allowed"},
      {"get", prefix_ + "/data/file.bin", {}, 405, "method not allowed"},
      {"GET", prefix_ + "/", {}, 404, "not found"},
  };
  for (const auto& c : cases) {
    Reply reply = get(c.target, c.head, c.method);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (!c.body.empty()) EXPECT_EQ(reply.body, c.body) << c.target;
  }
  Reply head = get(prefix_ + "/data/file.bin", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PreviewServer, UrlsShareTokenAndRootAndEncodeNames) {
  auto again = fixed_root_url(state_, root_.path(), "run 1é.csv");  // found elsewhere by name
  ASSERT_TRUE(again);
  EXPECT_EQ(again->substr(0, url_.rfind("/data/")), url_.substr(0, url_.rfind("/data/")));
  EXPECT_EQ(again->substr(again->rfind("/data/")), "/data/run%201%C3%A9.csv");
  const std::string target = again->substr(again->find('/', 7));
  EXPECT_EQ(get(target).body, "x,y");

  tep_core::testing::TempDir other{"preview-other"};
  tep_core::testing::write_file(other.path() / "x.txt", "x");
  auto elsewhere = fixed_root_url(state_, other.path(), (other.path() / "x.txt").string());
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere->substr(0, elsewhere->rfind('/')), url_.substr(0, url_.rfind("/data/")));
  EXPECT_EQ(fixed_root_url(state_, root_.path(), "nothing.txt").error().message(), "file not found");
  EXPECT_EQ(fixed_root_url(state_, root_.path(), other.path().string()).error().message(),
            "path is outside the workspace");
}

TEST_F(PreviewServer, LargeHeadIsAnsweredFromWhatWasRead) {
  std::string request = "GET " + prefix_ + "/data/file.bin HTTP/1.1\r\nX: " + std::string(16384, 'a');
  Reply reply = send_raw(port_, request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 1000u);
}

}  // namespace
}  // namespace tep_core::gateway
